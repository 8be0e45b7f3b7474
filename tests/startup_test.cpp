// SPDX-License-Identifier: MIT
// Start-up of the window program: its command line with the names of a --files-from list,
// the starting file and the run directory, and a clear failure when no display can be
// reached.
#include "app/command_line.h"
#include "app/run_directory.h"
#include "version.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>
#include <sys/wait.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

// An empty starting file leaves the run directory at the start folder; otherwise it is the folder
// that holds the file, so a file at the root, "/x.txt", gives "/" and not an empty string.
TEST(StartupTest, RunDirectoryIsWhereTheUserIs) {
    struct Case {
        std::string startingFile;
        std::string startFolder;
        std::string directory;
    };
    const Case cases[] = {
        {"", "/home/u", "/home/u"},
        {"/tmp/报告.txt", "/home/u", "/tmp"},
        {"/home/a b/加解密/x.e", "/", "/home/a b/加解密"},
        {"/x.txt", "/home/u", "/"},
    };
    // The starting file is streamed with each failure so that a failing case can be told apart
    // from the others.
    for (const Case& c : cases) EXPECT_EQ(RunDirectory(c.startingFile, c.startFolder), c.directory) << c.startingFile;
}

// Only a single, non-empty argument names a starting file. A relative one is joined to the start
// folder without a doubled slash ("a/b.e" under "/" gives "/a/b.e"), and two arguments give no
// starting file at all.
TEST(StartupTest, StartingFileName) {
    struct Case {
        std::vector<std::string> arguments;
        std::string startFolder;
        std::string file;
    };
    const Case cases[] = {
        {{}, "/home/u", ""},
        {{"/tmp/报告.txt"}, "/home/u", "/tmp/报告.txt"},
        {{"报告.txt"}, "/home/u", "/home/u/报告.txt"},
        {{"a/b.e"}, "/", "/a/b.e"},
        {{"a.txt", "b.txt"}, "/home/u", ""},
        {{""}, "/home/u", ""},
    };
    for (const Case& c : cases) EXPECT_EQ(StartingFileName(c.arguments, c.startFolder), c.file);
}

// Empty names are dropped before the count is taken: {"a.txt", ""} leaves one name and so no
// batch, while {"", "a.txt", "b/c.txt"} leaves two. A single name is a batch only when it is a
// folder. Relative names are joined to "/home/u", and absolute ones stay as given.
TEST(StartupTest, BatchNames) {
    // The folder case needs a directory that is really on disk, which a plain string would not
    // give.
    const std::string folder = testing::TempDir();  // a folder that exists
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{}, {}},
        {{"报告.txt"}, {}},
        {{"/tmp/报告.txt"}, {}},
        {{folder}, {folder}},
        {{"a.txt", "/tmp/b.e"}, {"/home/u/a.txt", "/tmp/b.e"}},
        {{"a.txt", ""}, {}},
        {{"", "a.txt", "b/c.txt"}, {"/home/u/a.txt", "/home/u/b/c.txt"}},
    };
    for (const Case& c : cases) EXPECT_EQ(BatchNames(c.arguments, "/home/u"), c.names) << testing::PrintToString(c.arguments);
}

// Help wins wherever it stands, even after an unknown option or after --version, and --version
// wins over --change-password. Only the first "--" ends the options, so later ones are kept as
// files, and a lone "-" is a file. --change-password needs at least one file.
TEST(StartupTest, CommandLine) {
    using Action = WindowCommandLine::Action;
    struct Case {
        std::vector<std::string> arguments;
        Action action;
        std::vector<std::string> files;
    };
    const Case cases[] = {
        {{}, Action::Window, {}},
        {{"a.txt"}, Action::Window, {"a.txt"}},
        {{"a.txt", "-", "b"}, Action::Window, {"a.txt", "-", "b"}},
        {{"--help"}, Action::Help, {}},
        {{"a.txt", "--help"}, Action::Help, {}},
        {{"--bogus", "--help"}, Action::Help, {}},
        {{"--change-password", "--version"}, Action::Version, {}},
        {{"--version", "--help"}, Action::Help, {}},
        {{"--", "--help"}, Action::Window, {"--help"}},
        {{"a", "--", "--version", "--", "-x"}, Action::Window, {"a", "--version", "--", "-x"}},
        {{"--change-password", "a.e", "b.e"}, Action::ChangePassword, {"a.e", "b.e"}},
        {{"a.e", "--change-password"}, Action::ChangePassword, {"a.e"}},
        {{"--change-password", "--", "--help"}, Action::ChangePassword, {"--help"}},
        {{"--change-password"}, Action::UsageError, {}},
        {{"--change-password", "--"}, Action::UsageError, {}},
        {{"--bogus"}, Action::UsageError, {}},
        {{"a.txt", "-x"}, Action::UsageError, {}},
        {{"--version=2"}, Action::UsageError, {}},
    };
    for (const Case& c : cases) {
        const WindowCommandLine line = ParseWindowCommandLine(c.arguments);
        EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
        // A usage error is only checked for carrying a problem text; its file list is not
        // compared.
        if (c.action == Action::UsageError)
            EXPECT_FALSE(line.problem.empty()) << testing::PrintToString(c.arguments);
        else
            EXPECT_EQ(line.files, c.files) << testing::PrintToString(c.arguments);
    }
    // The problem text names the option that was refused.
    EXPECT_NE(ParseWindowCommandLine({"-x"}).problem.find("-x"), std::string::npos);
}

// The program as a shell runs it: its exit status, standard output and standard error.
struct ProgramRun {
    int status = -1;
    std::string out;
    std::string err;
};

// The program is run through the shell with the given environment changes, with its outputs
// redirected to files and its standard input taken from /dev/null. The files are named after the
// current test, so that tests running side by side do not share them.
ProgramRun RunWindowProgram(const std::string& environment, const std::string& arguments) {
    // ctest runs each test as a process of its own, side by side: the files are the test's own.
    const std::string stem = testing::TempDir() + "jiajiemi-startup-" +
                             testing::UnitTest::GetInstance()->current_test_info()->name();
    const std::string out = stem + ".out";
    const std::string err = stem + ".err";
    // A window that opens instead would stay: the time limit turns that into a failure.
    const std::string command = "timeout 20 env " + environment + " '" JIAJIEMI_APP "' " + arguments + " >'" + out + "' 2>'" +
                                err + "' </dev/null";
    ProgramRun run;
    // std::system waits for the shell, so both files are complete by the time they are read below.
    const int status = std::system(command.c_str());
    EXPECT_TRUE(WIFEXITED(status)) << command << ": ended by a signal";
    // WEXITSTATUS is only meaningful after WIFEXITED, hence the guard.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    std::stringstream outText, errText;
    // A file that could not be opened reads as empty text rather than stopping the test.
    outText << std::ifstream(out).rdbuf();
    errText << std::ifstream(err).rdbuf();
    run.out = outText.str();
    run.err = errText.str();
    return run;
}

// Every display variable is removed, so that any attempt to open a window would fail instead of
// printing.
TEST(StartupTest, HelpAndVersionPrintAndExitWithoutAWindow) {
    // No display at all: the answer must come before any window system is reached.
    const std::string noDisplay = "-u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM";
    for (const std::string arguments : {"--help", "a.txt --help", "--change-password --help"}) {
        const ProgramRun run = RunWindowProgram(noDisplay, arguments);
        EXPECT_EQ(run.status, 0) << arguments << ": " << run.err;
        EXPECT_EQ(run.out, WindowHelp) << arguments;
        EXPECT_EQ(run.err, "") << arguments;
    }
    const ProgramRun version = RunWindowProgram(noDisplay, "--version");
    EXPECT_EQ(version.status, 0) << version.err;
    EXPECT_EQ(version.out, std::string("jiajiemi ") + JIAJIEMI_VERSION + "\n");
    EXPECT_EQ(version.err, "");
    // Writing to /dev/full fails, so a program that ignored a failed write of its help would still
    // exit 0; 1 is expected instead.
    const int full = std::system("env -u DISPLAY '" JIAJIEMI_APP "' --help >/dev/full 2>/dev/null");
    EXPECT_TRUE(WIFEXITED(full) && WEXITSTATUS(full) == 1) << "a help that could not be written is no success";
}

// A usage error exits 2, leaves standard output empty and points to "jiajiemi --help" on standard
// error.
TEST(StartupTest, AnUnknownOptionIsAUsageError) {
    for (const std::string arguments : {"--bogus", "a.txt -x", "--change-password", "--change-password --"}) {
        const ProgramRun run = RunWindowProgram("QT_QPA_PLATFORM=offscreen", arguments);
        EXPECT_EQ(run.status, 2) << arguments;
        EXPECT_EQ(run.out, "") << arguments;
        EXPECT_NE(run.err.find("jiajiemi --help"), std::string::npos) << arguments << ": " << run.err;
    }
    // Qt's own options are Qt's, not unknown.
    const ProgramRun qt = RunWindowProgram("-u QT_QPA_PLATFORM -u DISPLAY", "-platform offscreen --bogus");
    EXPECT_EQ(qt.status, 2) << qt.err;
    EXPECT_NE(qt.err.find("--bogus"), std::string::npos) << qt.err;
    EXPECT_EQ(qt.err.find("-platform"), std::string::npos) << qt.err;
}

// "--files-from LIST" adds the names in LIST, each ended by a NUL byte, every byte but NUL
// part of a name, after the files given; a selection of 30,000 files, longer than any
// command line, comes through whole. A LIST that cannot be read, or none, is a usage error.
TEST(StartupTest, NamesFromAList) {
    using Action = WindowCommandLine::Action;
    // The list is a single file in the test's temporary folder, rewritten for each case.
    const std::string list = testing::TempDir() + "jiajiemi-names";
    // The stream is opened in binary mode and truncates the file, so NUL and newline bytes are
    // written as they are and nothing is left over from an earlier case.
    const auto write = [&](const std::string& bytes) { std::ofstream(list, std::ios::binary) << bytes; };
    using Names = std::vector<std::string>;
    struct Case {
        std::string listed;
        Names arguments;
        Action action;
        Names files;
    };
    const Case cases[] = {
        {std::string("a b.txt\0/tmp/two\nlines\0-x\0", 26), {"--files-from", list}, Action::Window,
         {"a b.txt", "/tmp/two\nlines", "-x"}},
        {std::string("a\0b", 3), {"--files-from", list}, Action::Window, {"a", "b"}},
        {std::string("a\0", 2), {"--change-password", "--files-from", list}, Action::ChangePassword, {"a"}},
        {std::string("a\0", 2), {"c", "--files-from", list, "d"}, Action::Window, {"c", "d", "a"}},
        {"", {"--files-from", list}, Action::Window, {}},
        {std::string("a\0", 2), {"--", "--files-from", list}, Action::Window, {"--files-from", list}},
    };
    for (const Case& c : cases) {
        write(c.listed);
        WindowCommandLine line = ParseWindowCommandLine(c.arguments);
        // Parsing only records the list; ReadListedFiles reads it into line.files and returns
        // nullopt when that succeeds, which is why the files are compared only after this call.
        EXPECT_EQ(ReadListedFiles(line), std::nullopt) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.action, c.action) << testing::PrintToString(c.arguments);
        EXPECT_EQ(line.files, c.files) << testing::PrintToString(c.arguments);
    }

    // No list, one that cannot be read, or --change-password left without a file.
    EXPECT_EQ(ParseWindowCommandLine({"--files-from"}).action, Action::UsageError);
    EXPECT_EQ(ParseWindowCommandLine({"--files-from", "--", "x"}).action, Action::UsageError);
    // An empty list makes the third case a --change-password with no file at all.
    write("");
    for (const Names& given : {Names{"--files-from", list + ".missing"}, Names{"--files-from", testing::TempDir()},
                               Names{"--change-password", "--files-from", list}}) {
        WindowCommandLine line = ParseWindowCommandLine(given);
        // These failures are found only on reading: a missing file, a folder, or a list that
        // leaves --change-password with nothing. They come back as a problem from ReadListedFiles
        // rather than as a parse error.
        ASSERT_NE(line.action, Action::UsageError) << testing::PrintToString(given);
        EXPECT_NE(ReadListedFiles(line), std::nullopt) << testing::PrintToString(given);
    }

    Names many;
    std::string listed;
    for (int k = 0; k < 30000; ++k) {
        many.push_back("/home/u/一个很长的文件夹名字一个很长的文件夹名字/文件 " + std::to_string(k) + ".txt");
        listed += many.back() + '\0';
    }
    // This proves the list is longer than the system allows on a command line, so these names
    // could only arrive through the list.
    EXPECT_GT(listed.size(), std::size_t(sysconf(_SC_ARG_MAX)));
    write(listed);
    WindowCommandLine line = ParseWindowCommandLine({"--files-from", list});
    EXPECT_EQ(ReadListedFiles(line), std::nullopt);
    EXPECT_EQ(line.files, many);
    // All the names are absolute, so BatchNames returns them unchanged and in order.
    EXPECT_EQ(BatchNames(line.files, "/home/u"), many);
}

// Unlike RunWindowProgram, this run has no time limit and keeps only standard error. It expects
// exit status 1 and a message saying the window cannot be created.
TEST(StartupTest, WithoutADisplayTheWindowProgramSaysSoAndFails) {
    const std::string log = testing::TempDir() + "jiajiemi-startup.log";
    const std::string command = "env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM '" JIAJIEMI_APP "' 2>'" + log + "'";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by a signal instead of an exit code";
    EXPECT_EQ(WEXITSTATUS(status), 1);
    std::stringstream text;
    text << std::ifstream(log).rdbuf();
    EXPECT_NE(text.str().find("the window cannot be created"), std::string::npos) << text.str();
}

}  // namespace
}  // namespace jiajiemi
