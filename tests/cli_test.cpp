// SPDX-License-Identifier: MIT
// jiajiemi-cli end to end: round trips, each exit code, --force and the password sources.
#include "commands/messages.h"
#include "protect/record.h"
#include "protect/typed_io.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <cctype>
#include <csignal>
#include <filesystem>
#include <fcntl.h>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <sstream>
#include <pty.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

using namespace std::string_literals;

using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

struct CliRun {
    int code = -1;
    std::string out;
    std::string err;
};

std::string ReadText(const std::string& path) {
    const ByteString bytes = ReadBytes(path);
    return std::string(bytes.begin(), bytes.end());
}

// Starts the tool in dir with input as its standard input; fileSizeLimit, when set, caps
// the size of the files it may write; output, when set, is its standard output instead
// of a file that the test reads; under, when given, is a program that runs it.
pid_t StartCli(const TempDir& dir, std::vector<std::string> args, const std::string& input, rlim_t fileSizeLimit = 0,
               const char* output = ".stdout", std::vector<std::string> under = {}) {
    WriteBytes(dir / ".stdin", input);
    WriteBytes(dir / ".stdout", "");
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(dir.path().c_str()) != 0) _exit(120);
        const int in = open(".stdin", O_RDONLY);
        const int out = open(output, O_WRONLY | O_CREAT | O_TRUNC, 0600);
        const int err = open(".stderr", O_WRONLY | O_CREAT | O_TRUNC, 0600);
        dup2(in, 0);
        dup2(out, 1);
        dup2(err, 2);
        // A signal that the test runner ignores would stay ignored in the tool.
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGXFSZ}) std::signal(signal, SIG_DFL);
        const rlimit noCore{0, 0};  // SIGQUIT's core would only fill the folder
        setrlimit(RLIMIT_CORE, &noCore);
        if (fileSizeLimit) {
            const rlimit limit{fileSizeLimit, fileSizeLimit};
            setrlimit(RLIMIT_FSIZE, &limit);
        }
        std::vector<char*> argv;
        for (auto& arg : under) argv.push_back(arg.data());
        argv.push_back(const_cast<char*>(JIAJIEMI_CLI));
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        execvp(argv[0], argv.data());
        _exit(121);
    }
    return pid;
}

// Waits for the tool and collects what it said.
CliRun FinishCli(const TempDir& dir, pid_t pid, int* status = nullptr) {
    int ended = 0;
    waitpid(pid, &ended, 0);
    if (status) *status = ended;
    CliRun run;
    run.code = WIFEXITED(ended) ? WEXITSTATUS(ended) : 128 + WTERMSIG(ended);
    run.out = ReadText(dir / ".stdout");
    run.err = ReadText(dir / ".stderr");
    return run;
}

CliRun RunCli(const TempDir& dir, std::vector<std::string> args, const std::string& input, rlim_t fileSizeLimit = 0,
              const char* output = ".stdout") {
    return FinishCli(dir, StartCli(dir, std::move(args), input, fileSizeLimit, output));
}

void MakeSparseFile(const std::string& path, off_t size) {
    const int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(ftruncate(fd, size), 0);
    close(fd);
}

// Waits while the tool runs until its temporary file for DEST, nameless or not, holds at
// least bytes; false when the tool ended first.
bool WaitForTemporaryFile(const TempDir& dir, pid_t pid, const std::string& dest, off_t bytes) {
    return test::WaitUntilWriting(pid, dir.path().string(), "." + dest + ".jiajiemi-", bytes);
}

// The names in the folder, sorted, without the test's own files for the tool's input and output.
std::vector<std::string> FolderNames(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) {
        const std::string name = entry.path().filename();
        if (name != ".stdin" && name != ".stdout" && name != ".stderr" && name != ".trace") names.push_back(name);
    }
    std::sort(names.begin(), names.end());
    return names;
}

bool HaveStrace() { return std::system("strace -V >/dev/null 2>&1") == 0; }

// The tool run under strace -f with the options given, its trace in .trace; nothing when
// strace may not trace here.
std::optional<CliRun> RunTraced(const TempDir& dir, std::vector<std::string> args, const std::string& input,
                                const std::vector<std::string>& options) {
    std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", ".trace"};
    strace.insert(strace.end(), options.begin(), options.end());
    CliRun run = FinishCli(dir, StartCli(dir, std::move(args), input, 0, ".stdout", strace));
    if (run.err.find("ptrace") != std::string::npos) return std::nullopt;
    return run;
}

// In the trace, which call of syscall in its thread is the first one that holds part
// (1 for the thread's first call of it); 0 when none does.
// A line of strace -f: the thread (its id; none while there was one thread only) and the call.
std::pair<std::string, std::string> ThreadAndCall(const std::string& line) {
    const auto space = line.find(' ');
    if (line.empty() || !std::isdigit(static_cast<unsigned char>(line[0])) || space == std::string::npos) return {"", line};
    return {line.substr(0, space), line.substr(line.find_first_not_of(' ', space))};
}

int CallNumber(const TempDir& dir, const std::string& syscall, const std::string& part) {
    std::ifstream trace(dir / ".trace");
    std::map<std::string, int> calls;  // per thread
    for (std::string line; std::getline(trace, line);) {
        const auto [thread, call] = ThreadAndCall(line);
        if (call.rfind(syscall + "(", 0) != 0) continue;
        const int number = ++calls[thread];
        if (line.find(part) != std::string::npos) return number;
    }
    return 0;
}

// Which call of syscall in its thread the last one in the trace is; 0 when there is none.
int LastCallNumber(const TempDir& dir, const std::string& syscall) {
    std::ifstream trace(dir / ".trace");
    std::map<std::string, int> calls;
    int last = 0;
    for (std::string line; std::getline(trace, line);) {
        const auto [thread, call] = ThreadAndCall(line);
        if (call.rfind(syscall + "(", 0) == 0) last = ++calls[thread];
    }
    return last;
}

// strace options that make the tool's first nameless file fail to open, as on a file system
// without them (NFS, CIFS, many FUSE mounts), found by a traced run of the same command;
// nothing when strace cannot do it here.
std::optional<std::string> WithoutNamelessFiles(const TempDir& dir, const std::vector<std::string>& args,
                                                const std::string& input) {
    if (!HaveStrace() || !RunTraced(dir, args, input, {"-e", "trace=openat"})) return std::nullopt;
    const int number = CallNumber(dir, "openat", "O_TMPFILE");
    if (number == 0) return std::nullopt;
    return "inject=openat:error=EOPNOTSUPP:when=" + std::to_string(number);
}

TEST(Cli, RoundTripWithEachPasswordSource) {
    TempDir dir;
    ByteString content(100000);
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = std::uint8_t(k * 13);
    WriteBytes(dir / "source.bin", content);
    WriteBytes(dir / "pw", "密码 secret\r\nsecond line ignored\n");

    CliRun run = RunCli(dir, {"encrypt", "source.bin", "p.e", "--password-file", "pw"}, "");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "创建加密文件“" + (dir / "p.e") + "”成功！\n");
    EXPECT_EQ(run.err, "");
    // The same password, from standard input this time.
    run = RunCli(dir, {"verify", "p.e"}, "密码 secret\n");
    EXPECT_EQ(run.code, 0) << run.err;
    run = RunCli(dir, {"decrypt", "p.e", "back.bin"}, "密码 secret\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(run.out, "创建解密文件“" + (dir / "back.bin") + "”成功！\n");
    EXPECT_EQ(ReadBytes(dir / "back.bin"), content);
    // The file is the record the library reads, under the password's CP936 bytes.
    EXPECT_EQ(ReadProtectedFile(dir / "p.e", "\xc3\xdc\xc2\xeb secret").check, RecordCheck::Passed);

    // An empty first line is the empty password.
    run = RunCli(dir, {"encrypt", "source.bin", "plain.e"}, "\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadProtectedFile(dir / "plain.e", "").check, RecordCheck::Passed);
}

TEST(Cli, ForceReplacesAnExistingDestination) {
    TempDir dir;
    WriteBytes(dir / "source", "new content");
    WriteBytes(dir / "dest", "old content");
    CliRun run = RunCli(dir, {"encrypt", "source", "dest"}, "pw\n");
    EXPECT_EQ(run.code, 7);
    EXPECT_NE(run.err.find("--force"), std::string::npos);
    EXPECT_EQ(ReadText(dir / "dest"), "old content");
    run = RunCli(dir, {"encrypt", "--force", "source", "dest"}, "pw\n");
    EXPECT_EQ(run.code, 0) << run.err;
    run = RunCli(dir, {"decrypt", "dest", "dest", "--force"}, "pw\n");  // onto itself
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadText(dir / "dest"), "new content");
}

// One row per exit code: the arguments, the input, and the message on standard error.
TEST(Cli, ExitCodes) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(5000, 7)), WriteOutcome::Written);
    ByteString damaged = ReadBytes(dir / "p.e");
    damaged[100] ^= 1;
    WriteBytes(dir / "damaged.e", damaged);
    std::filesystem::create_directory(dir / "folder");
    WriteBytes(dir / "empty-file", "");
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string err;  // a part of standard error
        rlim_t fileSizeLimit = 0;
    };
    const Case cases[] = {
        {{}, "", 1, "没有给出命令"},
        {{"shred", "a"}, "", 1, "未知的命令"},
        {{"encrypt", "plain"}, "pw\n", 1, "参数个数不对"},
        {{"encrypt", "plain", "out", "--password"}, "pw\n", 1, "未知的选项"},
        {{"encrypt", "plain", "out", "--password-file"}, "", 1, "须给出文件"},
        {{"encrypt", "missing", "out"}, "pw\n", 2, std::string(messages::SourceMissing)},
        {{"decrypt", "missing", "out"}, "pw\n", 2, std::string(messages::ProtectedOpenFailed)},
        {{"encrypt", "folder", "out"}, "pw\n", 3, std::string(messages::SourceNotRegular)},
        {{"decrypt", "plain", "out"}, "pw\n", 4, std::string(messages::NotProtected)},
        {{"verify", "p.e"}, "PW\n", 5, std::string(messages::WrongPassword)},
        {{"decrypt", "damaged.e", "out"}, "pw\n", 6, std::string(messages::Tampered)},
        {{"encrypt", "plain", "no-folder/out"}, "pw\n", 7, std::string(messages::EncryptedCreateFailed)},
        {{"decrypt", "p.e", "folder", "--force"}, "pw\n", 7, std::string(messages::DecryptedCreateFailed)},
        {{"decrypt", "p.e", "out"}, "pw\n", 8, std::string(messages::DecryptedWriteFailed), 1000},
        {{"encrypt", "plain", "out", "--password-file", "missing"}, "", 9, "密码文件"},
        {{"encrypt", "plain", "out", "--password-file", "empty-file"}, "", 9, "密码文件"},
        {{"encrypt", "plain", "out", "--password-file", "/dev/zero"}, "", 9, std::string(messages::PasswordTooLong)},
        {{"encrypt", "plain", "out"}, "", 9, "标准输入"},
        {{"encrypt", "plain", "out"}, "😀\n", 9, std::string(messages::PasswordNotEncodable)},
    };
    for (const Case& c : cases) {
        std::string line;
        for (const auto& arg : c.args) line += arg + " ";
        const CliRun run = RunCli(dir, c.args, c.input, c.fileSizeLimit);
        EXPECT_EQ(run.code, c.code) << line << "\n" << run.err;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << line << "\n" << run.err;
        EXPECT_EQ(run.out, "") << line;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << line;
    }
}

// How a first line becomes the password, the same from a password file and from standard input.
TEST(Cli, PasswordLines) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    const std::string mark = "\xef\xbb\xbf";
    const std::string longest(64 * 1024, 'a');
    struct Case {
        std::string name;
        std::string bytes;
        std::optional<std::string> password;  // nothing: refused with exit code 9
        std::string err;                      // a part of standard error when refused
    };
    const Case cases[] = {
        {"a carriage return ends the line too", "pw\r\nsecond\n", "pw", ""},
        {"no line end", "pw", "pw", ""},
        {"a UTF-8 mark is dropped", mark + "pw\r\n", "pw", ""},
        {"a UTF-8 mark before the empty password", mark + "\n", "", ""},
        {"the longest password", longest + "\r\n", longest, ""},
        {"the longest password after a mark", mark + longest, longest, ""},
        {"one byte too long", longest + "a\n", std::nullopt, std::string(messages::PasswordTooLong)},
        {"too long and no line end", longest + longest, std::nullopt, std::string(messages::PasswordTooLong)},
        {"UTF-16 little-endian", "\xff\xfep\0w\0\n\0"s, std::nullopt, std::string(messages::PasswordUtf16)},
        {"UTF-16 big-endian", "\xfe\xff\0p\0w\0\n"s, std::nullopt, std::string(messages::PasswordUtf16)},
        {"a mark alone is an empty input", mark, std::nullopt, "无法"},
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "pw", c.bytes);
        for (const bool fromFile : {true, false}) {
            std::vector<std::string> args{"encrypt", "plain", "p.e", "--force"};
            if (fromFile) args.insert(args.end(), {"--password-file", "pw"});
            const CliRun run = RunCli(dir, args, fromFile ? "" : c.bytes);
            const std::string where = c.name + (fromFile ? ", from a file" : ", from standard input");
            if (c.password) {
                EXPECT_EQ(run.code, 0) << where << "\n" << run.err;
                EXPECT_EQ(ReadProtectedFile(dir / "p.e", *c.password).check, RecordCheck::Passed) << where;
            } else {
                EXPECT_EQ(run.code, 9) << where;
                EXPECT_NE(run.err.find(c.err), std::string::npos) << where << "\n" << run.err;
            }
            std::filesystem::remove(dir / "p.e");
        }
    }
}

// The tool started on a terminal of its own (a pseudo-terminal), as from a shell; the test
// keeps the terminal's side too, so that it can read its settings after the tool ended.
struct TerminalRun {
    pid_t pid = -1;
    int master = -1;
    int terminal = -1;
    std::string shown;  // all the tool wrote so far

    TerminalRun(const TempDir& dir, std::vector<std::string> args, std::vector<std::string> under = {}) {
        if (openpty(&master, &terminal, nullptr, nullptr, nullptr) != 0) return;
        pid = fork();
        if (pid == 0) {
            setsid();
            ioctl(terminal, TIOCSCTTY, 0);
            dup2(terminal, 0);
            dup2(terminal, 1);
            dup2(terminal, 2);
            if (chdir(dir.path().c_str()) != 0) _exit(120);
            for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) std::signal(signal, SIG_DFL);
            sigset_t none;
            sigemptyset(&none);
            sigprocmask(SIG_SETMASK, &none, nullptr);  // nor blocks
            std::vector<char*> argv;
            for (auto& arg : under) argv.push_back(arg.data());
            argv.push_back(const_cast<char*>(JIAJIEMI_CLI));
            for (auto& arg : args) argv.push_back(arg.data());
            argv.push_back(nullptr);
            execvp(argv[0], argv.data());
            _exit(121);
        }
    }
    ~TerminalRun() {
        if (pid > 0 && waitpid(pid, nullptr, WNOHANG) == 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
        close(master);
        close(terminal);
    }

    // Reads what the tool shows until text appears; gives up only when the tool is silent
    // for long, so that a fault fails the test instead of hanging it.
    bool WaitFor(std::string_view text) {
        while (shown.find(text) == std::string::npos) {
            pollfd ready{master, POLLIN, 0};
            if (poll(&ready, 1, 30000) <= 0) return false;
            char bytes[4096];
            const ssize_t got = read(master, bytes, sizeof bytes);
            if (got <= 0) return false;
            shown.append(bytes, std::size_t(got));
        }
        return true;
    }
    void Type(std::string_view keys) { ASSERT_EQ(write(master, keys.data(), keys.size()), ssize_t(keys.size())); }
    bool Echoing() const {
        termios settings{};
        tcgetattr(terminal, &settings);
        return settings.c_lflag & ECHO;
    }
    int Wait() {
        int status = 0;
        waitpid(pid, &status, 0);
        pid = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
};

TEST(Cli, PromptOnTheTerminal) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    struct Case {
        std::string first, second;
        int code;
        std::string_view shown;  // a part of what the tool shows after the second entry
    };
    const Case cases[] = {
        {"密码\n", "密码\n", 0, messages::SucceededAfter},
        {"密码\n", "mima\n", 9, messages::PasswordsDiffer},
    };
    for (const Case& c : cases) {
        TerminalRun run(dir, {"encrypt", "plain", "p.e", "--force"});
        ASSERT_TRUE(run.WaitFor(messages::PasswordPrompt)) << run.shown;
        EXPECT_FALSE(run.Echoing());
        run.Type(c.first);
        ASSERT_TRUE(run.WaitFor(messages::PasswordPromptAgain)) << run.shown;
        run.Type(c.second);
        EXPECT_TRUE(run.WaitFor(c.shown)) << run.shown;
        EXPECT_EQ(run.Wait(), c.code) << c.second;
        EXPECT_TRUE(run.Echoing());
        EXPECT_EQ(run.shown.find("mima"), std::string::npos) << "a password was echoed";
    }
    EXPECT_EQ(ReadProtectedFile(dir / "p.e", "\xc3\xdc\xc2\xeb").check, RecordCheck::Passed);
}

// Ctrl-C at the prompt ends the tool as Ctrl-C does, and leaves the terminal echoing.
TEST(Cli, CtrlCAtThePromptGivesTheEchoBack) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    TerminalRun run(dir, {"encrypt", "plain", "p.e"});
    ASSERT_TRUE(run.WaitFor(messages::PasswordPrompt)) << run.shown;
    ASSERT_FALSE(run.Echoing());
    run.Type("\x03");
    EXPECT_EQ(run.Wait(), 128 + SIGINT);
    EXPECT_TRUE(run.Echoing());
    EXPECT_FALSE(std::filesystem::exists(dir / "p.e"));
}

// A success that cannot be written to standard output is not reported as one.
TEST(Cli, FullStandardOutput) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(5000, 7)), WriteOutcome::Written);
    struct Case {
        std::vector<std::string> args;
        std::string input;
        int code;
    };
    const Case cases[] = {
        {{"encrypt", "plain", "out"}, "pw\n", 10},
        {{"verify", "p.e"}, "pw\n", 10},
        {{"--help"}, "", 10},
        {{"--version"}, "", 10},
        {{"verify", "p.e"}, "PW\n", 5},  // an error goes to standard error: its code stands
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(dir, c.args, c.input, 0, "/dev/full");
        EXPECT_EQ(run.code, c.code) << c.args[0];
        EXPECT_EQ(run.err.find(messages::StandardOutputFailed) != std::string::npos, c.code == 10) << c.args[0];
    }
    // What the command did stays done.
    EXPECT_EQ(ReadProtectedFile(dir / "out", "pw").check, RecordCheck::Passed);
}

// After "--" every argument is an operand, even one that looks like an option.
TEST(Cli, DoubleDashEndsTheOptions) {
    TempDir dir;
    WriteBytes(dir / "--force", "content");
    CliRun run = RunCli(dir, {"encrypt", "--", "--force", "-x"}, "pw\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadProtectedFile(dir / "-x", "pw").check, RecordCheck::Passed);
    // --force before "--" is still the option, and replaces the file named "--force".
    run = RunCli(dir, {"decrypt", "--force", "--", "-x", "--force"}, "pw\n");
    EXPECT_EQ(run.code, 0) << run.err;
    EXPECT_EQ(ReadText(dir / "--force"), "content");
    // A second "--" is an operand: verify takes several names, and there is no file "--".
    run = RunCli(dir, {"verify", "--", "-x", "--"}, "pw\n");
    EXPECT_EQ(run.code, 11) << run.err;
    EXPECT_NE(run.out.find(std::string(messages::VerifiedBefore) + "-x"), std::string::npos) << run.out;
    EXPECT_NE(run.out.find("--" + std::string(messages::FailedSeparator)), std::string::npos) << run.out;
    run = RunCli(dir, {"decrypt", "--", "-x"}, "pw\n");
    EXPECT_EQ(run.code, 1);
    EXPECT_NE(run.err.find("参数个数不对"), std::string::npos) << run.err;
}


// A DEST that another process creates while the tool writes is left to it, unless --force
// was given: then it is replaced as one that was there from the start.
TEST(Cli, DestinationAppearingMeanwhile) {
    TempDir dir;
    MakeSparseFile(dir / "big", off_t(64) << 20);
    for (const bool force : {false, true}) {
        std::filesystem::remove(dir / "out");
        std::vector<std::string> args = {"encrypt", "big", "out"};
        if (force) args.push_back("--force");
        const pid_t pid = StartCli(dir, args, "pw\n");
        const bool running = WaitForTemporaryFile(dir, pid, "out", 0);
        const int fd = open((dir / "out").c_str(), O_WRONLY | O_CREAT | O_EXCL, 0644);
        const bool created = fd >= 0 && write(fd, "theirs", 6) == 6;
        if (fd >= 0) close(fd);
        const CliRun run = FinishCli(dir, pid);
        ASSERT_TRUE(running && created) << "the tool finished before DEST could be created";
        if (force) {
            EXPECT_EQ(run.code, 0) << run.err;
            EXPECT_EQ(ReadProtectedFile(dir / "out", "pw").check, RecordCheck::Passed);
        } else {
            EXPECT_EQ(run.code, 7);
            EXPECT_EQ(run.err, std::string(messages::EncryptedCreateFailed) + "\n");
            EXPECT_EQ(ReadText(dir / "out"), "theirs");
        }
        EXPECT_TRUE(dir.Leftovers().empty());
    }
}

// SIGINT, SIGTERM, SIGHUP and SIGQUIT (Ctrl-\) while a large file is written: the tool ends
// by the signal, as a shell sees it 130, 143, 129 and 131, and leaves no temporary file.
// Decrypt writes the content while it reads it, so what would be left is unchecked plaintext.
TEST(Cli, SignalsLeaveNothingBehind) {
    TempDir dir;
    MakeSparseFile(dir / "big", off_t(300) << 20);
    ASSERT_EQ(EncryptFile(dir / "big", dir / "big.e", "pw").written, WriteOutcome::Written);
    for (const std::string command : {"encrypt", "decrypt"}) {
        for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGQUIT}) {
            const pid_t pid = StartCli(dir, {command, command == "encrypt" ? "big" : "big.e", "out"}, "pw\n");
            const bool grown = WaitForTemporaryFile(dir, pid, "out", off_t(16) << 20);
            kill(pid, signal);
            int status = 0;
            FinishCli(dir, pid, &status);
            ASSERT_TRUE(grown) << command << ": finished before the signal";
            EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal) << command << " " << strsignal(signal);
            EXPECT_TRUE(dir.Leftovers().empty()) << command << " " << strsignal(signal);
            EXPECT_FALSE(std::filesystem::exists(dir / "out")) << command << " " << strsignal(signal);
        }
    }
}

// What the tool reports as written is on disk: in its own calls, traced, the new file is
// flushed before it takes DEST's name, and the folder after that and before the success
// message.
TEST(Cli, FlushedBeforeTheSuccessMessage) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    TempDir dir;
    WriteBytes(dir / "source", ByteString(100000, 'x'));
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(100000, 'x')), WriteOutcome::Written);
    const std::vector<std::string> strace = {"strace", "-qq", "-o", ".trace", "-e",
                                             "trace=openat,fsync,fdatasync,rename,renameat,renameat2,linkat,write"};
    for (const std::string command : {"encrypt", "decrypt"}) {
        std::filesystem::remove(dir / "out");
        const CliRun run = FinishCli(dir, StartCli(dir, {command, command == "encrypt" ? "source" : "p.e", "out"}, "pw\n", 0, ".stdout", strace));
        if (run.code != 0 && run.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace may not trace here";
        ASSERT_EQ(run.code, 0) << run.err;
        std::ifstream trace(dir / ".trace");
        std::vector<std::string> calls;
        for (std::string line; std::getline(trace, line);) calls.push_back(line);

        // The steps in order, each found after the one before: a call that starts with one of
        // the beginnings given and holds every part given.
        std::size_t at = 0;
        const auto find = [&](std::initializer_list<std::string> beginnings, std::initializer_list<std::string> parts) {
            for (; at < calls.size(); ++at) {
                const std::string& call = calls[at];
                bool begins = false, holds = true;
                for (const std::string& beginning : beginnings) begins = begins || call.rfind(beginning, 0) == 0;
                for (const std::string& part : parts) holds = holds && call.find(part) != std::string::npos;
                if (begins && holds) return true;
            }
            return false;
        };
        // Written into a nameless file, flushed, linked to DEST's name from its descriptor.
        ASSERT_TRUE(find({"openat("}, {"O_TMPFILE", "O_RDWR", "0600"})) << command;
        const std::string& created = calls[at];
        const std::string folder = created.substr(7, created.find(',') - 7);
        const std::string file = created.substr(created.rfind("= ") + 2);
        EXPECT_TRUE(find({"fsync(" + file + ")", "fdatasync(" + file + ")"}, {"= 0"})) << command << ": the file is flushed";
        EXPECT_TRUE(find({"linkat(AT_FDCWD, \"/proc/self/fd/" + file + "\", " + folder + ", \"out\""}, {"= 0"}))
            << command << ": then linked";
        EXPECT_TRUE(find({"fsync(" + folder + ")"}, {"= 0"})) << command << ": then the folder is flushed";
        EXPECT_TRUE(find({"write(1, "}, {})) << command << ": then the success message";
    }
}

// A flush that fails in the background, while the rest is still being written, fails the
// command as the last flush would: the system reports a lost write to one flush only.
TEST(Cli, AFailedFlushOnTheWayFailsTheWrite) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    TempDir dir;
    const ByteString content(std::size_t(80) << 20, 'x');  // flushed on the way more than once
    WriteBytes(dir / "source", content);
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", content), WriteOutcome::Written);
    const std::vector<std::string> strace = {"strace", "-f", "-qq", "-o", "/dev/null", "-e", "trace=fdatasync",
                                             "-e", "inject=fdatasync:error=EIO:when=1"};
    for (const std::string command : {"encrypt", "decrypt"}) {
        const CliRun run = FinishCli(dir, StartCli(dir, {command, command == "encrypt" ? "source" : "p.e", "out"},
                                                   "pw\n", 0, ".stdout", strace));
        if (run.code != 8 && run.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace may not trace here";
        EXPECT_EQ(run.code, 8) << command << ": " << run.err;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << command;
        EXPECT_TRUE(dir.Leftovers().empty()) << command;
    }
}

// Where there are no nameless files, the named temporary file is readable by its owner
// alone from its creation; and a new file still goes in place without replacing anything
// where the file system cannot rename without replacing (by a new link), or has no links
// either (over a placeholder of ours that takes the name first).
TEST(Cli, NamedTemporaryFiles) {
    TempDir dir;
    WriteBytes(dir / "source", "some content");
    const std::vector<std::string> args = {"encrypt", "source", "out"};
    const std::optional<std::string> named = WithoutNamelessFiles(dir, args, "pw\n");
    if (!named) GTEST_SKIP() << "needs strace, and a folder with nameless files to take them away";
    std::filesystem::remove(dir / "out");
    struct Case {
        const char* what;
        std::vector<std::string> faults;
        std::string way;  // a part of the trace that shows the way in
    };
    const Case cases[] = {
        {"a rename without replacing", {}, "renameat2("},
        {"no rename without replacing", {"-e", "inject=renameat2:error=EINVAL"}, "linkat("},
        {"no links either", {"-e", "inject=renameat2:error=EINVAL", "-e", "inject=linkat:error=EPERM"}, "renameat("},
    };
    for (const Case& c : cases) {
        std::vector<std::string> options = {"-e", "trace=openat,renameat,renameat2,linkat,unlink,unlinkat", "-e", *named};
        options.insert(options.end(), c.faults.begin(), c.faults.end());
        const std::optional<CliRun> run = RunTraced(dir, args, "pw\n", options);
        ASSERT_TRUE(run);
        ASSERT_EQ(run->code, 0) << c.what << "\n" << run->err;
        const std::string trace = ReadText(dir / ".trace");
        EXPECT_NE(trace.find(c.way), std::string::npos) << c.what;
        // Created O_EXCL and 0600, never wider and then narrowed.
        const auto created = trace.find(".out.jiajiemi-");
        ASSERT_NE(created, std::string::npos) << c.what;
        const std::string line = trace.substr(created, trace.find('\n', created) - created);
        EXPECT_NE(line.find("O_CREAT|O_EXCL"), std::string::npos) << line;
        EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
        const RecordReading reading = ReadProtectedFile(dir / "out", "pw");
        EXPECT_EQ(reading.check, RecordCheck::Passed) << c.what;
        EXPECT_EQ(reading.content, test::Bytes("some content")) << c.what;
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"out", "source"})) << c.what;
        // DEST there by then is left alone, with no links as with them.
        WriteBytes(dir / "out", "theirs");
        const std::optional<CliRun> again = RunTraced(dir, args, "pw\n", options);
        EXPECT_EQ(again->code, 7) << c.what;
        EXPECT_EQ(ReadText(dir / "out"), "theirs") << c.what;
        std::filesystem::remove(dir / "out");
    }
}

// A nameless file that is complete but cannot be linked to its name (no /proc in a chroot
// gives ENOENT, a refused link EPERM) is no failed write: its content goes to a named
// temporary file, created 0600, which takes the name; new, replacing and in place.
TEST(Cli, NamelessFileThatCannotBeLinked) {
    TempDir dir;
    WriteBytes(dir / "source", "some content");
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", test::Bytes("some content")), WriteOutcome::Written);
    if (!HaveStrace() || !RunTraced(dir, {"verify", "p.e"}, "pw\n", {"-e", "trace=none"})) GTEST_SKIP() << "needs strace";
    struct Case {
        std::vector<std::string> args;
        std::string input;
        std::string written;   // the file written
        std::string password;  // that it opens with
    };
    const Case cases[] = {
        {{"encrypt", "source", "out"}, "pw\n", "out", "pw"},
        {{"decrypt", "p.e", "out"}, "pw\n", "out", ""},
        {{"decrypt", "--force", "p.e", "source"}, "pw\n", "source", ""},
        {{"rekey", "p.e"}, "pw\nnew\n", "p.e", "new"},
    };
    for (const std::string error : {"ENOENT", "EPERM"}) {
        for (const Case& c : cases) {
            const std::string what = c.args[0] + " " + c.written + " " + error;
            std::filesystem::remove(dir / "out");
            ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", test::Bytes("some content")), WriteOutcome::Written);
            const std::optional<CliRun> run =
                RunTraced(dir, c.args, c.input, {"-e", "trace=openat,linkat", "-e", "inject=linkat:error=" + error});
            ASSERT_TRUE(run);
            EXPECT_EQ(run->code, 0) << what << "\n" << run->err;
            const std::string trace = ReadText(dir / ".trace");
            EXPECT_NE(trace.find("(INJECTED)"), std::string::npos) << what << ": no link was tried";
            // The named temporary file's creation (a link to such a name is tried first when replacing).
            std::string line;
            std::istringstream lines(trace);
            for (std::string call; line.empty() && std::getline(lines, call);)
                if (call.find("openat(") != std::string::npos && call.find("." + c.written + ".jiajiemi-") != std::string::npos)
                    line = call;
            ASSERT_FALSE(line.empty()) << what << "\n" << trace;
            EXPECT_NE(line.find("O_CREAT|O_EXCL"), std::string::npos) << line;
            EXPECT_NE(line.find(", 0600)"), std::string::npos) << line;
            if (c.password.empty()) {
                EXPECT_EQ(ReadText(dir / c.written), "some content") << what;
            } else {
                const RecordReading reading = ReadProtectedFile(dir / c.written, c.password);
                EXPECT_EQ(reading.check, RecordCheck::Passed) << what;
                EXPECT_EQ(reading.content, test::Bytes("some content")) << what;
            }
            EXPECT_TRUE(dir.Leftovers().empty()) << what;
        }
    }
}

// A folder whose flush fails is no success: the file is whole and in place, the message
// says it may not be on disk yet, and the exit code is its own.
TEST(Cli, FolderFlushFails) {
    if (!HaveStrace()) GTEST_SKIP() << "needs strace";
    TempDir dir;
    WriteBytes(dir / "source", "some content");
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", test::Bytes("some content")), WriteOutcome::Written);
    for (const std::string command : {"encrypt", "decrypt"}) {
        const std::vector<std::string> args = {command, command == "encrypt" ? "source" : "p.e", "out"};
        // The folder's flush is the last one.
        const std::optional<CliRun> plain = RunTraced(dir, args, "pw\n", {"-e", "trace=fsync"});
        if (!plain) GTEST_SKIP() << "strace may not trace here";
        ASSERT_EQ(plain->code, 0) << plain->err;
        const int last = LastCallNumber(dir, "fsync");
        ASSERT_GT(last, 0);
        std::filesystem::remove(dir / "out");
        const std::optional<CliRun> run =
            RunTraced(dir, args, "pw\n", {"-e", "trace=fsync", "-e", "inject=fsync:error=EIO:when=" + std::to_string(last)});
        ASSERT_TRUE(run);
        EXPECT_EQ(run->code, 12) << command << "\n" << run->err;
        const std::string before(command == "encrypt" ? messages::EncryptedBefore : messages::DecryptedBefore);
        EXPECT_EQ(run->err, before + (dir / "out") + std::string(messages::NotFlushedAfter) + "\n") << command;
        EXPECT_EQ(run->out, "") << command;
        EXPECT_EQ(ReadProtectedFile(command == "encrypt" ? dir / "out" : dir / "p.e", "pw").check, RecordCheck::Passed);
        EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"out", "p.e", "source"})) << command;
        std::filesystem::remove(dir / "out");
    }
}

// A folder that may be written but not read (0333) cannot be opened to be flushed; the
// file system it is on is flushed from the new file instead, before the success message.
TEST(Cli, UnreadableFolderIsFlushedToo) {
    if (!HaveStrace()) GTEST_SKIP() << "needs strace";
    if (geteuid() != 0) GTEST_SKIP() << "needs root, to be a user whom the folder's mode binds";
    TempDir dir;
    WriteBytes(dir / "source", "some content");
    std::filesystem::permissions(dir.path(), std::filesystem::perms::all);
    std::filesystem::create_directory(dir / "locked");
    ASSERT_EQ(chown((dir / "locked").c_str(), 65534, 65534), 0);
    ASSERT_EQ(chmod((dir / "locked").c_str(), 0333), 0);
    const std::vector<std::string> options = {"-u", "nobody", "-e", "trace=fsync,syncfs,linkat,renameat2,write"};
    const std::optional<CliRun> run = RunTraced(dir, {"encrypt", "source", "locked/out"}, "pw\n", options);
    if (!run) GTEST_SKIP() << "strace may not trace here";
    ASSERT_EQ(run->code, 0) << run->err;
    const std::string trace = ReadText(dir / ".trace");
    const auto placed = trace.find("\"out\"");
    const auto flushed = trace.find("syncfs(");
    const auto told = trace.find("write(1, ");
    ASSERT_NE(placed, std::string::npos) << trace;
    EXPECT_NE(flushed, std::string::npos) << trace;
    EXPECT_LT(placed, flushed) << trace;
    EXPECT_LT(flushed, told) << trace;
    EXPECT_NE(trace.substr(flushed, trace.find('\n', flushed) - flushed).find("= 0"), std::string::npos) << trace;
    chmod((dir / "locked").c_str(), 0755);
    EXPECT_EQ(ReadProtectedFile(dir / "locked/out", "pw").check, RecordCheck::Passed);
}

// kill -9 in the middle of a large encrypt and a large decrypt, onto a new DEST and onto an
// existing one: nothing is left in the folder, for the content went into a nameless file.
TEST(Cli, KillNineLeavesNothing) {
    TempDir dir;
    MakeSparseFile(dir / "big", off_t(300) << 20);
    ASSERT_EQ(EncryptFile(dir / "big", dir / "big.e", "pw").written, WriteOutcome::Written);
    for (const std::string command : {"encrypt", "decrypt"}) {
        for (const bool existing : {false, true}) {
            if (existing) WriteBytes(dir / "out", "the old one");
            std::vector<std::string> args = {command, command == "encrypt" ? "big" : "big.e", "out", "--force"};
            const pid_t pid = StartCli(dir, args, "pw\n");
            const bool grown = WaitForTemporaryFile(dir, pid, "out", off_t(16) << 20);
            kill(pid, SIGKILL);
            FinishCli(dir, pid);
            ASSERT_TRUE(grown) << command << ": finished before the kill";
            std::vector<std::string> expected = {"big", "big.e"};
            if (existing) expected.push_back("out");
            EXPECT_EQ(FolderNames(dir), expected) << command << (existing ? " over DEST" : "");
            if (existing) { EXPECT_EQ(ReadText(dir / "out"), "the old one"); }
            std::filesystem::remove(dir / "out");
        }
    }
}

// DEST names of 240, 250 and 255 bytes, new and replaced, with and without nameless files.
TEST(Cli, LongNames) {
    TempDir dir;
    WriteBytes(dir / "source", "some content");
    // Each command makes its nameless file at its own call: each is probed on its own.
    const std::optional<std::string> encryptNamed = WithoutNamelessFiles(dir, {"encrypt", "source", "probe"}, "pw\n");
    const std::optional<std::string> decryptNamed =
        WithoutNamelessFiles(dir, {"decrypt", "probe", "probe", "--force"}, "pw\n");
    std::filesystem::remove(dir / "probe");
    const bool named = encryptNamed && decryptNamed;
    for (const std::size_t length : {240u, 250u, 255u}) {
        std::string name;
        while (name.size() + 3 <= length) name += "密";
        name.append(length - name.size(), 'x');
        for (const bool nameless : {true, false}) {
            if (!nameless && !named) continue;
            const auto run = [&](std::vector<std::string> args) {
                if (nameless) return RunCli(dir, args, "pw\n");
                // The first nameless file made to fail is the one of this command, as in the probe.
                const std::string& inject = args[0] == "encrypt" ? *encryptNamed : *decryptNamed;
                return *RunTraced(dir, args, "pw\n", {"-e", "trace=openat", "-e", inject});
            };
            CliRun result = run({"encrypt", "source", name});
            EXPECT_EQ(result.code, 0) << length << " " << nameless << "\n" << result.err;
            result = run({"decrypt", name, name, "--force"});
            EXPECT_EQ(result.code, 0) << length << " " << nameless << "\n" << result.err;
            EXPECT_EQ(ReadText(dir / name), "some content") << length << " " << nameless;
            EXPECT_EQ(FolderNames(dir), (std::vector<std::string>{"source", name})) << length;
            std::filesystem::remove(dir / name);
        }
    }
}

// An ending signal while a worker thread (the tool on a terminal) gives the new file its
// temporary name, held there by strace: the signal's handler, on the other thread, waits
// for the name to be entered in its table and removes it.
TEST(Cli, SignalWhileTheTemporaryFileIsNamed) {
    if (!HaveStrace()) GTEST_SKIP() << "needs strace";
    TempDir dir;
    WriteBytes(dir / "source", ByteString(1 << 20, 'x'));
    WriteBytes(dir / "pw", "pw\n");
    WriteBytes(dir / "out", "the old one");
    TerminalRun run(dir, {"encrypt", "source", "out", "--force", "--password-file", "pw"},
                    {"strace", "-f", "-qq", "-I", "1", "-o", "/dev/null", "-e", "trace=linkat", "-e", "inject=linkat:delay_exit=1000000"});
    // The tool is strace's child.
    pid_t tool = 0;
    for (int tries = 0; tries < 10000 && tool == 0; ++tries) {
        std::error_code ended;  // a process that ends while the list is read
        for (const auto& entry : std::filesystem::directory_iterator("/proc", ended)) {
            std::ifstream status(entry.path() / "status");
            std::string line, name;
            pid_t parent = 0;
            while (std::getline(status, line)) {
                if (line.rfind("Name:", 0) == 0) name = line.substr(line.find_first_not_of(" \t", 5));
                if (line.rfind("PPid:", 0) == 0) parent = pid_t(std::atol(line.c_str() + 5));
            }
            if (parent == run.pid && name == "jiajiemi-cli") tool = pid_t(std::atol(entry.path().filename().c_str()));
        }
        if (tool == 0) usleep(1000);
    }
    ASSERT_NE(tool, 0);
    bool named = false;
    for (int tries = 0; tries < 20000 && !named; ++tries) {
        named = !dir.Leftovers().empty();
        if (!named) usleep(500);
    }
    kill(tool, SIGTERM);
    const int code = run.Wait();
    ASSERT_TRUE(named) << "no temporary name was seen";
    EXPECT_EQ(code, 128 + SIGTERM) << run.shown;
    EXPECT_TRUE(dir.Leftovers().empty());
    EXPECT_EQ(ReadText(dir / "out"), "the old one");
}

// A read error anywhere in a protected file, in its header or its content, says the file
// cannot be read, never that it is not protected, has another password or was altered.
// A clean run, traced, tells which of the tool's reads are the file's; each of them is
// then made to fail in turn.
TEST(Cli, AReadErrorAnywhereInTheFileIsUnreadable) {
    if (std::system("strace -V >/dev/null 2>&1") != 0) GTEST_SKIP() << "needs strace";
    TempDir dir;
    ByteString content((std::size_t(5) << 20) / 2);  // two whole pieces of the reading and a part
    for (std::size_t k = 0; k < content.size(); ++k) content[k] = std::uint8_t(k * 7 + k / 4096);
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", content), WriteOutcome::Written);

    for (const std::string command : {"verify", "decrypt"}) {
        std::vector<std::string> args = {command, "p.e"};
        if (command == "decrypt") args.push_back("out");
        const std::vector<std::string> traced = {"strace", "-qq", "-o", ".trace", "-e", "trace=openat,read"};
        const CliRun clean = FinishCli(dir, StartCli(dir, args, "pw\n", 0, ".stdout", traced));
        if (clean.code != 0 && clean.err.find("ptrace") != std::string::npos) GTEST_SKIP() << "strace may not trace here";
        ASSERT_EQ(clean.code, 0) << clean.err;
        std::filesystem::remove(dir / "out");

        // The numbers, counted from 1 among all of the tool's reads, of those of the file.
        std::vector<int> fileReads;
        std::ifstream trace(dir / ".trace");
        std::string descriptor;
        int reads = 0;
        for (std::string line; std::getline(trace, line);) {
            if (line.rfind("openat(", 0) == 0 && line.find("\"p.e\"") != std::string::npos)
                descriptor = line.substr(line.rfind("= ") + 2);
            if (line.rfind("read(", 0) != 0) continue;
            ++reads;
            if (!descriptor.empty() && line.rfind("read(" + descriptor + ",", 0) == 0) fileReads.push_back(reads);
        }
        // The header at least, and each piece of the content.
        ASSERT_GE(fileReads.size(), 4u) << command;

        for (const int n : fileReads) {
            const std::vector<std::string> failing = {"strace", "-qq", "-o", "/dev/null", "-e", "trace=read",
                                                      "-e", "inject=read:error=EIO:when=" + std::to_string(n)};
            const CliRun run = FinishCli(dir, StartCli(dir, args, "pw\n", 0, ".stdout", failing));
            EXPECT_EQ(run.code, 3) << command << ", read " << n << ": " << run.err;
            EXPECT_EQ(run.err, std::string(messages::ProtectedUnreadable) + "\n") << command << ", read " << n;
            EXPECT_FALSE(std::filesystem::exists(dir / "out")) << command << ", read " << n;
            EXPECT_TRUE(dir.Leftovers().empty()) << command << ", read " << n;
        }
    }
}

TEST(Cli, HelpAndVersion) {
    TempDir dir;
    CliRun run = RunCli(dir, {"--help"}, "");
    EXPECT_EQ(run.code, 0);
    EXPECT_NE(run.out.find("jiajiemi-cli encrypt 源文件 目标"), std::string::npos);
    EXPECT_NE(run.out.find("\n退出状态：\n"), std::string::npos);
    // The largest source that exit code 3 names is the record's own limit.
    static_assert(ContentLimit == 2'147'483'575);
    EXPECT_NE(run.out.find("2,147,483,575\n      字节"), std::string::npos) << run.out;
    // The tool speaks Chinese, as its results do: every line of prose in the help, and
    // every usage error, whatever found it (the tool itself or the option parser).
    std::istringstream lines(run.out);
    for (std::string line; std::getline(lines, line);) {
        const bool prose = line.find_first_of("abcdefghijklmnopqrstuvwxyz") != std::string::npos &&
                           line.rfind("  ", 0) != 0 && line.find(' ') != std::string::npos;
        EXPECT_FALSE(prose && line.find("\xe3") == std::string::npos && line.find("\xe4") == std::string::npos &&
                     line.find("\xe5") == std::string::npos && line.find("\xe6") == std::string::npos &&
                     line.find("\xe7") == std::string::npos && line.find("\xe8") == std::string::npos &&
                     line.find("\xe9") == std::string::npos && line.find("\xef") == std::string::npos)
            << "a line of the help in English: " << line;
    }
    const std::vector<std::vector<std::string>> mistakes = {
        {"--bogus"}, {"encrypt", "a", "b", "--force=maybe"}, {"encrypt", "--jobs", "x", "--in-place", "a"},
        {"encrypt", "--in-place", "--out-dir", "o", "a"}, {"verify"}, {"shred"}, {}, {"rekey", "--in-place", "a"},
    };
    for (const std::vector<std::string>& args : mistakes) {
        run = RunCli(dir, args, "");
        EXPECT_EQ(run.code, 1) << testing::PrintToString(args);
        EXPECT_EQ(run.out, "") << testing::PrintToString(args);
        const std::size_t hint = run.err.find("\n请用“jiajiemi-cli --help”查看用法。\n");
        EXPECT_EQ(run.err.rfind("jiajiemi-cli：", 0), 0u) << run.err;
        ASSERT_NE(hint, std::string::npos) << run.err;
        const std::string problem = run.err.substr(0, hint);
        EXPECT_TRUE(problem.find("\xe4") != std::string::npos || problem.find("\xe5") != std::string::npos ||
                    problem.find("\xe6") != std::string::npos || problem.find("\xe7") != std::string::npos ||
                    problem.find("\xe8") != std::string::npos || problem.find("\xe9") != std::string::npos)
            << "not in Chinese: " << problem;
    }
    run = RunCli(dir, {"--version"}, "");
    EXPECT_EQ(run.code, 0);
    EXPECT_EQ(run.out.rfind("jiajiemi-cli ", 0), 0u);
}

// rekey: each password source, each refusal with its message and exit code, the file's
// bytes as they were after every refusal, and a result byte for byte that of encrypt.
TEST(Cli, Rekey) {
    TempDir dir;
    WriteBytes(dir / "plain", "the content\n");
    WriteBytes(dir / "old.txt", "old\n");
    WriteBytes(dir / "new.txt", "new\n");
    ASSERT_EQ(RunCli(dir, {"encrypt", "plain", "record", "--password-file", "old.txt"}, "").code, 0);
    ASSERT_EQ(RunCli(dir, {"encrypt", "plain", "direct", "--password-file", "new.txt"}, "").code, 0);
    const ByteString record = ReadBytes(dir / "record");
    const std::string success = std::string(messages::RekeyedBefore) + "p.e" + std::string(messages::RekeyedAfter) + "\n";
    struct Case {
        const char* what;
        std::vector<std::string> args;
        std::string input;
        int code;
        std::string out;
        std::string_view err;  // a part of standard error
    };
    const std::vector<Case> cases = {
        {"two lines of standard input", {"rekey", "p.e"}, "old\nnew\n", 0, success, ""},
        {"two password files", {"rekey", "p.e", "--password-file", "old.txt", "--new-password-file", "new.txt"}, "", 0,
         success, ""},
        {"the new password from a file", {"rekey", "--new-password-file=new.txt", "p.e"}, "old\n", 0, success, ""},
        {"wrong current password", {"rekey", "p.e"}, "olt\nnew\n", 5, "", messages::WrongPassword},
        {"no new password", {"rekey", "p.e"}, "old\n", 9, "", messages::StandardInputUnreadable},
        {"new password not encodable", {"rekey", "p.e"}, "old\n\xf0\x9f\x94\x91\n", 9, "",
         messages::PasswordNotEncodable},
        {"another file's password", {"rekey", "p.e", "--new-password-file", "missing.txt"}, "old\n", 9, "",
         messages::PasswordFileUnreadableBefore},
        {"with --in-place", {"rekey", "--in-place", "p.e"}, "old\nnew\n", 1, "", "rekey"},
        {"--new-password-file elsewhere", {"verify", "p.e", "--new-password-file", "new.txt"}, "old\n", 1, "",
         "--new-password-file"},
    };
    for (const Case& c : cases) {
        WriteBytes(dir / "p.e", record);
        const CliRun run = RunCli(dir, c.args, c.input);
        EXPECT_EQ(run.code, c.code) << c.what << ": " << run.err;
        EXPECT_EQ(run.out, c.out) << c.what;
        EXPECT_NE(run.err.find(c.err), std::string::npos) << c.what << ": " << run.err;
        if (c.code == 0) {
            EXPECT_TRUE(ReadBytes(dir / "p.e") == ReadBytes(dir / "direct")) << c.what;
        } else {
            EXPECT_TRUE(ReadBytes(dir / "p.e") == record) << c.what;
        }
    }
    struct Refused {
        const char* what;
        ByteString file;
        int code;
        std::string_view err;
    };
    ByteString altered = record;
    altered.back() ^= 1;
    const Refused refusals[] = {
        {"not protected", ReadBytes(dir / "plain"), 4, messages::NotProtected},
        {"altered", altered, 6, messages::Tampered},
    };
    for (const Refused& c : refusals) {
        WriteBytes(dir / "p.e", c.file);
        const CliRun run = RunCli(dir, {"rekey", "p.e"}, "old\nnew\n");
        EXPECT_EQ(run.code, c.code) << c.what;
        EXPECT_EQ(run.err, std::string(c.err) + "\n") << c.what;
        EXPECT_TRUE(ReadBytes(dir / "p.e") == c.file) << c.what;
    }
    const CliRun missing = RunCli(dir, {"rekey", "nothing.e"}, "old\nnew\n");
    EXPECT_EQ(missing.code, 2);
    EXPECT_EQ(missing.err, std::string(messages::ProtectedOpenFailed) + "\n");
    EXPECT_TRUE(dir.Leftovers().empty());
}

// On the terminal rekey asks for the current password once and the new one twice.
TEST(Cli, RekeyPromptsOnTheTerminal) {
    TempDir dir;
    WriteBytes(dir / "plain", "just text");
    WriteBytes(dir / "old.txt", "old\n");
    ASSERT_EQ(RunCli(dir, {"encrypt", "plain", "p.e", "--password-file", "old.txt"}, "").code, 0);
    const ByteString record = ReadBytes(dir / "p.e");
    for (const std::string again : {"mima\n", "密码\n"}) {
        TerminalRun run(dir, {"rekey", "p.e"});
        ASSERT_TRUE(run.WaitFor(messages::OldPasswordPrompt)) << run.shown;
        EXPECT_FALSE(run.Echoing());
        run.Type("old\n");
        ASSERT_TRUE(run.WaitFor(messages::NewPasswordPrompt)) << run.shown;
        run.Type("密码\n");
        ASSERT_TRUE(run.WaitFor(messages::NewPasswordPromptAgain)) << run.shown;
        run.Type(again);
        const bool same = again == "密码\n";
        EXPECT_TRUE(run.WaitFor(same ? messages::RekeyedAfter : messages::PasswordsDiffer)) << run.shown;
        EXPECT_EQ(run.Wait(), same ? 0 : 9);
        EXPECT_EQ(run.shown.find("mima"), std::string::npos) << "a password was echoed";
        if (!same) {
            EXPECT_TRUE(ReadBytes(dir / "p.e") == record);
        }
    }
    EXPECT_EQ(ReadProtectedFile(dir / "p.e", "\xc3\xdc\xc2\xeb").check, RecordCheck::Passed);
}

// Killed while it writes the new file, rekey leaves the old one whole; Ctrl-C leaves
// nothing beside it either.
TEST(Cli, RekeyInterruptedLeavesTheOldFile) {
    TempDir dir;
    const ByteString content(32u << 20, 0x5a);
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "old", content), WriteOutcome::Written);
    const ByteString record = ReadBytes(dir / "p.e");
    for (const int signal : {SIGKILL, SIGINT}) {
        const pid_t pid = StartCli(dir, {"rekey", "p.e"}, "old\nnew\n");
        if (!WaitForTemporaryFile(dir, pid, "p.e", 1 << 20)) {
            FinishCli(dir, pid);
            GTEST_SKIP() << "the tool ended before it could be stopped";
        }
        kill(pid, signal);
        const CliRun run = FinishCli(dir, pid);
        EXPECT_EQ(run.code, 128 + signal);
        EXPECT_TRUE(ReadBytes(dir / "p.e") == record) << strsignal(signal);
        EXPECT_EQ(ReadProtectedFile(dir / "p.e", "old").check, RecordCheck::Passed);
        if (signal == SIGINT) {
            EXPECT_TRUE(dir.Leftovers().empty());
        }
        for (const std::string& name : dir.Leftovers()) std::filesystem::remove(dir / name);
    }
}

// Several files: one line each, the summary, and exit code 11 when one failed.
TEST(Cli, RekeyManyFiles) {
    TempDir dir;
    std::filesystem::create_directories(dir / "d/sub");
    WriteBytes(dir / "d/plain.txt", "not protected");
    ASSERT_EQ(WriteProtectedFile(dir / "d/a.e", "old", ByteString(10, 1)), WriteOutcome::Written);
    ASSERT_EQ(WriteProtectedFile(dir / "d/sub/b.e", "old", ByteString(20, 2)), WriteOutcome::Written);
    ASSERT_EQ(WriteProtectedFile(dir / "d/sub/c.e", "other", ByteString(30, 3)), WriteOutcome::Written);
    const CliRun run = RunCli(dir, {"rekey", "-r", "--jobs", "2", "d"}, "old\nnew\n");
    EXPECT_EQ(run.code, 11) << run.err;
    EXPECT_NE(run.out.find(std::string(messages::RekeyedBefore) + "d/a.e" + std::string(messages::RekeyedAfter)),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find("d/sub/c.e" + std::string(messages::FailedSeparator) + std::string(messages::WrongPassword)),
              std::string::npos) << run.out;
    EXPECT_NE(run.out.find(std::string(messages::SummaryDone) + "2"), std::string::npos) << run.out;
    EXPECT_EQ(ReadProtectedFile(dir / "d/a.e", "new").check, RecordCheck::Passed);
    EXPECT_EQ(ReadProtectedFile(dir / "d/sub/b.e", "new").check, RecordCheck::Passed);
    EXPECT_EQ(ReadProtectedFile(dir / "d/sub/c.e", "other").check, RecordCheck::Passed);
    EXPECT_EQ(ReadBytes(dir / "d/plain.txt"), test::Bytes("not protected"));
}

// Ctrl-C in a run over many files leaves each file with its old password or its new one,
// whole either way, nothing beside them, and every file reported done has the new one; the
// same command again skips those and does the rest.
TEST(Cli, RekeyManyFilesInterrupted) {
    TempDir dir;
    constexpr int Files = 24;
    std::filesystem::create_directories(dir / "d");
    const auto contentOf = [](int k) { return ByteString(std::size_t(2) << 20, std::uint8_t(k)); };
    for (int k = 0; k < Files; ++k)
        ASSERT_EQ(WriteProtectedFile(dir / ("d/" + std::to_string(k)), "old", contentOf(k)), WriteOutcome::Written);
    const pid_t pid = StartCli(dir, {"rekey", "-r", "--jobs", "2", "d"}, "old\nnew\n");
    bool partWay = false;
    for (;;) {
        const std::string out = ReadText(dir / ".stdout");
        if (std::count(out.begin(), out.end(), '\n') >= 2) {
            partWay = true;
            break;
        }
        if (waitpid(pid, nullptr, WNOHANG) != 0) break;
        usleep(2000);
    }
    kill(pid, SIGINT);
    const CliRun run = FinishCli(dir, pid);
    ASSERT_TRUE(partWay) << "the run finished before it was stopped";
    EXPECT_EQ(run.code, 128 + SIGINT);
    std::size_t renewed = 0;
    for (int k = 0; k < Files; ++k) {
        const std::string name = "d/" + std::to_string(k);
        const bool reported = run.out.find(std::string(messages::RekeyedBefore) + name + std::string(messages::RekeyedAfter)) !=
                              std::string::npos;
        RecordReading reading = ReadProtectedFile(dir / name, "new");
        if (reading.check == RecordCheck::Passed) {
            ++renewed;
        } else {
            EXPECT_FALSE(reported) << name << " reported done, but it has its old password";
            reading = ReadProtectedFile(dir / name, "old");
        }
        EXPECT_EQ(reading.check, RecordCheck::Passed) << name;
        EXPECT_TRUE(reading.content == contentOf(k)) << name;
    }
    EXPECT_GE(renewed, 2u);
    EXPECT_TRUE(dir.Leftovers().empty());
    for (const auto& entry : std::filesystem::directory_iterator(dir / "d"))
        EXPECT_EQ(entry.path().filename().string().find(".jiajiemi-"), std::string::npos) << entry.path();

    // The same command again carries on: what was done is skipped, the rest is done.
    const CliRun again = RunCli(dir, {"rekey", "-r", "--jobs", "2", "d"}, "old\nnew\n");
    EXPECT_EQ(again.code, 0) << again.out;
    const std::string skipped = std::string(messages::SkippedNewPasswordAfter) + "\n";
    std::size_t skips = 0;
    for (std::size_t at = 0; (at = again.out.find(skipped, at)) != std::string::npos; at += skipped.size()) ++skips;
    EXPECT_EQ(skips, renewed) << again.out;
    for (int k = 0; k < Files; ++k) {
        const RecordReading reading = ReadProtectedFile(dir / ("d/" + std::to_string(k)), "new");
        EXPECT_EQ(reading.check, RecordCheck::Passed) << k;
        EXPECT_TRUE(reading.content == contentOf(k)) << k;
    }
}

// One file: the file a password is read from is never the one written, under any of its
// names, whatever --force says; the refusal comes before anything is read or written.
TEST(Cli, OneFileNeverWritesThePasswordFile) {
    const std::string destination(messages::DestinationExistsBefore), file(messages::PasswordFileTargetBefore);
    const std::string after(messages::PasswordFileTargetAfter);
    struct Case {
        std::vector<std::string> args;
        std::string err;  // all of standard error
    };
    const Case cases[] = {
        {{"encrypt", "doc", "pf/.key", "--password-file", "pf/.key", "--force"}, destination + "pf/.key" + after},
        {{"encrypt", "doc", "./pf//.key", "--password-file", "pf/.key", "--force"}, destination + "./pf//.key" + after},
        {{"decrypt", "p.e", "hard", "--password-file", "pf/.key", "--force"}, destination + "hard" + after},
        {{"decrypt", "p.e", "link", "--password-file", "./pf/.key", "--force"}, destination + "link" + after},
        // The password from standard input, a file.
        {{"encrypt", "doc", ".stdin", "--force"}, destination + ".stdin" + after},
        {{"rekey", "./pf/.key", "--password-file", "pf/.key", "--new-password-file", "new.txt"}, file + "./pf/.key" + after},
        {{"rekey", "new-link", "--password-file", "pf/.key", "--new-password-file", "new.txt"}, file + "new-link" + after},
    };
    for (const Case& c : cases) {
        TempDir dir;
        std::filesystem::create_directories(dir / "pf");
        WriteBytes(dir / "pf/.key", "k3y\n");
        WriteBytes(dir / "new.txt", "new\n");
        WriteBytes(dir / "doc", "document");
        ASSERT_EQ(WriteProtectedFile(dir / "p.e", "k3y", test::Bytes("content")), WriteOutcome::Written);
        ASSERT_EQ(link((dir / "pf/.key").c_str(), (dir / "hard").c_str()), 0);
        ASSERT_EQ(symlink("pf/.key", (dir / "link").c_str()), 0);
        ASSERT_EQ(symlink("new.txt", (dir / "new-link").c_str()), 0);
        const std::string label = c.args[0] + " " + c.args[1] + " " + c.args[2];
        const CliRun run = RunCli(dir, c.args, "k3y\nk3y\n");
        EXPECT_EQ(run.code, 7) << label << ": " << run.err;
        EXPECT_EQ(run.err, c.err + "\n") << label;
        EXPECT_EQ(run.out, "") << label;
        EXPECT_EQ(ReadText(dir / "pf/.key"), "k3y\n") << label;
        EXPECT_EQ(ReadText(dir / "new.txt"), "new\n") << label;
        EXPECT_EQ(ReadText(dir / ".stdin"), "k3y\nk3y\n") << label;
        EXPECT_TRUE(dir.Leftovers().empty()) << label;
    }
}

// One file: the names in its lines are shown with their control characters escaped, as a
// run of many files shows them, so that a name cannot move the cursor or forge a line.
TEST(Cli, OneFileShowsNamesEscaped) {
    const std::string evil = "evil\r\x1b[2K";
    const std::string shown = "evil\\r\\x1b[2K";
    struct Case {
        std::vector<std::string> args;
        int code;
        bool toOut;          // the line on standard output, else standard error
        std::string before;  // the line, up to the name shown
        std::string after;
    };
    const Case cases[] = {
        {{"encrypt", "doc", evil + "new", "--password-file", "pw"}, 0, true, std::string(messages::EncryptedBefore),
         shown + "new" + std::string(messages::SucceededAfter)},
        {{"decrypt", "p.e", evil + "there", "--password-file", "pw"}, 7, false,
         std::string(messages::DestinationExistsBefore), shown + "there" + std::string(messages::DestinationExistsAfter)},
        {{"verify", evil + "p.e", "--password-file", "pw"}, 0, true, std::string(messages::VerifiedBefore),
         shown + "p.e" + std::string(messages::VerifiedAfter)},
        {{"rekey", evil + "p.e", "--password-file", "pw", "--new-password-file", "new"}, 0, true,
         std::string(messages::RekeyedBefore), shown + "p.e" + std::string(messages::RekeyedAfter)},
        {{"verify", "p.e", "--password-file", evil + "missing"}, 9, false,
         std::string(messages::PasswordFileUnreadableBefore), shown + "missing" + std::string(messages::PasswordFileUnreadableAfter)},
    };
    for (const Case& c : cases) {
        TempDir dir;
        WriteBytes(dir / "pw", "pw\n");
        WriteBytes(dir / "new", "new\n");
        WriteBytes(dir / "doc", "document");
        WriteBytes(dir / (evil + "there"), "already there");
        ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", test::Bytes("content")), WriteOutcome::Written);
        ASSERT_EQ(WriteProtectedFile(dir / (evil + "p.e"), "pw", test::Bytes("content")), WriteOutcome::Written);
        const std::string label = c.args[0] + " " + c.args[1];
        const CliRun run = RunCli(dir, c.args, "");
        EXPECT_EQ(run.code, c.code) << label << ": " << run.err;
        const std::string& line = c.toOut ? run.out : run.err;
        EXPECT_TRUE(line.starts_with(c.before)) << label << ": " << line;
        EXPECT_TRUE(line.ends_with(c.after + "\n")) << label << ": " << line;
        for (const std::string* text : {&run.out, &run.err})
            EXPECT_EQ(std::count_if(text->begin(), text->end(), [](char k) { return k != '\n' && std::iscntrl(static_cast<unsigned char>(k)); }),
                      0) << label << ": " << *text;
    }
}

}  // namespace
}  // namespace jiajiemi
