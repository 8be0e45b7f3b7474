// SPDX-License-Identifier: MIT
// Many files at once, below the command line: the walk and what content decides, the
// checks of the names before a run, and runs over listed entries with their reports,
// progress and cancel.
#include "commands/batch.h"
#include "commands/batch_questions.h"
#include "commands/messages.h"
#include "protect/record.h"
#include "protect/folders.h"
#include "tests/fake_surface.h"
#include "tests/system_support.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace jiajiemi {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

std::string Text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

// A tree with one of everything the walk meets:
//   a.txt           plain
//   b.e             protected under "pw"
//   c.other         protected under "other"
//   empty           plain, empty
//   magic-only      the magic and nothing more: a protected file cut short, so altered
//   fifo            a FIFO, where the system has them
//   link-to-a       a link to a.txt, found by the walk, where links can be made
//   .a.txt.jiajiemi-Ab12Cd   a temporary file an interrupted run left
//   sub/d.txt       plain, one folder down
//   sub/loop        a link to the folder above: a loop if followed
//   sub/deeper/e.e  protected, two folders down
void MakeMixedTree(const std::filesystem::path& root) {
    const auto at = [&](const char* name) { return (root / name).string(); };
    WriteBytes(at("a.txt"), "alpha");
    ASSERT_EQ(WriteProtectedFile(at("b.e"), "pw", test::Bytes("bravo")), WriteOutcome::Written);
    ASSERT_EQ(WriteProtectedFile(at("c.other"), "other", test::Bytes("charlie")), WriteOutcome::Written);
    WriteBytes(at("empty"), "");
    WriteBytes(at("magic-only"), "\x09\x50\x64\x45");
    test::MakeFifo(at("fifo"));
    test::MakeLink("a.txt", at("link-to-a"));
    WriteBytes(at(".a.txt.jiajiemi-Ab12Cd"), "half");
    std::filesystem::create_directories(at("sub/deeper"));
    WriteBytes(at("sub/d.txt"), "delta");
    test::MakeLink("..", at("sub/loop"), true);
    ASSERT_EQ(WriteProtectedFile(at("sub/deeper/e.e"), "pw", test::Bytes("echo")), WriteOutcome::Written);
}

TEST(BatchWalk, SortedDepthFirstAndKindsByContent) {
    TempDir dir;
    MakeMixedTree(dir.path());
    std::vector<std::pair<std::string, EntryKind>> expected = {
        {".a.txt.jiajiemi-Ab12Cd", EntryKind::Temporary},
        {"a.txt", EntryKind::Plain},
        {"b.e", EntryKind::Protected},
        {"c.other", EntryKind::Protected},
        {"empty", EntryKind::Plain},
        {"fifo", EntryKind::NotRegular},
        {"link-to-a", EntryKind::NotRegular},
        {"magic-only", EntryKind::Protected},
        {"sub/d.txt", EntryKind::Plain},
        {"sub/deeper/e.e", EntryKind::Protected},
        {"sub/loop", EntryKind::NotRegular},
    };
    std::erase_if(expected, [&](const auto& e) { return !test::Named(dir / e.first); });
    const std::vector<BatchEntry> entries = ListEntries({dir.path().string()}, true);
    ASSERT_EQ(entries.size(), expected.size());
    for (std::size_t k = 0; k < entries.size(); ++k) {
        EXPECT_EQ(entries[k].relative, expected[k].first) << k;
        EXPECT_EQ(entries[k].kind, expected[k].second) << entries[k].relative;
        EXPECT_EQ(entries[k].path, dir / expected[k].first);
        EXPECT_FALSE(entries[k].named);
    }
    EXPECT_EQ(entries[1].size, 5);

    // Names given: a link to a file is the file it names; its relative path is its bare name.
    const std::string first = test::Named(dir / "link-to-a") ? "link-to-a" : "a.txt";
    const std::vector<BatchEntry> named = ListEntries({dir / first, dir / "sub/deeper/e.e", dir / "gone"}, false);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].kind, EntryKind::Plain);
    EXPECT_EQ(named[0].relative, first);
    EXPECT_EQ(named[1].kind, EntryKind::Protected);
    EXPECT_EQ(named[1].relative, "e.e");
    EXPECT_EQ(named[2].kind, EntryKind::Missing);
    EXPECT_TRUE(named[0].named && named[2].named);

    // Without classifying, nothing is read: every regular file comes as plain.
    std::size_t protectedSeen = 0;
    WalkNames({dir.path().string()}, true, false, [&](const BatchEntry& entry) {
        protectedSeen += entry.kind == EntryKind::Protected;
        return true;
    });
    EXPECT_EQ(protectedSeen, 0u);

    // A visit that says stop ends the walk there.
    std::size_t visited = 0;
    WalkNames({dir.path().string(), dir / "a.txt"}, true, false, [&](const BatchEntry&) { return ++visited < 3; });
    EXPECT_EQ(visited, 3u);

    // A folder to skip (an out folder inside the tree) is not entered.
    std::vector<std::string> relatives;
    WalkNames({dir.path().string()}, true, false, [&](const BatchEntry& entry) {
        relatives.push_back(entry.relative);
        return true;
    }, dir / "sub");
    EXPECT_EQ(std::count_if(relatives.begin(), relatives.end(), [](const std::string& r) { return r.starts_with("sub/"); }),
              0);
}

TEST(BatchWalk, NamesCheckedBeforeARun) {
    TempDir dir;
    std::filesystem::create_directories(dir / "one/x");
    std::filesystem::create_directories(dir / "two/x");
    std::filesystem::create_directories(dir / "three/y");
    WriteBytes(dir / "one/x/f", "1");
    WriteBytes(dir / "two/x/f", "2");
    WriteBytes(dir / "three/y/f", "3");
    WriteBytes(dir / "f", "top");
    std::filesystem::create_directories(dir / "other");
    WriteBytes(dir / "other/f", "another f");
    test::MakeFifo(dir / "two/x/g");  // where the system has them
    test::MakeFifo(dir / "three/y/g");
    WriteBytes(dir / "not-a-folder", "");
    using Kind = BatchNamesProblem::Kind;
    const std::string d = dir.path().string();
    struct Case {
        std::vector<std::string> names;
        bool recursive;
        std::string outDir;
        std::optional<BatchNamesProblem> problem;  // nothing when there is none
    };
    const auto problem = [](Kind kind, std::string path = {}, std::string other = {}, std::string destination = {}) {
        return std::optional<BatchNamesProblem>(BatchNamesProblem{kind, path, other, destination});
    };
    const Case cases[] = {
        {{}, true, "", problem(Kind::NoNames)},
        {{d + "/f", ""}, true, "", problem(Kind::EmptyName)},
        {{d + "/one"}, false, "", problem(Kind::FolderNotRecursive, d + "/one")},
        {{d + "/f", d + "/one"}, false, d + "/out", problem(Kind::FolderNotRecursive, d + "/one")},
        {{d + "/one", d + "/three"}, true, "", {}},
        {{d + "/one", d + "/three"}, true, d + "/out", {}},
        // the same path under two folders, or one file given twice, or two files of one name
        {{d + "/one", d + "/three", d + "/two"}, true, d + "/out",
         problem(Kind::SameDestination, d + "/one/x/f", d + "/two/x/f", d + "/out/x/f")},
        {{d + "/f", d + "/f"}, false, d + "/out", problem(Kind::SameDestination, d + "/f", d + "/f", d + "/out/f")},
        {{d + "/f", d + "/other/f"}, false, d + "/out",
         problem(Kind::SameDestination, d + "/f", d + "/other/f", d + "/out/f")},
        // in place every file stays where it is: no clash
        {{d + "/f", d + "/other/f"}, false, "", {}},
        // but a file taken twice would be worked on twice at once
        {{d + "/f", d + "/f"}, false, "", problem(Kind::SameFile, d + "/f", d + "/f")},
        {{d + "/f", d + "/./f"}, false, "", problem(Kind::SameFile, d + "/f", d + "/./f")},
        {{d + "/one", d + "/three", d + "/one/x/f"}, true, "", problem(Kind::InFolderNamed, d + "/one/x/f", d + "/one")},
        {{d + "/one/x", d + "/one"}, true, "", problem(Kind::InFolderNamed, d + "/one/x", d + "/one")},
        // a FIFO writes nothing, so two of them do not clash
        {{d + "/two", d + "/three"}, true, d + "/out", {}},
        {{d + "/f"}, false, d + "/not-a-folder", problem(Kind::OutNotFolder, d + "/not-a-folder")},
    };
    const auto text = [](const std::optional<BatchNamesProblem>& p) {
        if (!p) return std::string("none");
        return std::to_string(int(p->kind)) + " [" + p->path + "] [" + p->other + "] [" + p->destination + "]";
    };
    for (const Case& c : cases) {
        const std::optional<BatchNamesProblem> found = CheckBatchNames(c.names, c.recursive, c.outDir);
        EXPECT_EQ(text(found), text(c.problem)) << (c.names.empty() ? "" : c.names.back());
    }
}

// The window's words for each problem: every path in its place, in Chinese.
TEST(BatchNames, WindowMessages) {
    using Kind = BatchNamesProblem::Kind;
    const struct {
        BatchNamesProblem problem;
        std::string message;
    } cases[] = {
        {{Kind::NoNames, {}, {}, {}}, "没有指定文件或文件夹！"},
        {{Kind::EmptyName, {}, {}, {}}, "文件名不能为空！"},
        {{Kind::FolderNotRecursive, "/d/a", {}, {}}, "“/d/a”是文件夹，须包括其中的文件才能处理！"},
        {{Kind::SameFile, "/d/a", "/d/./a", {}}, "“/d/a”与“/d/./a”是同一个文件，不能处理两次！"},
        {{Kind::InFolderNamed, "/d/a/f", "/d/a", {}}, "“/d/a/f”位于同时选择的文件夹“/d/a”中，不能处理两次！"},
        {{Kind::OutNotFolder, "/d/out", {}, {}}, "保存到的“/d/out”不是文件夹！"},
        {{Kind::SameDestination, "/d/a/x", "/d/b/x", "/o/x"}, "“/d/a/x”与“/d/b/x”将保存为同一个文件“/o/x”！"},
    };
    for (const auto& c : cases) EXPECT_EQ(BatchNamesMessage(c.problem), c.message);
}

// What a run reported, by path relative to the tree.
struct Reports {
    std::mutex lock;
    std::map<std::string, FileReport> byRelative;
    std::size_t started = 0;
};

BatchCallbacks Collect(Reports& reports) {
    BatchCallbacks callbacks;
    callbacks.started = [&](const BatchEntry&) { ++reports.started; };
    callbacks.finished = [&](const FileReport& report) { reports.byRelative[report.entry.relative] = report; };
    return callbacks;
}

TEST(BatchRun, EachModeOverAMixedTree) {
    struct Expected {
        std::string relative;
        FileResult result;
        std::string line;  // with DIR for the tree's path and OUT for the out folder's
    };
    struct Case {
        BatchMode mode;
        bool inPlace;
        std::vector<Expected> files;
    };
    const std::string skipProtected(messages::SkippedProtectedAfter);
    const std::string skipPlain(messages::SkippedNotProtectedAfter);
    const std::string skipOther(messages::SkippedNotRegularAfter);
    const std::string skipTemporary(messages::SkippedTemporaryAfter);
    const std::string skipped(messages::SkippedBefore);
    const std::vector<Expected> common = {
        {"fifo", FileResult::Skipped, skipped + "DIR/fifo" + skipOther},
        {"link-to-a", FileResult::Skipped, skipped + "DIR/link-to-a" + skipOther},
        {"sub/loop", FileResult::Skipped, skipped + "DIR/sub/loop" + skipOther},
        {".a.txt.jiajiemi-Ab12Cd", FileResult::Skipped, skipped + "DIR/.a.txt.jiajiemi-Ab12Cd" + skipTemporary},
    };
    const auto encrypted = [](const std::string& where) {
        return std::string(messages::EncryptedBefore) + where + std::string(messages::SucceededAfter);
    };
    const auto decrypted = [](const std::string& where) {
        return std::string(messages::DecryptedBefore) + where + std::string(messages::SucceededAfter);
    };
    const auto verified = [](const std::string& where) {
        return std::string(messages::VerifiedBefore) + where + std::string(messages::VerifiedAfter);
    };
    const std::string wrong = std::string(messages::FailedSeparator) + std::string(messages::WrongPassword);
    const Case cases[] = {
        {BatchMode::Encrypt, true, {
            {"a.txt", FileResult::Done, encrypted("DIR/a.txt")},
            {"b.e", FileResult::Skipped, skipped + "DIR/b.e" + skipProtected},
            {"c.other", FileResult::Skipped, skipped + "DIR/c.other" + skipProtected},
            {"empty", FileResult::Done, encrypted("DIR/empty")},
            {"magic-only", FileResult::Skipped, skipped + "DIR/magic-only" + skipProtected},
            {"sub/d.txt", FileResult::Done, encrypted("DIR/sub/d.txt")},
            {"sub/deeper/e.e", FileResult::Skipped, skipped + "DIR/sub/deeper/e.e" + skipProtected}}},
        {BatchMode::Encrypt, false, {
            {"a.txt", FileResult::Done, encrypted("OUT/a.txt")},
            {"b.e", FileResult::Skipped, skipped + "DIR/b.e" + skipProtected},
            {"c.other", FileResult::Skipped, skipped + "DIR/c.other" + skipProtected},
            {"empty", FileResult::Done, encrypted("OUT/empty")},
            {"magic-only", FileResult::Skipped, skipped + "DIR/magic-only" + skipProtected},
            {"sub/d.txt", FileResult::Done, encrypted("OUT/sub/d.txt")},
            {"sub/deeper/e.e", FileResult::Skipped, skipped + "DIR/sub/deeper/e.e" + skipProtected}}},
        {BatchMode::Decrypt, true, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, decrypted("DIR/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Failed, "DIR/magic-only" + wrong},
            {"sub/d.txt", FileResult::Skipped, skipped + "DIR/sub/d.txt" + skipPlain},
            {"sub/deeper/e.e", FileResult::Done, decrypted("DIR/sub/deeper/e.e")}}},
        {BatchMode::Decrypt, false, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, decrypted("OUT/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Failed, "DIR/magic-only" + wrong},
            {"sub/d.txt", FileResult::Skipped, skipped + "DIR/sub/d.txt" + skipPlain},
            {"sub/deeper/e.e", FileResult::Done, decrypted("OUT/sub/deeper/e.e")}}},
        {BatchMode::Verify, false, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, verified("DIR/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Failed, "DIR/magic-only" + wrong},
            {"sub/d.txt", FileResult::Skipped, skipped + "DIR/sub/d.txt" + skipPlain},
            {"sub/deeper/e.e", FileResult::Done, verified("DIR/sub/deeper/e.e")}}},
    };
    const std::map<std::string, std::string> contents = {
        {"a.txt", "alpha"}, {"b.e", "bravo"}, {"empty", ""}, {"magic-only", "\x09\x50\x64\x45"},
        {"sub/d.txt", "delta"}, {"sub/deeper/e.e", "echo"}};
    for (const Case& c : cases) {
        TempDir top;
        std::filesystem::create_directory(top / "tree");
        const std::string tree = top / "tree";
        const std::string out = top / "out";
        // The tree one folder down, so that the out folder lies outside it.
        MakeMixedTree(tree);
        BatchRequest request;
        request.mode = c.mode;
        request.inPlace = c.inPlace;
        if (!c.inPlace && c.mode != BatchMode::Verify) request.outDir = out;
        request.recursive = true;
        request.jobs = 3;
        request.password = "pw";
        BatchRun run(request);
        Reports reports;
        WorkProgress progress;
        const BatchSummary summary = run.Run(ListEntries({tree}, true), Collect(reports), progress);
        const std::string label = std::to_string(int(c.mode)) + (c.inPlace ? " in place" : " out");

        std::vector<Expected> files = c.files;
        files.insert(files.end(), common.begin(), common.end());
        std::erase_if(files, [&](const Expected& e) { return !test::Named(tree + "/" + e.relative); });
        ASSERT_EQ(reports.byRelative.size(), files.size()) << label;
        BatchSummary counted;
        for (const Expected& e : files) {
            const FileReport& report = reports.byRelative[e.relative];
            std::string line = e.line;
            for (const auto& [mark, path] : {std::pair<std::string, std::string>{"DIR", tree}, {"OUT", out}})
                if (line.find(mark) != std::string::npos) line.replace(line.find(mark), mark.size(), path);
            EXPECT_EQ(report.result, e.result) << label << " " << e.relative << ": " << report.line;
            EXPECT_EQ(report.line, line) << label;
            counted.done += e.result == FileResult::Done;
            counted.skipped += e.result == FileResult::Skipped;
            counted.failed += e.result == FileResult::Failed;

            // What is on disk afterwards: a file done is in its new form where it was meant
            // to go; every other file is as it was.
            const std::string source = tree + "/" + e.relative;
            const std::string written = c.inPlace ? source : out + "/" + e.relative;
            if (!contents.contains(e.relative)) continue;
            const std::string content = contents.at(e.relative);
            if (e.result == FileResult::Done && c.mode == BatchMode::Encrypt) {
                const RecordReading reading = ReadProtectedFile(written, "pw");
                EXPECT_EQ(reading.check, RecordCheck::Passed) << label << " " << e.relative;
                EXPECT_EQ(Text(reading.content), content) << label << " " << e.relative;
            } else if (e.result == FileResult::Done && c.mode == BatchMode::Decrypt) {
                EXPECT_EQ(Text(ReadBytes(written)), content) << label << " " << e.relative;
            }
            if (!c.inPlace || e.result != FileResult::Done) {
                const bool wasProtected = e.relative.ends_with(".e");
                if (wasProtected)
                    EXPECT_EQ(Text(ReadProtectedFile(source, "pw").content), content) << label << " " << e.relative;
                else
                    EXPECT_EQ(Text(ReadBytes(source)), content) << label << " " << e.relative;
            }
        }
        EXPECT_EQ(summary.done, counted.done) << label;
        EXPECT_EQ(summary.skipped, counted.skipped) << label;
        EXPECT_EQ(summary.failed, counted.failed) << label;
        EXPECT_EQ(summary.leftTemporary, 1u) << label;  // .a.txt.jiajiemi-Ab12Cd, counted apart
        EXPECT_EQ(summary.cancelled, 0u) << label;
        EXPECT_EQ(reports.started, counted.done + counted.failed) << label;
        // Every byte counted once the run is over.
        const BatchProgress end = run.Progress();
        EXPECT_EQ(end.doneBytes, end.totalBytes) << label;
        EXPECT_EQ(end.filesFinished, files.size()) << label;
        EXPECT_TRUE(end.currentFile.empty()) << label;
        // Nothing left behind but the leftover the tree began with.
        std::size_t leftovers = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(top.path()))
            leftovers += entry.path().filename().string().find(TemporaryFileMarker) != std::string::npos;
        EXPECT_EQ(leftovers, 1u) << label;
    }
}

TEST(BatchRun, ExistingFileUnderTheOutFolderNeedsForce) {
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "out");
    WriteBytes(dir / "in/a", "new");
    WriteBytes(dir / "out/a", "theirs");
    for (const bool force : {false, true}) {
        BatchRequest request;
        request.mode = BatchMode::Encrypt;
        request.outDir = dir / "out";
        request.force = force;
        request.password = "pw";
        BatchRun run(request);
        Reports reports;
        WorkProgress progress;
        const BatchSummary summary = run.Run({dir / "in/a"}, false, Collect(reports), progress);
        const FileReport& report = reports.byRelative["a"];
        if (force) {
            EXPECT_EQ(report.result, FileResult::Done);
            EXPECT_EQ(Text(ReadProtectedFile(dir / "out/a", "pw").content), "new");
        } else {
            EXPECT_EQ(summary.failed, 1u);
            EXPECT_EQ(report.line, dir / "in/a" + std::string(messages::FailedSeparator) +
                                       std::string(messages::DestinationExistsBefore) + dir / "out/a" +
                                       std::string(messages::DestinationExistsAfter));
            EXPECT_EQ(Text(ReadBytes(dir / "out/a")), "theirs");
        }
    }
}

// The window under an out folder that holds files of the run already: it asks once, with how
// many, and then replaces them, or skips them (a file that appears after the question
// too) in its own words, never telling of --force; 取消 or Esc runs nothing.
TEST(BatchQuestions, FilesAlreadyUnderTheOutFolder) {
    TempDir dir;
    const std::string d = dir.path().string();
    std::filesystem::create_directories(dir / "in/sub");
    WriteBytes(dir / "in/a.txt", "new a");
    WriteBytes(dir / "in/sub/b.txt", "new b");
    WriteBytes(dir / "in/c.txt", "new c");
    ASSERT_EQ(WriteProtectedFile(dir / "in/p.e", "pw", test::Bytes("p")), WriteOutcome::Written);
    const std::string question = std::string(messages::ExistingQuestionStart) + "2" +
                                 std::string(messages::ExistingQuestionEnd);
    const std::vector<std::string> buttons{"替换(&R)", "跳过(&S)", "取消"};
    struct Case {
        const char* what;
        std::optional<std::size_t> answer;
        bool runs;
        FileResult result;  // of a.txt and sub/b.txt
    };
    const Case cases[] = {
        {"Esc", std::nullopt, false, FileResult::Done},
        {"取消", 2, false, FileResult::Done},
        {"跳过", 1, true, FileResult::Skipped},
        {"替换", 0, true, FileResult::Done},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        std::filesystem::remove_all(dir / "out");
        std::filesystem::create_directories(dir / "out/sub");
        // The protected file would be skipped by encrypt: its namesake does not count.
        for (const char* name : {"out/a.txt", "out/sub/b.txt", "out/p.e"}) WriteBytes(dir / name, "theirs");
        test::FakeSurface surface;
        surface.password = "pw";
        surface.choiceAnswers = {c.answer};
        std::optional<BatchRequest> request =
            AskBeforeBatch(surface, {BatchMode::Encrypt, {d + "/in"}, "pw", "out", d});
        ASSERT_EQ(surface.choices.size(), 1u);
        EXPECT_EQ(surface.choices[0].question, question);
        EXPECT_EQ(surface.choices[0].buttons, buttons);
        EXPECT_EQ(surface.choices[0].defaultChoice, 2u);
        ASSERT_EQ(request.has_value(), c.runs);
        if (!request) continue;
        // One that appears after the question is not replaced without it.
        WriteBytes(dir / "out/c.txt", "theirs too");
        BatchRun run(std::move(*request));
        Reports reports;
        WorkProgress progress;
        run.Run({d + "/in"}, false, Collect(reports), progress);
        for (const std::string name : {"a.txt", "sub/b.txt"}) {
            const FileReport& report = reports.byRelative[name];
            EXPECT_EQ(report.result, c.result) << name;
            EXPECT_EQ(report.line.find("--force"), std::string::npos) << report.line;
            if (c.result == FileResult::Skipped) {
                EXPECT_EQ(report.line, std::string(messages::SkippedBefore) + d + "/in/" + name +
                                           std::string(messages::SkippedExistsAfter));
                EXPECT_EQ(Text(ReadBytes(dir / ("out/" + name))), "theirs") << name;
            } else {
                EXPECT_EQ(Text(ReadProtectedFile(dir / ("out/" + name), "pw").content), "new " + name.substr(name.size() - 5, 1))
                    << name;
            }
        }
        const FileReport& late = reports.byRelative["c.txt"];
        EXPECT_EQ(late.result, c.result == FileResult::Done ? FileResult::Done : FileResult::Skipped);
        EXPECT_EQ(late.line.find("--force"), std::string::npos) << late.line;
        EXPECT_EQ(Text(ReadBytes(dir / "out/p.e")), "theirs");
    }
    // Nothing there yet: nothing asked, and a file that appears before its turn is skipped.
    std::filesystem::remove_all(dir / "out");
    test::FakeSurface surface;
    surface.password = "pw";
    std::optional<BatchRequest> request = AskBeforeBatch(surface, {BatchMode::Encrypt, {d + "/in"}, "pw", "out", d});
    ASSERT_TRUE(request);
    EXPECT_TRUE(surface.choices.empty());
    EXPECT_TRUE(request->skipExisting);
    EXPECT_FALSE(request->force);
}

// The run names the file at work the longest, the one it waits for, rather than each small
// file as it begins beside it; and its fraction reaches 1 only once every file is reported,
// also when the bytes of the last file at work (here an empty one) are all counted.
TEST(BatchRun, ProgressNamesTheFileWaitedForAndEndsAtTheEnd) {
    TempDir dir;
    std::filesystem::create_directories(dir / "in");
    std::filesystem::create_directories(dir / "last");
    WriteBytes(dir / "in/0-big.bin", "");
    std::filesystem::resize_file(dir / "in/0-big.bin", 64u << 20);
    for (int k = 10; k < 50; ++k) WriteBytes(dir / ("in/" + std::to_string(k) + "-small.txt"), "small");
    BatchRequest request;
    request.mode = BatchMode::Encrypt;
    request.outDir = dir / "out";
    request.password = "pw";
    request.recursive = true;
    request.jobs = 2;
    // The big file's worker may come to it only after the small ones are done: then the
    // case did not arise, and it is tried again.
    std::vector<std::pair<std::string, BatchProgress>> seen;  // at a small file's start while the big one works
    for (int attempt = 0; attempt < 5 && seen.empty(); ++attempt) {
        std::filesystem::remove_all(dir / "out");
        BatchRun run(request);
        bool bigStarted = false;
        bool bigFinished = false;
        BatchCallbacks callbacks;  // called one at a time
        callbacks.started = [&](const BatchEntry& entry) {
            if (entry.relative == "0-big.bin") bigStarted = true;
            else if (bigStarted && !bigFinished) {
                // Only while the big file still has bytes to do: once its command is through it
                // may wait for the disk beside the small ones, and then none of them holds the run.
                const BatchProgress now = run.Progress();
                if (now.doneBytes < (64u << 20)) seen.emplace_back(entry.relative, now);
            }
        };
        callbacks.finished = [&](const FileReport& report) { bigFinished |= report.entry.relative == "0-big.bin"; };
        WorkProgress progress;
        EXPECT_EQ(run.Run({dir / "in"}, true, callbacks, progress).done, 41u);
    }
    EXPECT_FALSE(seen.empty());
    for (const auto& [small, now] : seen) {
        EXPECT_EQ(now.currentFile, dir / "in/0-big.bin") << small;
        EXPECT_GE(now.filesAtWork, 2u) << small;
    }

    std::filesystem::remove_all(dir / "out");
    WriteBytes(dir / "last/a.txt", std::string(100, 'a'));
    WriteBytes(dir / "last/empty.txt", "");
    ASSERT_EQ(WriteProtectedFile(dir / "last/p.e", "pw", test::Bytes("skipped")), WriteOutcome::Written);
    BatchRun last(request);
    std::vector<BatchProgress> reported;  // as each file is reported, before the run returns
    BatchCallbacks callbacks;
    WorkProgress progress;
    callbacks.finished = [&](const FileReport&) { reported.push_back(last.Progress()); };
    EXPECT_EQ(last.Run({dir / "last"}, true, callbacks, progress).done, 2u);
    ASSERT_EQ(reported.size(), 3u);
    // Every byte is counted once the last file is reported, and still the run is not over.
    EXPECT_EQ(reported.back().doneBytes, reported.back().totalBytes);
    for (const BatchProgress& now : reported) {
        EXPECT_LT(now.Fraction(), 1.0);
        EXPECT_LT(int(now.Fraction() * 1000), 1000);
        EXPECT_LT(int(now.Fraction() * 100), 100);
    }
    EXPECT_EQ(last.Progress().Fraction(), 1.0);
}

// The window's rows write the paths in a file's line relative to the list's folder, as its
// names are; paths elsewhere stay whole. A run the user stopped ends under the warning icon
// with 已取消 and the files not done.
TEST(BatchQuestions, RowsAndTheEnd) {
    const auto report = [](FileResult result, std::string path, std::string destination, std::string line) {
        FileReport r;
        r.entry.path = std::move(path);
        r.result = result;
        r.destination = std::move(destination);
        r.line = std::move(line);
        return r;
    };
    const struct {
        FileReport report;
        std::string folder, shown;
    } rows[] = {
        {report(FileResult::Done, "/t/报告/一月.txt", "/t/报告/一月.txt", "创建加密文件“/t/报告/一月.txt”成功！"), "/t",
         "创建加密文件“报告/一月.txt”成功！"},
        {report(FileResult::Done, "/t/a", "/t/out/a", "创建解密文件“/t/out/a”成功！"), "/t/", "创建解密文件“out/a”成功！"},
        {report(FileResult::Done, "/t/a", "/elsewhere/a", "创建解密文件“/elsewhere/a”成功！"), "/t",
         "创建解密文件“/elsewhere/a”成功！"},
        {report(FileResult::Failed, "/t/sub/c.txt", "/t/o/sub/c.txt", "/t/sub/c.txt：不正确的密码！"), "/t",
         "sub/c.txt：不正确的密码！"},
        {report(FileResult::Skipped, "/t/x", "", "跳过“/t/x”：已是加密文件"), "/t", "跳过“x”：已是加密文件"},
        // Only a whole path is cut: "/tt" is not in "/t".
        {report(FileResult::Skipped, "/tt/x", "", "跳过“/tt/x”：已是加密文件"), "/t", "跳过“/tt/x”：已是加密文件"},
    };
    for (const auto& row : rows) EXPECT_EQ(RowLine(row.report, row.folder), row.shown) << row.report.line;
    // On Windows the names given are parted by backslashes, the paths the walk adds by '/'.
    if (PathSeparators.find('\\') != std::string_view::npos) {
        const struct {
            FileReport report;
            std::string folder, shown;
        } windowsRows[] = {
            {report(FileResult::Failed, "C:\\t\\sub/c.txt", "", "C:\\t\\sub/c.txt：不正确的密码！"), "C:\\t",
             "sub/c.txt：不正确的密码！"},
            {report(FileResult::Done, "C:\\t\\a.txt", "C:\\t\\a.txt", "创建加密文件“C:\\t\\a.txt”成功！"), "C:\\",
             "创建加密文件“t\\a.txt”成功！"},
            {report(FileResult::Skipped, "C:\\tt\\x", "", "跳过“C:\\tt\\x”：已是加密文件"), "C:\\t",
             "跳过“C:\\tt\\x”：已是加密文件"},
        };
        for (const auto& row : windowsRows) EXPECT_EQ(RowLine(row.report, row.folder), row.shown) << row.report.line;
    }

    const struct {
        BatchSummary summary;
        std::string text;
        MessageStyle style;
    } ends[] = {
        {{3, 1, 0, 0}, "完成：成功 3，跳过 1，失败 0", MessageStyle::Information},
        {{3, 1, 1, 0}, "完成：成功 3，跳过 1，失败 1", MessageStyle::Error},
        {{2, 0, 1, 5}, "已取消：成功 2，跳过 0，失败 1，未处理 5", MessageStyle::Warning},
    };
    for (const auto& end : ends) {
        const BatchEnding ending = EndOfRun(end.summary);
        EXPECT_EQ(ending.text, end.text);
        EXPECT_EQ(ending.style, end.style) << end.text;
    }
}

// After the walk (as the window lists a tree before its run), someone who may write in the
// tree puts a link, or a folder of their own, where a folder the walk went through was, or
// a link where a file was: the run reads and writes nothing outside the tree as walked.
TEST(BatchRun, NothingOutsideTheTreeAfterTheWalk) {
    TempDir dir;
    const std::string tree = dir / "tree";
    // Each says whether it could be made (links where the system makes them).
    const auto folderToLink = [&] {
        std::filesystem::rename(tree + "/sub", dir / "sub.away");
        return test::MakeLink(dir / "private", tree + "/sub", true);
    };
    const auto folderToFolder = [&] {
        std::filesystem::rename(tree + "/sub", dir / "sub.away");
        std::filesystem::rename(dir / "private", tree + "/sub");
        return true;
    };
    const auto fileToLink = [&] {
        std::filesystem::rename(tree + "/sub/f", dir / "f.away");
        return test::MakeLink(dir / "private/f", tree + "/sub/f");
    };
    const std::string changed = std::string(messages::FailedSeparator) + std::string(messages::FolderChanged);
    const std::string notRegular = std::string(messages::SkippedNotRegularAfter);
    struct Case {
        const char* what;
        std::function<bool()> swap;
        std::string privateFile;  // where the file outside the tree is afterwards
        FileResult result;        // of sub/f
        std::string line;         // with PATH for sub/f's path
    };
    const Case cases[] = {
        {"a link where a folder was", folderToLink, dir / "private/f", FileResult::Failed, "PATH" + changed},
        {"another folder where one was", folderToFolder, tree + "/sub/f", FileResult::Failed, "PATH" + changed},
        {"a link where the file was", fileToLink, dir / "private/f", FileResult::Skipped,
         std::string(messages::SkippedBefore) + "PATH" + notRegular},
    };
    for (const BatchMode mode : {BatchMode::Decrypt, BatchMode::Rekey}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (mode == BatchMode::Rekey ? ", rekey" : ", decrypt");
            for (const char* name : {"tree", "private", "out", "sub.away", "f.away"}) std::filesystem::remove_all(dir / name);
            std::filesystem::create_directories(tree + "/sub");
            std::filesystem::create_directories(dir / "private");
            ASSERT_EQ(WriteProtectedFile(tree + "/a", "pw", test::Bytes("first")), WriteOutcome::Written);
            ASSERT_EQ(WriteProtectedFile(tree + "/sub/f", "pw", test::Bytes("walked")), WriteOutcome::Written);
            ASSERT_EQ(WriteProtectedFile(dir / "private/f", "pw", test::Bytes("secret")), WriteOutcome::Written);
            const ByteString privateBytes = ReadBytes(dir / "private/f");
            BatchRequest request;
            request.mode = mode;
            request.password = "pw";
            request.newPassword = "new";
            request.recursive = true;
            request.jobs = 1;
            if (mode == BatchMode::Decrypt) request.outDir = dir / "out";
            const std::vector<BatchEntry> entries = ListEntries({tree}, true);
            if (!c.swap()) continue;
            BatchRun run(request);
            Reports reports;
            WorkProgress progress;
            run.Run(entries, Collect(reports), progress);
            const FileReport& report = reports.byRelative["sub/f"];
            EXPECT_EQ(report.result, c.result) << what;
            EXPECT_EQ(report.line, c.line.substr(0, c.line.find("PATH")) + tree + "/sub/f" +
                                       c.line.substr(c.line.find("PATH") + 4)) << what;
            EXPECT_EQ(reports.byRelative["a"].result, FileResult::Done) << what;
            EXPECT_TRUE(ReadBytes(c.privateFile) == privateBytes) << what;
            EXPECT_FALSE(std::filesystem::exists(dir / "out/sub/f")) << what;
        }
    }
}

// "f" and k; appended, since GCC 12 warns wrongly of a string literal plus a string.
std::string FileName(int k) { return std::string("f").append(std::to_string(k)); }

// A cancel from another thread stops the files at work, leaves each as it was or done,
// and reports every file not done as cancelled.
TEST(BatchRun, CancelLeavesEachFileWholeAndReportsTheRest) {
    TempDir dir;
    ByteString content(4 << 20);
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = std::uint8_t(k * 7 + k / 4096);
    constexpr int Files = 12;
    for (int k = 0; k < Files; ++k) WriteBytes(dir / (FileName(k)), content);
    BatchRequest request;
    request.mode = BatchMode::Encrypt;
    request.inPlace = true;
    request.jobs = 2;
    request.password = "pw";
    BatchRun run(request);
    WorkProgress progress;
    Reports reports;
    BatchCallbacks callbacks = Collect(reports);
    std::thread canceller;
    callbacks.started = [&](const BatchEntry&) {
        if (++reports.started == 2) canceller = std::thread([&] { progress.Cancel(); });
    };
    const BatchSummary summary = run.Run(ListEntries({dir.path().string()}, true), callbacks, progress);
    ASSERT_TRUE(canceller.joinable()) << reports.started << " " << summary.Line();
    canceller.join();
    EXPECT_EQ(summary.done + summary.cancelled, std::size_t(Files));
    EXPECT_EQ(summary.failed, 0u);
    EXPECT_GE(summary.cancelled, std::size_t(Files - 4));
    for (int k = 0; k < Files; ++k) {
        const std::string path = dir / (FileName(k));
        const FileReport& report = reports.byRelative[FileName(k)];
        if (report.result == FileResult::Done) {
            EXPECT_EQ(ReadProtectedFile(path, "pw").content, content) << path;
        } else {
            EXPECT_EQ(report.result, FileResult::Cancelled);
            EXPECT_TRUE(report.line.empty());
            EXPECT_EQ(ReadBytes(path), content) << path;
        }
    }
    EXPECT_EQ(dir.Leftovers(), std::vector<std::string>());
}

// A file is taken once per run and only as it was told: listed twice it is done once, and a
// file another run turned into its other form after this one told its kind is not read.
TEST(BatchRun, AFileIsTakenOnceAndOnlyAsTold) {
    TempDir dir;
    ASSERT_EQ(WriteProtectedFile(dir / "p", "pw", test::Bytes("protected")), WriteOutcome::Written);
    for (const BatchMode mode : {BatchMode::Verify, BatchMode::Decrypt}) {
        std::vector<BatchEntry> twice = ListEntries({dir / "p"}, false);
        ASSERT_EQ(twice.size(), 1u);
        twice.push_back(twice.front());
        BatchRequest request;
        request.mode = mode;
        request.inPlace = mode == BatchMode::Decrypt;
        request.jobs = 2;
        request.password = "pw";
        BatchRun run(request);
        std::vector<FileReport> reports;
        BatchCallbacks callbacks;
        callbacks.finished = [&](const FileReport& report) { reports.push_back(report); };
        WorkProgress progress;
        const BatchSummary summary = run.Run(twice, callbacks, progress);
        EXPECT_EQ(summary.done, 1u) << int(mode);
        EXPECT_EQ(summary.skipped, 1u) << int(mode);
        EXPECT_EQ(summary.failed, 0u) << int(mode);
    }
    EXPECT_EQ(Text(ReadBytes(dir / "p")), "protected");

    // Told plain, then replaced by its protected form: encrypting it again is refused.
    WriteBytes(dir / "f", "plain");
    const FileState told = InfoOfName(ByPath, dir / "f", Links::Followed).state;
    ASSERT_EQ(WriteProtectedFile(dir / "g", "pw", test::Bytes("plain")), WriteOutcome::Written);
    std::filesystem::rename(dir / "g", dir / "f");
    const FileEncryption encryption =
        EncryptFile(dir / "f", dir / "f", "pw", Unwatched(), Replacing::Allowed, InPlace::Yes, &told);
    EXPECT_EQ(encryption.readFailure, ReadFailure::Changed);
    const RecordReading reading = ReadProtectedFile(dir / "f", "pw");
    EXPECT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_EQ(Text(reading.content), "plain");
}

TEST(BatchRun, SummaryLine) {
    EXPECT_EQ((BatchSummary{12, 3, 1, 0}.Line()), "完成：成功 12，跳过 3，失败 1");
    EXPECT_EQ((BatchSummary{0, 0, 0, 5}.Line()), "完成：成功 0，跳过 0，失败 0，取消 5");
    EXPECT_EQ((BatchSummary{1, 2, 0, 0, 2}.Line()), "完成：成功 1，跳过 2，失败 0，中断遗留的临时文件 2");
}

// A name as shown: what could move the cursor or forge a line is escaped, and a backslash
// too, except where it parts a path (Windows), where no name can hold one.
TEST(BatchRun, ShownNames) {
    const bool backslashParts = PathSeparators.find('\\') != std::string_view::npos;
    const struct {
        std::string_view name, shown;
    } cases[] = {
        {"报告 1.txt", "报告 1.txt"},
        {"evil\r\x1b[2K", "evil\\r\\x1b[2K"},
        {"bad\xff\xc2\x9b", "bad\\xff\\xc2\\x9b"},
        {"a\\b", backslashParts ? "a\\b" : "a\\\\b"},
    };
    for (const auto& c : cases) EXPECT_EQ(ShownText(c.name), c.shown) << c.name;
}

// The window's questions before a run, in their order, each refusal stopping there: the
// password, its confirmation (encrypt), in place, the names with the out folder.
TEST(BatchQuestions, AskedInOrderAndEachStops) {
    TempDir dir;
    const std::string d = dir.path().string();
    std::filesystem::create_directories(dir / "tree/sub");
    WriteBytes(dir / "tree/a", "a");
    WriteBytes(dir / "tree/sub/b", "b");
    WriteBytes(dir / "a-file", "");
    std::filesystem::create_directories(dir / "other");
    WriteBytes(dir / "other/a", "another a");
    const std::string emptyQuestion(messages::EmptyPasswordQuestion);
    const std::string inPlaceEncrypt(messages::InPlaceEncryptQuestion);
    const std::string inPlaceDecrypt(messages::InPlaceDecryptQuestion);
    struct Case {
        const char* what;
        BatchMode mode;
        std::vector<std::string> names;
        std::string password;
        std::deque<std::optional<std::string>> again;  // none: typed alike
        std::deque<bool> yesNo;                        // none left: Yes
        std::string outFolder;
        // what was asked and shown, and the request (nothing when the run does not start)
        std::vector<std::string> questions;
        int passwordAsked;
        std::string message;
        std::optional<std::string> outDir;  // "" for in place
    };
    const Case cases[] = {
        {"empty password, No", BatchMode::Encrypt, {d + "/tree"}, "", {}, {false}, "", {emptyQuestion}, 0, "", {}},
        {"empty password, Yes, in place Yes", BatchMode::Encrypt, {d + "/tree"}, "", {}, {true, true}, "",
         {emptyQuestion, inPlaceEncrypt}, 0, "", ""},
        {"typed again otherwise", BatchMode::Encrypt, {d + "/tree"}, "pw", {"pW"}, {}, "", {}, 1,
         std::string(messages::PasswordsDiffer), {}},
        {"confirmation cancelled", BatchMode::Encrypt, {d + "/tree"}, "pw", {std::nullopt}, {}, "", {}, 1, "", {}},
        {"password no file can take", BatchMode::Decrypt, {d + "/tree"}, "\xF0\x9F\x98\x80", {}, {}, "", {}, 0,
         std::string(messages::PasswordNotEncodable), {}},
        {"in place, No", BatchMode::Encrypt, {d + "/tree"}, "pw", {}, {false}, "", {inPlaceEncrypt}, 1, "", {}},
        {"decrypt in place, Yes: no confirmation", BatchMode::Decrypt, {d + "/tree"}, "pw", {}, {}, "",
         {inPlaceDecrypt}, 0, "", ""},
        {"out folder is a file", BatchMode::Decrypt, {d + "/tree"}, "pw", {}, {}, d + "/a-file", {}, 0,
         "保存到的“" + d + "/a-file”不是文件夹！", {}},
        {"two files land on one", BatchMode::Encrypt, {d + "/tree/a", d + "/other/a"}, "pw", {}, {}, "out", {}, 1,
         "“" + d + "/tree/a”与“" + d + "/other/a”将保存为同一个文件“" + d + "/out/a”！", {}},
        {"a file in a folder listed too, in place", BatchMode::Encrypt, {d + "/tree", d + "/tree/sub/b"}, "pw", {}, {},
         "", {inPlaceEncrypt}, 1, "“" + d + "/tree/sub/b”位于同时选择的文件夹“" + d + "/tree”中，不能处理两次！", {}},
        {"out folder typed without its path", BatchMode::Encrypt, {d + "/tree"}, "pw", {}, {}, "x/../out/", {}, 1, "",
         d + "/out"},
        {"out folder typed whole", BatchMode::Decrypt, {d + "/tree"}, "", {}, {}, d + "//elsewhere", {}, 0, "",
         d + "/elsewhere"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSurface surface;
        surface.password = c.password;
        surface.passwordAgain = c.again;
        surface.yesNo = c.yesNo;
        const std::optional<BatchRequest> request =
            AskBeforeBatch(surface, {c.mode, c.names, c.password, c.outFolder, d});
        EXPECT_EQ(surface.questions, c.questions);
        EXPECT_EQ(surface.passwordAsked, c.passwordAsked);
        EXPECT_EQ(surface.TakeMessage(), c.message);
        ASSERT_EQ(request.has_value(), c.outDir.has_value());
        if (!request) continue;
        EXPECT_EQ(request->mode, c.mode);
        EXPECT_TRUE(request->recursive);
        EXPECT_EQ(request->inPlace, c.outDir->empty());
        EXPECT_EQ(request->outDir, *c.outDir);
        EXPECT_EQ(request->password, c.password);
    }
}

// The checks of the names walk every file: they run as the surface runs long work (off the
// window's thread), and a cancel there stops them with nothing shown or asked after.
TEST(BatchQuestions, TheChecksRunAsLongWorkAndStopWhenCancelled) {
    TempDir dir;
    const std::string d = dir.path().string();
    std::filesystem::create_directories(dir / "tree");
    std::filesystem::create_directories(dir / "other");
    std::filesystem::create_directories(dir / "out");
    WriteBytes(dir / "tree/a", "a");
    WriteBytes(dir / "other/a", "another a");
    WriteBytes(dir / "out/a", "there already");
    struct Case {
        const char* what;
        std::vector<std::string> names;
        bool cancel;
        std::string message;
        std::size_t choices;
        bool runs;
    };
    const Case cases[] = {
        {"two files land on one", {d + "/tree/a", d + "/other/a"}, false,
         "“" + d + "/tree/a”与“" + d + "/other/a”将保存为同一个文件“" + d + "/out/a”！", 0, false},
        {"two files land on one, cancelled", {d + "/tree/a", d + "/other/a"}, true, "", 0, false},
        {"a file there already", {d + "/tree"}, false, "", 1, true},
        {"a file there already, cancelled", {d + "/tree"}, true, "", 0, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        test::FakeSurface surface;
        surface.password = "pw";
        if (!c.cancel) surface.choiceAnswers = {1};
        bool workedAtOnce = false;
        surface.beforeWork = [&](WorkProgress& progress) {
            workedAtOnce = true;
            if (c.cancel) progress.Cancel();
        };
        const std::optional<BatchRequest> request = AskBeforeBatch(surface, {BatchMode::Encrypt, c.names, "pw", "out", d});
        EXPECT_TRUE(workedAtOnce);
        EXPECT_EQ(surface.works, 1);
        EXPECT_EQ(surface.TakeMessage(), c.message);
        EXPECT_EQ(surface.choices.size(), c.choices);
        ASSERT_EQ(request.has_value(), c.runs);
        if (request) {
            EXPECT_TRUE(request->skipExisting);
        }
    }
}

// Asked and agreed to, the request runs: the files are encrypted in place.
TEST(BatchQuestions, AllAgreedTheRequestRuns) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/sub");
    WriteBytes(dir / "tree/a", "content a");
    WriteBytes(dir / "tree/sub/b", "content b");
    test::FakeSurface surface;
    surface.password = "pw";
    const std::vector<std::string> names = {dir / "tree"};
    std::optional<BatchRequest> request = AskBeforeBatch(surface, {BatchMode::Encrypt, names, "pw", "", ""});
    ASSERT_TRUE(request);
    EXPECT_EQ(surface.TakeMessage(), "");
    BatchRun run(std::move(*request));
    WorkProgress progress;
    const BatchSummary summary = run.Run(names, false, {}, progress);
    EXPECT_EQ(summary.Line(), "完成：成功 2，跳过 0，失败 0");
    for (const char* file : {"tree/a", "tree/sub/b"}) EXPECT_EQ(ClassifyFile(dir / file, false), EntryKind::Protected)
        << file;
}

}  // namespace
}  // namespace jiajiemi
