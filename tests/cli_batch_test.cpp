// SPDX-License-Identifier: MIT
// jiajiemi-cli on many files at once, end to end: each mode over a mixed tree with its
// lines and exit code, usage errors that touch nothing, dates and metadata kept in place,
// lines never mixed, and runs stopped by a signal or a kill.
#include "commands/batch.h"
#include "commands/messages.h"
#include "protect/record.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <set>
#include <sstream>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <sys/xattr.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

constexpr uid_t Nobody = 65534;

std::string Text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

struct CliRun {
    int code = -1;
    std::vector<std::string> lines;  // standard output
    std::string err;
};

// Starts the tool in dir with input on its standard input; as the user nobody when asked
// and the tests run as root (who may read any file); under the program and options of
// prefix when given (strace).
pid_t StartCli(const TempDir& dir, std::vector<std::string> args, const std::string& input, bool asNobody = false,
               std::vector<std::string> prefix = {}) {
    WriteBytes(dir / ".stdin", input);
    const pid_t pid = fork();
    if (pid == 0) {
        if (asNobody && geteuid() == 0 && (setgid(Nobody) != 0 || setuid(Nobody) != 0)) _exit(122);
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        const int in = open(".stdin", O_RDONLY);
        const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        for (const int signal : {SIGINT, SIGTERM, SIGHUP}) std::signal(signal, SIG_DFL);
        std::vector<char*> argv;
        for (auto& arg : prefix) argv.push_back(arg.data());
        argv.push_back(const_cast<char*>(JIAJIEMI_CLI));
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    return pid;
}

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

CliRun FinishCli(const TempDir& dir, pid_t pid, int* status = nullptr) {
    int ended = 0;
    waitpid(pid, &ended, 0);
    if (status) *status = ended;
    CliRun run;
    run.code = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
    run.lines = Lines(Text(ReadBytes(dir / ".stdout")));
    run.err = Text(ReadBytes(dir / ".stderr"));
    return run;
}

CliRun RunCli(const TempDir& dir, std::vector<std::string> args, const std::string& input = "pw\n",
              bool asNobody = false) {
    return FinishCli(dir, StartCli(dir, std::move(args), input, asNobody));
}

// Every file under root (links and FIFOs too) by relative path, with its bytes for a file.
std::map<std::string, std::string> Snapshot(const std::filesystem::path& root) {
    std::map<std::string, std::string> files;
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root)) {
        const std::string relative = std::filesystem::relative(entry.path(), root).string();
        if (entry.is_symlink()) files[relative] = "-> " + std::filesystem::read_symlink(entry.path()).string();
        else if (entry.is_regular_file() && access(entry.path().c_str(), R_OK) != 0) files[relative] = "(unreadable)";
        else if (entry.is_regular_file()) files[relative] = Text(ReadBytes(entry.path().string()));
        else if (!entry.is_directory()) files[relative] = "(special)";
    }
    return files;
}

// The tree of a run, under dir/tree:
//   a.txt, sub/d.txt, sub/deeper/f.txt  plain        b.e, sub/e.e  protected under "pw"
//   c.other  protected under "other"    fifo         sub/loop -> ..
//   locked   plain, unreadable to the tool (run as nobody when the tests run as root)
void MakeTree(const TempDir& dir) {
    const auto at = [&](const std::string& name) { return dir / ("tree/" + name); };
    std::filesystem::create_directories(at("sub/deeper"));
    WriteBytes(at("a.txt"), "alpha");
    WriteBytes(at("sub/d.txt"), "delta");
    WriteBytes(at("sub/deeper/f.txt"), ByteString(300000, 'f'));
    ASSERT_EQ(WriteProtectedFile(at("b.e"), "pw", test::Bytes("bravo")), WriteOutcome::Written);
    ASSERT_EQ(WriteProtectedFile(at("sub/e.e"), "pw", test::Bytes("echo")), WriteOutcome::Written);
    ASSERT_EQ(WriteProtectedFile(at("c.other"), "other", test::Bytes("charlie")), WriteOutcome::Written);
    ASSERT_EQ(mkfifo(at("fifo").c_str(), 0600), 0);
    ASSERT_EQ(symlink("..", at("sub/loop").c_str()), 0);
    WriteBytes(at("locked"), "locked away");
    ASSERT_EQ(chmod(at("locked").c_str(), 0), 0);
    // Everything the nobody user's run needs to reach.
    if (geteuid() == 0) {
        ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.path().string() + "'").c_str()), 0);
    }
}

TEST(CliBatch, EachModeOverAMixedTree) {
    const std::string encrypted(messages::EncryptedBefore), decrypted(messages::DecryptedBefore);
    const std::string success(messages::SucceededAfter), skipped(messages::SkippedBefore);
    const std::string isProtected(messages::SkippedProtectedAfter), notProtected(messages::SkippedNotProtectedAfter);
    const std::string notRegular(messages::SkippedNotRegularAfter), separator(messages::FailedSeparator);
    const std::string wrong = "tree/c.other" + separator + std::string(messages::WrongPassword);
    const std::string verified(messages::VerifiedBefore), intact(messages::VerifiedAfter);
    struct Case {
        std::vector<std::string> args;
        std::set<std::string> lines;  // without the line of "locked", which only has to fail
        std::string summary;
    };
    const std::set<std::string> special = {skipped + "tree/fifo" + notRegular, skipped + "tree/sub/loop" + notRegular};
    const auto with = [&](std::set<std::string> lines) {
        lines.insert(special.begin(), special.end());
        return lines;
    };
    const Case cases[] = {
        {{"encrypt", "--in-place", "-r", "tree"},
         with({encrypted + "tree/a.txt" + success, encrypted + "tree/sub/d.txt" + success,
               encrypted + "tree/sub/deeper/f.txt" + success, skipped + "tree/b.e" + isProtected,
               skipped + "tree/sub/e.e" + isProtected, skipped + "tree/c.other" + isProtected}),
         "完成：成功 3，跳过 5，失败 1"},
        {{"encrypt", "--out-dir", "out", "-r", "tree", "--jobs", "1"},
         with({encrypted + "out/a.txt" + success, encrypted + "out/sub/d.txt" + success,
               encrypted + "out/sub/deeper/f.txt" + success, skipped + "tree/b.e" + isProtected,
               skipped + "tree/sub/e.e" + isProtected, skipped + "tree/c.other" + isProtected}),
         "完成：成功 3，跳过 5，失败 1"},
        {{"decrypt", "--in-place", "-r", "tree"},
         with({decrypted + "tree/b.e" + success, decrypted + "tree/sub/e.e" + success, wrong,
               skipped + "tree/a.txt" + notProtected, skipped + "tree/sub/d.txt" + notProtected,
               skipped + "tree/sub/deeper/f.txt" + notProtected}),
         "完成：成功 2，跳过 5，失败 2"},
        {{"decrypt", "--out-dir", "out", "-r", "tree", "--jobs", "3"},
         with({decrypted + "out/b.e" + success, decrypted + "out/sub/e.e" + success, wrong,
               skipped + "tree/a.txt" + notProtected, skipped + "tree/sub/d.txt" + notProtected,
               skipped + "tree/sub/deeper/f.txt" + notProtected}),
         "完成：成功 2，跳过 5，失败 2"},
        {{"verify", "-r", "tree"},
         with({verified + "tree/b.e" + intact, verified + "tree/sub/e.e" + intact, wrong,
               skipped + "tree/a.txt" + notProtected, skipped + "tree/sub/d.txt" + notProtected,
               skipped + "tree/sub/deeper/f.txt" + notProtected}),
         "完成：成功 2，跳过 5，失败 2"},
    };
    for (const Case& c : cases) {
        TempDir dir;
        MakeTree(dir);
        const auto before = Snapshot(dir / "tree");
        const CliRun run = RunCli(dir, c.args, "pw\npw\n", true);
        const std::string label = c.args[0] + " " + c.args[1];
        EXPECT_EQ(run.code, 11) << label << "\n" << run.err;
        ASSERT_FALSE(run.lines.empty()) << label;
        EXPECT_EQ(run.lines.back(), c.summary) << label;
        std::set<std::string> lines(run.lines.begin(), run.lines.end() - 1);
        const auto locked = std::find_if(lines.begin(), lines.end(),
                                         [&](const std::string& line) { return line.starts_with("tree/locked" + separator); });
        ASSERT_NE(locked, lines.end()) << label << ": no failure line for the unreadable file";
        lines.erase(locked);
        EXPECT_EQ(lines, c.lines) << label;

        // On disk: each file done is its other form, every other file as it was.
        const auto after = Snapshot(dir / "tree");
        const bool inPlace = c.args[1] == "--in-place";
        for (const auto& [name, bytes] : before) {
            const std::string doneMark = "“" + std::string(inPlace ? "tree/" : "out/") + name + "”成功";
            const bool done = std::any_of(c.lines.begin(), c.lines.end(), [&](const std::string& line) {
                return line.find(doneMark) != std::string::npos;
            });
            if (!inPlace || !done) {
                EXPECT_EQ(after.at(name), bytes) << label << " " << name;
                continue;
            }
            // A file decrypted in place is checked by its content below.
            if (c.args[0] == "encrypt") {
                EXPECT_EQ(Text(ReadProtectedFile(dir / ("tree/" + name), "pw").content), bytes) << label << " " << name;
            }
        }
        if (inPlace && c.args[0] == "decrypt") {
            EXPECT_EQ(after.at("b.e"), "bravo");
            EXPECT_EQ(after.at("sub/e.e"), "echo");
        }
        if (!inPlace && c.args[0] == "decrypt") {
            EXPECT_EQ(Text(ReadBytes(dir / "out/b.e")), "bravo");
            EXPECT_EQ(Text(ReadBytes(dir / "out/sub/e.e")), "echo");
            EXPECT_EQ(Snapshot(dir / "out").size(), 2u);  // b.e and sub/e.e
        }
        if (!inPlace && c.args[0] == "encrypt") {
            EXPECT_EQ(Text(ReadProtectedFile(dir / "out/sub/deeper/f.txt", "pw").content), std::string(300000, 'f'));
        }
    }
}

// Usage and password errors: the run stops before any file is touched, with its exit code.
TEST(CliBatch, UsageAndPasswordErrorsTouchNothing) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/x");
    std::filesystem::create_directories(dir / "other/x");
    WriteBytes(dir / "tree/x/f", "1");
    WriteBytes(dir / "other/x/f", "2");
    WriteBytes(dir / "g", "3");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string err;  // a part of standard error
    };
    const Case cases[] = {
        {{"encrypt", "--in-place", "tree"}, "pw\n", 1, "加 -r 才处理"},
        {{"encrypt", "--in-place", "--out-dir", "out", "g"}, "pw\n", 1, "不能同时使用"},
        {{"encrypt", "-r", "tree", "out"}, "pw\n", 1, "须与 --in-place 或 --out-dir 同用"},
        {{"decrypt", "--jobs", "2", "g", "out"}, "pw\n", 1, "须与 --in-place 或 --out-dir 同用"},
        {{"encrypt", "--in-place", "--jobs", "0", "g"}, "pw\n", 1, "--jobs 须给出"},
        {{"encrypt", "--in-place", "--jobs", "many", "g"}, "pw\n", 1, "--jobs 须给出"},
        {{"encrypt", "--in-place", "--jobs", "17", "g"}, "pw\n", 1, "--jobs 须给出"},
        {{"encrypt", "--out-dir"}, "pw\n", 1, "--out-dir 须给出文件夹"},
        {{"encrypt", "--in-place"}, "pw\n", 1, "没有给出文件或文件夹"},
        {{"verify", "--in-place", "g"}, "pw\n", 1, "verify 不写任何文件"},
        {{"encrypt", "--out-dir", "out", "-r", "tree", "other"}, "pw\n", 1, "将都写到"},
        {{"encrypt", "--out-dir", "out", "g", "g"}, "pw\n", 1, "将都写到"},
        {{"encrypt", "--in-place", "g", "./g"}, "pw\n", 1, "“g”与“./g”是同一个文件"},
        {{"encrypt", "--in-place", "-r", "tree", "tree/x/f"}, "pw\n", 1,
         "“tree/x/f”位于同时给出的文件夹“tree”中"},
        {{"encrypt", "--out-dir", "g", "tree/x/f"}, "pw\n", 1, "“g”不是文件夹"},
        {{"decrypt", "--in-place", ""}, "pw\n", 1, "给出了空的文件名"},
        {{"encrypt", "--in-place", "-r", "tree"}, "", 9, std::string(messages::StandardInputUnreadable)},
        {{"decrypt", "--in-place", "-r", "tree"}, "😀\n", 9, std::string(messages::PasswordNotEncodable)},
        {{"encrypt", "--in-place", "--files-from"}, "pw\n", 1, "--files-from 须给出名单"},
        {{"encrypt", "--in-place", "--files-from", "no-list"}, "pw\n", 1, "无法读取名单：no-list"},
        {{"encrypt", "--in-place", "--files-from", "tree"}, "pw\n", 1, "无法读取名单：tree"},
        {{"encrypt", "--in-place", "--files-from", "-"}, std::string("g\0", 2), 1,
         "--files-from - 占用标准输入：须给出 --password-file"},
        {{"rekey", "--password-file", "g", "--files-from", "-"}, std::string("g\0", 2), 1,
         "--files-from - 占用标准输入：须给出 --new-password-file"},
    };
    const auto before = Snapshot(dir.path());
    for (const Case& c : cases) {
        const CliRun run = RunCli(dir, c.args, c.input);
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        EXPECT_EQ(run.code, c.code) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
        EXPECT_TRUE(run.lines.empty()) << line;
        auto after = Snapshot(dir.path());
        for (const char* own : {".stdin", ".stdout", ".stderr"}) after.erase(own);
        auto expected = before;
        for (const char* own : {".stdin", ".stdout", ".stderr"}) expected.erase(own);
        EXPECT_EQ(after, expected) << line;
    }
}

// --files-from: names that no command line could hold, each ended by a NUL byte and
// whole whatever it holds (a line break, a leading dash, spaces), from a file or standard
// input, after those on the command line and taken as those are.
TEST(CliBatch, NamesFromAList) {
    TempDir dir;
    WriteBytes(dir / "pw", "pw\n");
    const std::vector<std::string> odd = {"two\nlines.txt", "-dash.txt", "名 字.txt", "a\"quote'.txt"};
    std::string list;
    for (const std::string& name : odd) {
        WriteBytes(dir / name, "content of " + name);
        list += name + '\0';
    }
    WriteBytes(dir / "list", list);
    WriteBytes(dir / "named.txt", "on the command line");
    CliRun run = RunCli(dir, {"encrypt", "--in-place", "--password-file", "pw", "--files-from", "list", "named.txt"});
    ASSERT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.lines.back(), "完成：成功 5，跳过 0，失败 0");
    for (const std::string& name : odd) {
        const RecordReading reading = ReadProtectedFile(dir / name, "pw");
        EXPECT_EQ(reading.check, RecordCheck::Passed) << name;
        EXPECT_EQ(Text(reading.content), "content of " + name) << name;
    }
    EXPECT_EQ(ReadProtectedFile(dir / "named.txt", "pw").check, RecordCheck::Passed);

    // 30,000 names on standard input, their paths together well past the limit of a command
    // line: every one is taken (the one that exists verified, the rest missing, each its line).
    const std::string folder = "一个很长的文件夹名字一个很长的文件夹名字一个很长的文件夹名字/";
    std::string names;
    std::size_t bytes = 0;
    for (int k = 0; k < 29999; ++k) {
        const std::string name = folder + "missing " + std::to_string(k);
        names += name + '\0';
        bytes += name.size() + 1;
    }
    names += "named.txt";  // the last name needs no NUL
    EXPECT_GT(bytes, std::size_t(sysconf(_SC_ARG_MAX)));
    run = RunCli(dir, {"verify", "--password-file", "pw", "--files-from", "-"}, names);
    EXPECT_EQ(run.code, 11) << run.err;
    ASSERT_EQ(run.lines.size(), 30001u) << run.err;
    EXPECT_EQ(run.lines.back(), "完成：成功 1，跳过 0，失败 29999");
}

// In place, a round trip leaves each file as it was: content, mode, owner, extended
// attributes, and its modification time.
TEST(CliBatch, InPlaceKeepsDatesAndMetadata) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    const std::string small = dir / "tree/small", large = dir / "tree/large";
    WriteBytes(small, "a small file");
    ByteString content(std::size_t(3) << 20);
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = std::uint8_t(k * 31 + k / 1000);
    WriteBytes(large, content);
    ASSERT_EQ(chmod(small.c_str(), 0640), 0);
    ASSERT_EQ(chmod(large.c_str(), 0604), 0);
    const bool xattrs = setxattr(small.c_str(), "user.note", "kept", 4, 0) == 0;
    const timespec times[2] = {{1000000000, 123456789}, {981173106, 987654321}};  // 2001-02-03
    for (const std::string& path : {small, large}) ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    struct stat original {};
    ASSERT_EQ(stat(small.c_str(), &original), 0);

    for (const std::string command : {"encrypt", "decrypt"}) {
        const CliRun run = RunCli(dir, {command, "--in-place", "-r", "tree"}, "pw\npw\n");
        EXPECT_EQ(run.code, 0) << command << run.err;
        for (const std::string& path : {small, large}) {
            struct stat info {};
            ASSERT_EQ(stat(path.c_str(), &info), 0);
            EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec) << command << " " << path;
            EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec) << command << " " << path;
            EXPECT_EQ(info.st_mode & 07777, path == small ? 0640u : 0604u) << command << " " << path;
            EXPECT_EQ(info.st_uid, original.st_uid);
            EXPECT_EQ(info.st_gid, original.st_gid);
        }
        if (xattrs) {
            char value[16] = {};
            EXPECT_EQ(getxattr(small.c_str(), "user.note", value, sizeof value), 4) << command;
            EXPECT_EQ(std::string(value), "kept") << command;
        }
        if (command == "encrypt") {
            EXPECT_EQ(ReadProtectedFile(large, "pw").content, content);
        }
    }
    EXPECT_EQ(Text(ReadBytes(small)), "a small file");
    EXPECT_EQ(ReadBytes(large), content);
}

// Many files on several workers: every line is one whole line of its own.
TEST(CliBatch, ParallelLinesNeverMix) {
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    constexpr int Files = 300;
    std::set<std::string> expected;
    for (int k = 0; k < Files; ++k) {
        const std::string name = "tree/file-with-a-rather-long-name-so-that-lines-are-long-" + std::to_string(k);
        WriteBytes(dir / name, ByteString(std::size_t(k) * 37, std::uint8_t(k)));
        expected.insert(std::string(messages::EncryptedBefore) + name + std::string(messages::SucceededAfter));
    }
    const CliRun run = RunCli(dir, {"encrypt", "--in-place", "-r", "--jobs", "8", "tree"}, "pw\npw\n");
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), std::size_t(Files) + 1);
    EXPECT_EQ(run.lines.back(), "完成：成功 300，跳过 0，失败 0");
    EXPECT_EQ(std::set<std::string>(run.lines.begin(), run.lines.end() - 1), expected);
}

// The folders under an out folder are the run's own: a link put where one of them belongs,
// or at a file's own name (by someone who may write in the out folder), steers no file
// elsewhere, even with --force; that file fails and the others are written where they
// belong. A folder that may be written but not read still takes the files.
TEST(CliBatch, ALinkInTheOutFolderSteersNothing) {
    struct Case {
        std::string what;
        std::string link;    // under out/
        std::string target;  // relative to the link's folder
        bool force;
    };
    const Case cases[] = {
        {"a link in place of a folder", "sub", "../elsewhere", false},
        {"a link at the file's name", "sub/b.txt", "../../elsewhere/x", true},
        {"a dangling link at the file's name", "sub/b.txt", "../../elsewhere/new", true},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "tree/sub");
        std::filesystem::create_directories(dir / "out/sub");
        std::filesystem::create_directories(dir / "elsewhere");
        WriteBytes(dir / "tree/a.txt", "alpha");
        WriteBytes(dir / "tree/sub/b.txt", "bravo");
        WriteBytes(dir / "elsewhere/x", "theirs");
        if (c.link == "sub") std::filesystem::remove(dir / "out/sub");
        ASSERT_EQ(symlink(c.target.c_str(), (dir / ("out/" + c.link)).c_str()), 0) << c.what;
        std::vector<std::string> args = {"encrypt", "--out-dir", "out", "-r", "tree"};
        if (c.force) args.push_back("--force");
        const CliRun run = RunCli(dir, args, "pw\npw\n");
        EXPECT_EQ(run.code, 11) << c.what << "\n" << run.err;
        const std::set<std::string> lines(run.lines.begin(), run.lines.end());
        EXPECT_EQ(lines, (std::set<std::string>{
                             std::string(messages::EncryptedBefore) + "out/a.txt" + std::string(messages::SucceededAfter),
                             "tree/sub/b.txt" + std::string(messages::FailedSeparator) +
                                 std::string(messages::EncryptedCreateFailed),
                             "完成：成功 1，跳过 0，失败 1"}))
            << c.what;
        EXPECT_EQ(Snapshot(dir / "elsewhere"), (std::map<std::string, std::string>{{"x", "theirs"}})) << c.what;
        EXPECT_EQ(Text(ReadProtectedFile(dir / "out/a.txt", "pw").content), "alpha") << c.what;
    }
    if (geteuid() != 0) return;
    // As a user who may write in the out folders but not read them.
    TempDir dir;
    std::filesystem::create_directories(dir / "tree/sub");
    std::filesystem::create_directories(dir / "out/sub");
    WriteBytes(dir / "tree/sub/b.txt", "bravo");
    ASSERT_EQ(std::system(("chown -R 65534:65534 '" + dir.path().string() + "'").c_str()), 0);
    ASSERT_EQ(chmod((dir / "out").c_str(), 0333), 0);
    ASSERT_EQ(chmod((dir / "out/sub").c_str(), 0333), 0);
    const CliRun run = RunCli(dir, {"encrypt", "--out-dir", "out", "-r", "tree"}, "pw\npw\n", true);
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(chmod((dir / "out/sub").c_str(), 0755), 0);
    ASSERT_EQ(chmod((dir / "out").c_str(), 0755), 0);
    EXPECT_EQ(Text(ReadProtectedFile(dir / "out/sub/b.txt", "pw").content), "bravo");
}

// Files that wait for the disk together still fail alone: a flush that fails (EIO injected
// into some of the flushes) fails its own file, which stays as it was, or, when only its
// folder's flush failed, says that the file may not be on disk yet; every other file is done.
// strace counts the calls of each thread: with a few files for every worker, the third
// flush of a worker is its second file's.
TEST(CliBatch, AFailedFlushFailsItsOwnFile) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "no strace";
    TempDir dir;
    std::filesystem::create_directories(dir / "tree");
    constexpr int Files = 3 * (2 + int(FilesAwaitingDisk));
    for (int k = 0; k < Files; ++k) WriteBytes(dir / ("tree/f" + std::to_string(k)), "plain " + std::to_string(k));
    const CliRun run = FinishCli(dir, StartCli(dir, {"encrypt", "--in-place", "-r", "--jobs", "2", "tree"}, "pw\npw\n",
                                               false, {"strace", "-f", "-qq", "-o", ".trace", "-e", "trace=fsync",
                                                       "-e", "inject=fsync:error=EIO:when=3"}));
    if (run.code != 11 && run.err.find("strace") != std::string::npos) GTEST_SKIP() << "strace may not trace here";
    EXPECT_EQ(run.code, 11) << run.err;
    ASSERT_EQ(run.lines.size(), std::size_t(Files) + 1);
    const std::string separator(messages::FailedSeparator);
    int done = 0, failed = 0, notFlushed = 0;
    for (int k = 0; k < Files; ++k) {
        const std::string name = "tree/f" + std::to_string(k);
        const std::string plain = "plain " + std::to_string(k);
        const auto line = std::find_if(run.lines.begin(), run.lines.end(),
                                       [&](const std::string& l) { return l.find(name + "”") != std::string::npos ||
                                                                             l.starts_with(name + separator); });
        ASSERT_NE(line, run.lines.end()) << name;
        if (line->find(messages::EncryptedWriteFailed) != std::string::npos) {
            ++failed;
            EXPECT_EQ(Text(ReadBytes(dir / name)), plain) << *line;
            continue;
        }
        EXPECT_EQ(Text(ReadProtectedFile(dir / name, "pw").content), plain) << *line;
        if (line->find(messages::NotFlushedAfter) != std::string::npos) ++notFlushed;
        else if (line->find(messages::SucceededAfter) != std::string::npos) ++done;
        else ADD_FAILURE() << *line;
    }
    EXPECT_GT(failed + notFlushed, 0);
    EXPECT_GT(done, 0);
    EXPECT_EQ(run.lines.back(), "完成：成功 " + std::to_string(done) + "，跳过 0，失败 " + std::to_string(failed + notFlushed));
    for (const auto& entry : std::filesystem::directory_iterator(dir / "tree"))
        EXPECT_EQ(entry.path().filename().string().find(".jiajiemi-"), std::string::npos) << entry.path();
}

// Waits while the tool runs until its standard output holds at least count lines; false
// when it ended first.
bool WaitForLines(const TempDir& dir, pid_t pid, std::size_t count) {
    for (;;) {
        std::ifstream out(dir / ".stdout");  // not there until the tool made it
        const std::string text{std::istreambuf_iterator<char>(out), {}};
        if (Lines(text).size() >= count) return true;
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) return false;
        usleep(2000);
    }
}

// Stopped part way, by SIGTERM or by a kill that nothing can catch, a run leaves every file
// either as it was or as a whole protected file of it; every file reported is done; and the
// same command again carries on to the end.
TEST(CliBatch, StoppedPartWayAndCarriedOn) {
    constexpr int Files = 48;
    const auto contentOf = [](int k) {
        ByteString content(std::size_t(1) << 20);
        for (std::size_t i = 0; i < content.size(); ++i) content[i] = std::uint8_t(k + i / 512);
        return content;
    };
    for (const int signal : {SIGTERM, SIGKILL}) {
        TempDir dir;
        std::filesystem::create_directories(dir / "tree/sub");
        for (int k = 0; k < Files; ++k)
            WriteBytes(dir / ((k % 2 ? "tree/sub/" : "tree/") + std::to_string(k)), contentOf(k));
        const pid_t pid = StartCli(dir, {"encrypt", "--in-place", "-r", "--jobs", "4", "tree"}, "pw\npw\n");
        const bool partWay = WaitForLines(dir, pid, 3);
        kill(pid, signal);
        const CliRun stopped = FinishCli(dir, pid);
        ASSERT_TRUE(partWay) << "the run finished before it was stopped";
        EXPECT_EQ(stopped.code, 128 + signal);

        std::set<std::string> reported(stopped.lines.begin(), stopped.lines.end());
        std::size_t done = 0;
        for (int k = 0; k < Files; ++k) {
            const std::string name = (k % 2 ? "tree/sub/" : "tree/") + std::to_string(k);
            const ByteString bytes = ReadBytes(dir / name);
            const bool isReported = reported.contains(std::string(messages::EncryptedBefore) + name +
                                                      std::string(messages::SucceededAfter));
            if (bytes == contentOf(k)) {
                EXPECT_FALSE(isReported) << name << " reported done, but it is as it was";
                continue;
            }
            ++done;
            const RecordReading reading = ReadProtectedFile(dir / name, "pw");
            EXPECT_EQ(reading.check, RecordCheck::Passed) << name;
            EXPECT_EQ(reading.content, contentOf(k)) << name;
        }
        EXPECT_GE(done, 3u);
        // A catchable signal removes the temporary files; a kill may leave some, which the
        // runs after it skip.
        std::size_t leftovers = 0;
        for (const auto& entry : std::filesystem::recursive_directory_iterator(dir / "tree"))
            leftovers += entry.path().filename().string().find(TemporaryFileMarker) != std::string::npos;
        if (signal == SIGTERM) {
            EXPECT_EQ(leftovers, 0u);
        }

        // verify checks what is protected so far, and the same command carries on.
        CliRun run = RunCli(dir, {"verify", "-r", "tree"});
        EXPECT_EQ(run.code, 0) << run.err;
        run = RunCli(dir, {"encrypt", "--in-place", "-r", "tree"}, "pw\npw\n");
        EXPECT_EQ(run.code, 0) << run.err;
        ASSERT_FALSE(run.lines.empty());
        // Temporaries a kill left are skipped, and the summary tells how many there were.
        const std::string leftoversTold =
            leftovers == 0 ? "" : std::string(messages::SummaryLeftTemporary) + std::to_string(leftovers);
        EXPECT_EQ(run.lines.back(), "完成：成功 " + std::to_string(Files - done) + "，跳过 " +
                                        std::to_string(done + leftovers) + "，失败 0" + leftoversTold);
        for (int k = 0; k < Files; ++k) {
            const RecordReading reading = ReadProtectedFile(dir / ((k % 2 ? "tree/sub/" : "tree/") + std::to_string(k)), "pw");
            EXPECT_EQ(reading.content, contentOf(k)) << k;
        }
    }
}


// What a run must never do, each found by a review: write the file its password came from,
// call a damaged protected file plain, take one file twice, walk its own out folder, widen
// who may read a copy, accept a new password that is the old one, clash late under the out
// folder, or print a name's control characters to the terminal.
TEST(CliBatch, ThePasswordFileIsNeverWritten) {
    struct Case {
        std::vector<std::string> args;
        std::string keyName;  // as the run reaches it
    };
    const Case cases[] = {
        {{"encrypt", "--in-place", "-r", "pf", "--password-file", "pf/.key"}, "pf/.key"},
        {{"encrypt", "--in-place", "-r", "pf", "--password-file", "./pf//.key"}, "pf/.key"},
        {{"encrypt", "--in-place", "pf/a", "pf/.key", "--password-file", "pf/.key"}, "pf/.key"},
        {{"encrypt", "--out-dir", "out", "-r", "pf", "--password-file", "link-to-key"}, "pf/.key"},
        {{"encrypt", "--in-place", "-r", "pf"}, "pf/.key"},  // the password from standard input, a file
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "pf");
        WriteBytes(dir / "pf/a", "doc");
        WriteBytes(dir / "pf/.key", "k3y\n");
        ASSERT_EQ(symlink("pf/.key", (dir / "link-to-key").c_str()), 0);
        CliRun run;
        if (c.args.size() == 4) {
            // Standard input is the key file itself.
            const pid_t again = fork();
            if (again == 0) {
                if (chdir(dir.path().c_str()) != 0) _exit(120);
                const int in = open("pf/.key", O_RDONLY);
                const int out = open(".stdout", O_WRONLY | O_CREAT | O_TRUNC, 0600);
                const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
                dup2(in, 0), dup2(out, 1), dup2(err, 2);
                execl(JIAJIEMI_CLI, JIAJIEMI_CLI, "encrypt", "--in-place", "-r", "pf", static_cast<char*>(nullptr));
                _exit(121);
            }
            run = FinishCli(dir, again);
        } else {
            run = FinishCli(dir, StartCli(dir, c.args, "k3y\nk3y\n"));
        }
        const std::string label = c.args.back();
        EXPECT_EQ(run.code, 0) << label << "\n" << run.err;
        EXPECT_EQ(Text(ReadBytes(dir / "pf/.key")), "k3y\n") << label;
        const std::string skip = std::string(messages::SkippedBefore) + c.keyName + std::string(messages::SkippedPasswordFileAfter);
        EXPECT_NE(std::find(run.lines.begin(), run.lines.end(), skip), run.lines.end()) << label;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), "完成：成功 1，跳过 1，失败 0") << label;
    }
}

TEST(CliBatch, ADamagedProtectedFileFailsAndIsNeverEncryptedAgain) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d");
    ASSERT_EQ(WriteProtectedFile(dir / "d/good", "pw", test::Bytes("content")), WriteOutcome::Written);
    ByteString bytes = ReadBytes(dir / "d/good");
    ByteString magic = bytes;
    magic[1] ^= 0xff;  // the magic itself changed: content cannot tell this from a plain file
    WriteBytes(dir / "d/magic", magic);
    WriteBytes(dir / "d/short", ByteString(bytes.begin(), bytes.begin() + 60));
    const std::string separator(messages::FailedSeparator);
    for (const std::string mode : {"verify", "decrypt", "rekey"}) {
        std::vector<std::string> args = {mode, "d/good", "d/magic", "d/short"};
        if (mode == "decrypt") args.insert(args.begin() + 1, {"--out-dir", "out"});
        const CliRun run = RunCli(dir, args, "pw\nnew\nnew\n");
        EXPECT_EQ(run.code, 11) << mode << "\n" << run.err;
        const auto has = [&](const std::string& line) {
            return std::find(run.lines.begin(), run.lines.end(), line) != run.lines.end();
        };
        EXPECT_TRUE(has("d/short" + separator + std::string(messages::Tampered))) << mode;
        EXPECT_TRUE(has(std::string(messages::SkippedBefore) + "d/magic" + std::string(messages::SkippedNotProtectedAfter)))
            << mode;
        ASSERT_FALSE(run.lines.empty());
        EXPECT_EQ(run.lines.back(), "完成：成功 1，跳过 1，失败 1") << mode;
        if (mode == "rekey") {
            ASSERT_EQ(RunCli(dir, {"rekey", "d/good"}, "new\npw\npw\n").code, 0);
        }
    }
    const CliRun run = RunCli(dir, {"encrypt", "--in-place", "d/short"}, "pw\npw\n");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(Text(ReadBytes(dir / "d/short")), Text(ByteString(bytes.begin(), bytes.begin() + 60)));
}

TEST(CliBatch, AFileReachedTwiceIsTakenOnce) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d");
    ASSERT_EQ(WriteProtectedFile(dir / "d/x", "pw", test::Bytes("once")), WriteOutcome::Written);
    ASSERT_EQ(link((dir / "d/x").c_str(), (dir / "d/y").c_str()), 0);
    const CliRun run = RunCli(dir, {"verify", "-r", "--jobs", "2", "d"});
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_EQ(run.lines.size(), 3u);
    EXPECT_EQ(run.lines.back(), "完成：成功 1，跳过 1，失败 0");
    const std::string taken(messages::SkippedTakenAfter);
    EXPECT_EQ(std::count_if(run.lines.begin(), run.lines.end(),
                            [&](const std::string& line) { return line.find(taken) != std::string::npos; }),
              1);
}

// One file is taken once per run and its kind told from the descriptor then read: a folder
// mounted a second time inside the tree walked gives each file twice, and two runs at once
// over one tree meet each file in turn; either way each file is protected exactly once.
TEST(CliBatch, AFileIsProtectedOnceWhateverReachesItTwice) {
    struct Case {
        const char* name;
        bool mounted;  // d/x mounted again at d/y; else two runs at once over d
        int files;     // few enough when mounted that both names of a file are at work at once
        int rounds;
    };
    const Case cases[] = {{"a folder mounted twice", true, 12, 3}, {"two runs at once", false, 150, 4}};
    for (const Case& c : cases) {
        for (int round = 0; round < c.rounds; ++round) {
            TempDir dir;
            std::filesystem::create_directories(dir / "d/x");
            std::filesystem::create_directories(dir / "d/y");
            for (int k = 0; k < c.files; ++k) WriteBytes(dir / ("d/x/" + std::to_string(k)), "file " + std::to_string(k));
            // Unmounted however the case ends, before the folder goes.
            struct Mount {
                std::string at;
                ~Mount() {
                    if (!at.empty()) umount2(at.c_str(), MNT_DETACH);
                }
            } mount;
            std::vector<CliRun> runs;
            if (c.mounted) {
                if (::mount((dir / "d/x").c_str(), (dir / "d/y").c_str(), nullptr, MS_BIND, nullptr) != 0)
                    GTEST_SKIP() << "a folder cannot be mounted a second time here: " << std::strerror(errno);
                mount.at = dir / "d/y";
                runs.push_back(RunCli(dir, {"encrypt", "--in-place", "-r", "d", "--jobs", "16"}, "pw\npw\n"));
                umount2(mount.at.c_str(), MNT_DETACH);
                mount.at.clear();
            } else {
                for (int k = 0; k < c.files; ++k)
                    std::filesystem::rename(dir / ("d/x/" + std::to_string(k)), dir / ("d/" + std::to_string(k)));
                // Each run with its own standard input and output, in a folder of its own.
                TempDir other;
                std::filesystem::create_symlink(dir / "d", other / "d");
                const pid_t first = StartCli(dir, {"encrypt", "--in-place", "-r", "d", "--jobs", "16"}, "pw\npw\n");
                const pid_t second = StartCli(other, {"encrypt", "--in-place", "-r", "d/", "--jobs", "16"}, "pw\npw\n");
                runs.push_back(FinishCli(dir, first));
                runs.push_back(FinishCli(other, second));
            }
            std::size_t done = 0;
            for (const CliRun& run : runs) {
                std::string failed;  // the lines of the files that did not go through
                for (const std::string& line : run.lines)
                    if (line.find("成功！") == std::string::npos && line.find(messages::SkippedProtectedAfter) == std::string::npos)
                        failed += line + "\n";
                EXPECT_EQ(run.code, 0) << c.name << "\n" << run.err << failed;
                ASSERT_FALSE(run.lines.empty()) << c.name;
                std::size_t count = 0;
                ASSERT_EQ(std::sscanf(run.lines.back().c_str(), "完成：成功 %zu", &count), 1) << run.lines.back();
                done += count;
            }
            EXPECT_EQ(done, std::size_t(c.files)) << c.name << ", round " << round;
            // Protected once: one decrypt gives every file back.
            const CliRun decrypted = RunCli(dir, {"decrypt", "--in-place", "-r", "d"});
            EXPECT_EQ(decrypted.code, 0) << c.name << "\n" << decrypted.err;
            for (int k = 0; k < c.files; ++k) {
                const std::string name = (c.mounted ? "d/x/" : "d/") + std::to_string(k);
                EXPECT_EQ(Text(ReadBytes(dir / name)), "file " + std::to_string(k)) << c.name << ", round " << round;
            }
        }
    }
}

TEST(CliBatch, TheOutFolderIsNeitherWalkedNorWiderThanItsSources) {
    TempDir dir;
    std::filesystem::create_directories(dir / "src/z");
    std::filesystem::create_directories(dir / "src/private");
    for (const char* name : {"src/a", "src/z/b", "src/private/c"})
        ASSERT_EQ(WriteProtectedFile(dir / name, "pw", test::Bytes(name)), WriteOutcome::Written);
    // More files before the out folder than the run queues ahead, so that files are written
    // there before the walk reaches it.
    constexpr int Many = 300;
    std::filesystem::create_directories(dir / "src/many");
    for (int k = 0; k < Many; ++k)
        ASSERT_EQ(WriteProtectedFile(dir / ("src/many/" + std::to_string(k)), "pw", test::Bytes("m")), WriteOutcome::Written);
    ASSERT_EQ(chmod((dir / "src/private").c_str(), 0700), 0);
    ASSERT_EQ(chmod((dir / "src/private/c").c_str(), 0600), 0);
    ASSERT_EQ(chmod((dir / "src/a").c_str(), 0640), 0);
    const mode_t mask = umask(022);
    const CliRun run = RunCli(dir, {"decrypt", "--out-dir", "src/z/out", "-r", "src", "--jobs", "1"});
    umask(mask);
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "完成：成功 " + std::to_string(3 + Many) + "，跳过 0，失败 0");
    EXPECT_FALSE(std::filesystem::exists(dir / "src/z/out/z/out"));
    EXPECT_EQ(Text(ReadBytes(dir / "src/z/out/private/c")), "src/private/c");
    const auto mode = [&](const std::string& name) {
        struct stat info {};
        EXPECT_EQ(stat((dir / name).c_str(), &info), 0) << name;
        return info.st_mode & 0777;
    };
    EXPECT_EQ(mode("src/z/out/private"), 0700u);
    EXPECT_EQ(mode("src/z/out/private/c"), 0600u);
    EXPECT_EQ(mode("src/z/out/a"), 0640u);
}

TEST(CliBatch, RefusedBeforeTheRunOrShownEscaped) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d/x");
    WriteBytes(dir / "d/x/f", "in a folder");
    WriteBytes(dir / "x", "beside it");
    ASSERT_EQ(WriteProtectedFile(dir / "p", "pw", test::Bytes("content")), WriteOutcome::Written);
    const ByteString before = ReadBytes(dir / "p");
    WriteBytes(dir / "pw", "pw\n");

    // A new password that is the current one, here both read from one standard input.
    CliRun run = FinishCli(dir, StartCli(dir, {"rekey", "p", "--password-file", "/dev/stdin", "--new-password-file",
                                               "/dev/stdin"}, "pw\n"));
    EXPECT_EQ(run.code, 9);
    EXPECT_NE(run.err.find(messages::NewPasswordSame), std::string::npos) << run.err;
    run = RunCli(dir, {"rekey", "-r", "p", "--jobs", "1"}, "pw\npw\npw\n");
    EXPECT_EQ(run.code, 9);
    EXPECT_NE(run.err.find(messages::NewPasswordSame), std::string::npos) << run.err;
    EXPECT_EQ(ReadBytes(dir / "p"), before);

    // A file beside a folder holding one of its name: refused before anything is written.
    run = RunCli(dir, {"encrypt", "--out-dir", "out", "-r", "x", "d"}, "pw\npw\n");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("需要同名的文件夹"), std::string::npos) << run.err;
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));

    // A name that would move the cursor and forge a line.
    const std::string forged = "evil\r\x1b[2K加密文件“x”完好，密码正确！";
    ASSERT_EQ(WriteProtectedFile(dir / forged, "pw", test::Bytes("content")), WriteOutcome::Written);
    run = RunCli(dir, {"verify", "--jobs", "1", forged});
    EXPECT_EQ(run.code, 0);
    ASSERT_EQ(run.lines.size(), 2u);
    EXPECT_EQ(run.lines[0], std::string(messages::VerifiedBefore) + "evil\\r\\x1b[2K加密文件“x”完好，密码正确！" +
                                std::string(messages::VerifiedAfter));
}


// A tree deeper than a path may be long: encrypt reaches its files through their folder as
// decrypt does; and a run that runs out of descriptors says so.
TEST(CliBatch, ATreeThousandsOfFoldersDeep) {
    TempDir dir;
    constexpr int Depth = 2100;
    {
        int folder = open(dir.path().c_str(), O_RDONLY | O_DIRECTORY);
        ASSERT_GE(folder, 0);
        ASSERT_EQ(mkdirat(folder, "deep", 0755), 0);
        int inner = openat(folder, "deep", O_RDONLY | O_DIRECTORY);
        close(folder);
        folder = inner;
        for (int level = 1; level <= Depth; ++level) {
            ASSERT_GE(folder, 0) << level;
            if (level % 100 == 0) {
                const int file = openat(folder, "f", O_WRONLY | O_CREAT | O_EXCL, 0644);
                ASSERT_GE(file, 0);
                ASSERT_EQ(write(file, "deep", 4), 4);
                close(file);
            }
            ASSERT_EQ(mkdirat(folder, "d", 0755), 0);
            inner = openat(folder, "d", O_RDONLY | O_DIRECTORY);
            close(folder);
            folder = inner;
        }
        close(folder);
    }
    const int files = Depth / 100;
    CliRun run = RunCli(dir, {"encrypt", "--in-place", "-r", "deep"}, "pw\npw\n");
    EXPECT_EQ(run.code, 0) << run.err;
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "完成：成功 " + std::to_string(files) + "，跳过 0，失败 0");
    run = RunCli(dir, {"decrypt", "--in-place", "-r", "deep"});
    ASSERT_FALSE(run.lines.empty());
    EXPECT_EQ(run.lines.back(), "完成：成功 " + std::to_string(files) + "，跳过 0，失败 0");

    // With room for a few descriptors only, the folder that could not be opened says why.
    run = FinishCli(dir, StartCli(dir, {"verify", "-r", "deep"}, "pw\n", false,
                                  {"sh", "-c", "ulimit -n 64 && exec \"$0\" \"$@\""}));
    EXPECT_EQ(run.code, 11) << run.err;
    const std::string tooMany(messages::TooManyOpenFiles);
    EXPECT_TRUE(std::any_of(run.lines.begin(), run.lines.end(),
                            [&](const std::string& line) { return line.find(tooMany) != std::string::npos; }))
        << (run.lines.empty() ? run.err : run.lines.back());
}

}  // namespace
}  // namespace jiajiemi
