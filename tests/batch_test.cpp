// SPDX-License-Identifier: MIT
// Many files at once, below the command line: the walk and what content decides, the
// checks of the names before a run, and runs over listed entries with their reports,
// progress and cancel.
#include "commands/batch.h"
#include "commands/messages.h"
#include "protect/record.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>
#include <sys/stat.h>
#include <unistd.h>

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
//   magic-only      the magic and nothing more: too short for a header, so plain
//   fifo            a FIFO
//   link-to-a       a link to a.txt, found by the walk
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
    ASSERT_EQ(mkfifo((at("fifo")).c_str(), 0600), 0);
    ASSERT_EQ(symlink("a.txt", (at("link-to-a")).c_str()), 0);
    WriteBytes(at(".a.txt.jiajiemi-Ab12Cd"), "half");
    std::filesystem::create_directories(at("sub/deeper"));
    WriteBytes(at("sub/d.txt"), "delta");
    ASSERT_EQ(symlink("..", (at("sub/loop")).c_str()), 0);
    ASSERT_EQ(WriteProtectedFile(at("sub/deeper/e.e"), "pw", test::Bytes("echo")), WriteOutcome::Written);
}

TEST(BatchWalk, SortedDepthFirstAndKindsByContent) {
    TempDir dir;
    MakeMixedTree(dir.path());
    const std::vector<std::pair<std::string, EntryKind>> expected = {
        {".a.txt.jiajiemi-Ab12Cd", EntryKind::Temporary},
        {"a.txt", EntryKind::Plain},
        {"b.e", EntryKind::Protected},
        {"c.other", EntryKind::Protected},
        {"empty", EntryKind::Plain},
        {"fifo", EntryKind::NotRegular},
        {"link-to-a", EntryKind::NotRegular},
        {"magic-only", EntryKind::Plain},
        {"sub/d.txt", EntryKind::Plain},
        {"sub/deeper/e.e", EntryKind::Protected},
        {"sub/loop", EntryKind::NotRegular},
    };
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
    const std::vector<BatchEntry> named = ListEntries({dir / "link-to-a", dir / "sub/deeper/e.e", dir / "gone"}, false);
    ASSERT_EQ(named.size(), 3u);
    EXPECT_EQ(named[0].kind, EntryKind::Plain);
    EXPECT_EQ(named[0].relative, "link-to-a");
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
    ASSERT_EQ(mkfifo((dir / "two/x/g").c_str(), 0600), 0);
    ASSERT_EQ(mkfifo((dir / "three/y/g").c_str(), 0600), 0);
    WriteBytes(dir / "not-a-folder", "");
    struct Case {
        std::vector<std::string> names;
        bool recursive;
        std::string outDir;
        std::string problem;  // a part of the problem; empty when there is none
    };
    const Case cases[] = {
        {{}, true, "", "no FILE"},
        {{dir / "one"}, false, "", "is a folder"},
        {{dir / "f", dir / "one"}, false, dir / "out", "is a folder"},
        {{dir / "one", dir / "three"}, true, "", ""},
        {{dir / "one", dir / "three"}, true, dir / "out", ""},
        // the same path under two folders, or one file given twice, or two files of one name
        {{dir / "one", dir / "three", dir / "two"}, true, dir / "out", "x/f"},
        {{dir / "f", dir / "f"}, false, dir / "out", "would both be written"},
        {{dir / "f", dir / "other/f"}, false, dir / "out", "would both be written"},
        // in place every file stays where it is: no clash
        {{dir / "f", dir / "other/f"}, false, "", ""},
        // but a file taken twice would be worked on twice at once
        {{dir / "f", dir / "f"}, false, "", "are the same"},
        {{dir / "f", dir / "./f"}, false, "", "are the same"},
        {{dir / "one", dir / "three", dir / "one/x/f"}, true, "", "lies in the folder"},
        {{dir / "one/x", dir / "one"}, true, "", "lies in the folder"},
        // a FIFO writes nothing, so two of them do not clash
        {{dir / "two", dir / "three"}, true, dir / "out", ""},
        {{dir / "f"}, false, dir / "not-a-folder", "not a folder"},
    };
    for (const Case& c : cases) {
        const std::optional<std::string> problem = CheckBatchNames(c.names, c.recursive, c.outDir);
        if (c.problem.empty()) {
            EXPECT_FALSE(problem) << *problem;
        } else {
            ASSERT_TRUE(problem) << c.problem;
            EXPECT_NE(problem->find(c.problem), std::string::npos) << *problem;
        }
    }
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
            {"magic-only", FileResult::Done, encrypted("DIR/magic-only")},
            {"sub/d.txt", FileResult::Done, encrypted("DIR/sub/d.txt")},
            {"sub/deeper/e.e", FileResult::Skipped, skipped + "DIR/sub/deeper/e.e" + skipProtected}}},
        {BatchMode::Encrypt, false, {
            {"a.txt", FileResult::Done, encrypted("OUT/a.txt")},
            {"b.e", FileResult::Skipped, skipped + "DIR/b.e" + skipProtected},
            {"c.other", FileResult::Skipped, skipped + "DIR/c.other" + skipProtected},
            {"empty", FileResult::Done, encrypted("OUT/empty")},
            {"magic-only", FileResult::Done, encrypted("OUT/magic-only")},
            {"sub/d.txt", FileResult::Done, encrypted("OUT/sub/d.txt")},
            {"sub/deeper/e.e", FileResult::Skipped, skipped + "DIR/sub/deeper/e.e" + skipProtected}}},
        {BatchMode::Decrypt, true, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, decrypted("DIR/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Skipped, skipped + "DIR/magic-only" + skipPlain},
            {"sub/d.txt", FileResult::Skipped, skipped + "DIR/sub/d.txt" + skipPlain},
            {"sub/deeper/e.e", FileResult::Done, decrypted("DIR/sub/deeper/e.e")}}},
        {BatchMode::Decrypt, false, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, decrypted("OUT/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Skipped, skipped + "DIR/magic-only" + skipPlain},
            {"sub/d.txt", FileResult::Skipped, skipped + "DIR/sub/d.txt" + skipPlain},
            {"sub/deeper/e.e", FileResult::Done, decrypted("OUT/sub/deeper/e.e")}}},
        {BatchMode::Verify, false, {
            {"a.txt", FileResult::Skipped, skipped + "DIR/a.txt" + skipPlain},
            {"b.e", FileResult::Done, verified("DIR/b.e")},
            {"c.other", FileResult::Failed, "DIR/c.other" + wrong},
            {"empty", FileResult::Skipped, skipped + "DIR/empty" + skipPlain},
            {"magic-only", FileResult::Skipped, skipped + "DIR/magic-only" + skipPlain},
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
    EXPECT_TRUE(dir.Leftovers().empty());
}

TEST(BatchRun, SummaryLine) {
    EXPECT_EQ((BatchSummary{12, 3, 1, 0}.Line()), "完成：成功 12，跳过 3，失败 1");
    EXPECT_EQ((BatchSummary{0, 0, 0, 5}.Line()), "完成：成功 0，跳过 0，失败 0，取消 5");
}

}  // namespace
}  // namespace jiajiemi
