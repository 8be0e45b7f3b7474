// SPDX-License-Identifier: MIT
// Start-up of the window program: the starting file and the run directory, and a clear
// failure when no display can be reached.
#include "app/run_directory.h"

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
    for (const Case& c : cases) EXPECT_EQ(RunDirectory(c.startingFile, c.startFolder), c.directory) << c.startingFile;
}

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

TEST(StartupTest, BatchNames) {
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
