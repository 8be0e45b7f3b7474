// SPDX-License-Identifier: MIT
// The window program's start-up with Windows' paths: a name with its drive, a share or a
// root is taken as it is, a bare one is joined to the start folder with '\', and the run
// directory of a file at a drive's root keeps its separator.
#include "app/run_directory.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

namespace jiajiemi {
namespace {

TEST(StartupWindowsTest, RunDirectory) {
    struct Case {
        std::string startingFile, startFolder, directory;
    };
    const Case cases[] = {
        {"", "C:\\u", "C:\\u"},
        {"C:\\文件夹\\报告.txt", "D:\\u", "C:\\文件夹"},
        {"C:\\x.txt", "D:\\u", "C:\\"},
        {"C:/a b/x.e", "D:\\u", "C:/a b"},
        {"\\\\server\\share\\a.e", "C:\\u", "\\\\server\\share"},
        {"D:\\sub\\\\a.e", "C:\\u", "D:\\sub"},
    };
    for (const Case& c : cases) EXPECT_EQ(RunDirectory(c.startingFile, c.startFolder), c.directory) << c.startingFile;
}

TEST(StartupWindowsTest, NamesJoinedToTheStartFolder) {
    struct Case {
        std::string argument, startFolder, file;
    };
    const Case cases[] = {
        {"报告.txt", "C:\\u", "C:\\u\\报告.txt"},
        {"报告.txt", "C:\\", "C:\\报告.txt"},
        {"sub\\a.e", "C:\\用户", "C:\\用户\\sub\\a.e"},
        {"D:\\b.e", "C:\\u", "D:\\b.e"},
        {"d:/b.e", "C:\\u", "d:/b.e"},
        {"C:rel.txt", "D:\\u", "C:rel.txt"},  // relative to C:'s own current folder: the system's
        {"\\a.e", "C:\\u", "\\a.e"},
        {"\\\\server\\share\\a.e", "C:\\u", "\\\\server\\share\\a.e"},
    };
    for (const Case& c : cases) EXPECT_EQ(StartingFileName({c.argument}, c.startFolder), c.file) << c.argument;
}

TEST(StartupWindowsTest, BatchNames) {
    wchar_t temp[MAX_PATH + 1];
    std::wstring wide(temp, GetTempPathW(MAX_PATH + 1, temp));
    wide += L"jiajiemi-startup-" + std::to_wstring(std::random_device()()) + L"-文件夹";
    ASSERT_TRUE(CreateDirectoryW(wide.c_str(), nullptr));
    std::string folder;
    folder.resize(std::size_t(WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, nullptr, 0, nullptr, nullptr)));
    WideCharToMultiByte(CP_UTF8, 0, wide.c_str(), -1, folder.data(), int(folder.size()), nullptr, nullptr);
    folder.pop_back();  // its '\0'
    struct Case {
        std::vector<std::string> arguments;
        std::vector<std::string> names;
    };
    const Case cases[] = {
        {{"报告.txt"}, {}},
        {{folder}, {folder}},
        {{folder + "\\"}, {folder + "\\"}},
        {{"a.txt", "D:\\b.e"}, {"C:\\u\\a.txt", "D:\\b.e"}},
    };
    for (const Case& c : cases)
        EXPECT_EQ(BatchNames(c.arguments, "C:\\u"), c.names) << testing::PrintToString(c.arguments);
    RemoveDirectoryW(wide.c_str());
}

}  // namespace
}  // namespace jiajiemi
