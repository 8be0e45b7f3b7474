// SPDX-License-Identifier: MIT
// jiajiemi-cli's system half as each system builds it: the file arguments as a shell would
// have given them, and what is or is not a terminal.
#include "cli/console.h"
#include "cli/wildcards.h"

#include <gtest/gtest.h>

#ifdef _WIN32
#include <fcntl.h>
#include <io.h>
#else
#include <unistd.h>
#endif

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <vector>

namespace jiajiemi {
namespace {

namespace fs = std::filesystem;

// The descriptor calls the tests need, by each system's names.
#ifdef _WIN32
int Duplicate(int fd) { return _dup(fd); }
int DuplicateTo(int fd, int to) { return _dup2(fd, to); }
int Close(int fd) { return _close(fd); }
int MakePipe(int ends[2]) { return _pipe(ends, 4096, _O_BINARY); }
#else
int Duplicate(int fd) { return dup(fd); }
int DuplicateTo(int fd, int to) { return dup2(fd, to); }
int Close(int fd) { return close(fd); }
int MakePipe(int ends[2]) { return pipe(ends); }
#endif

// A POSIX shell has expanded the names before the program starts; Windows' shells have not.
#ifdef _WIN32
constexpr bool ProgramExpands = true;
#else
constexpr bool ProgramExpands = false;
#endif

fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.generic_u8string();
    return std::string(text.begin(), text.end());
}

class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / PathOf("jiajiemi-test-" + std::to_string(random()) + "-wildcards");
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    Folder(const Folder&) = delete;
    Folder& operator=(const Folder&) = delete;
    std::string operator/(const std::string& name) const { return Utf8Of(path_) + "/" + name; }
    void Add(const std::string& name, const std::string& bytes = {}) const {
        std::ofstream(path_ / PathOf(name), std::ios::binary) << (bytes.empty() ? name : bytes);
    }

private:
    fs::path path_;
};

TEST(ConsoleHalf, FileArguments) {
    Folder folder;
    for (const char* name : {"b.txt", "A.TXT", "文件.txt", "c.doc", "a.txt.bak"}) folder.Add(name);
    fs::create_directory(PathOf(folder / "sub.txt"));
    struct Case {
        std::vector<std::string> names;
        std::vector<std::string> expanded;  // where the program expands
    };
    const Case cases[] = {
        // Sorted as the system compares names, without case: A, b, sub, 文件.
        {{folder / "*.txt"}, {folder / "A.TXT", folder / "b.txt", folder / "sub.txt", folder / "文件.txt"}},
        {{folder / "?.TXT", folder / "c.doc"}, {folder / "A.TXT", folder / "b.txt", folder / "c.doc"}},
        {{folder / "*.none"}, {folder / "*.none"}},  // left for the "not found" message
        {{folder / "c.doc", "--", "-r"}, {folder / "c.doc", "--", "-r"}},
    };
    for (const Case& c : cases) {
        const std::vector<std::string> expanded = ExpandWildcards(c.names);
        EXPECT_EQ(expanded, ProgramExpands ? c.expanded : c.names) << c.names.front();
    }
}

TEST(ConsoleHalf, FilesAreNoTerminals) {
    Folder folder;
    folder.Add("plain");
    std::FILE* file = std::fopen((folder / "plain").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    EXPECT_FALSE(IsTerminal(fileno(file)));
    EXPECT_EQ(TerminalColumns(fileno(file)), 80u);
    std::fclose(file);
    EXPECT_FALSE(IsTerminal(-1));
}

// Standard input stands in for another file for one test's time.
class InputFrom {
public:
    explicit InputFrom(int fd) : saved_(Duplicate(StandardInput)) { DuplicateTo(fd, StandardInput); }
    ~InputFrom() {
        DuplicateTo(saved_, StandardInput);
        Close(saved_);
    }
    InputFrom(const InputFrom&) = delete;
    InputFrom& operator=(const InputFrom&) = delete;

private:
    int saved_;
};

// A file given as standard input is known as that file, so that no command writes it; a
// pipe is no file.
TEST(ConsoleHalf, StandardInputAsAFile) {
    Folder folder;
    folder.Add("password");
    std::FILE* file = std::fopen((folder / "password").c_str(), "rb");
    ASSERT_NE(file, nullptr);
    const std::optional<FileState> expected = StateOfFile(fileno(file));
    ASSERT_TRUE(expected);
    {
        const InputFrom input(fileno(file));
        const std::optional<FileState> seen = StandardInputFile();
        ASSERT_TRUE(seen);
        EXPECT_EQ(seen->device, expected->device);
        EXPECT_EQ(seen->inode, expected->inode);
    }
    std::fclose(file);
    int ends[2];
    ASSERT_EQ(MakePipe(ends), 0);
    {
        const InputFrom input(ends[0]);
        EXPECT_FALSE(StandardInputFile());
    }
    Close(ends[0]);
    Close(ends[1]);
}

// A password on standard input is its bytes, as on every system: no "\r\n" made "\n"
// before the line is read, no end of input at a 0x1a byte.
TEST(ConsoleHalf, StandardInputPassesBytes) {
    Folder folder;
    folder.Add("password", "p\x1aw\r\nnext\r\n");
    std::FILE* file = std::fopen((folder / "password").c_str(), "r");  // text mode, where there is one
    ASSERT_NE(file, nullptr);
    {
        const InputFrom input(fileno(file));
        PrepareStandardStreams();
        std::clearerr(stdin);
        const PasswordLine first = ReadPasswordLine(std::cin, true);
        const PasswordLine second = ReadPasswordLine(std::cin, true);
        EXPECT_EQ(first.text, "p\x1aw");
        EXPECT_EQ(second.text, "next");
        std::clearerr(stdin);
        std::cin.clear();
    }
    std::fclose(file);
}

}  // namespace
}  // namespace jiajiemi
