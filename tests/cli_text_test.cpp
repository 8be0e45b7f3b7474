// SPDX-License-Identifier: MIT
// The parts of jiajiemi-cli that are the same on every system: a password's line, and the
// expansion of "*" and "?" that Windows leaves to the program.
#include "cli/password_line.h"
#include "cli/wildcards.h"

#include <gtest/gtest.h>

#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace jiajiemi {
namespace {

using namespace std::string_literals;

// A password file is UTF-8 on every system; a mark at its start, which Windows' editors
// write, is no part of the password.
TEST(PasswordLine, FromFile) {
    // The three bytes of the UTF-8 byte-order mark. Only one at the very start is dropped, and
    // only when mayHaveMark is set.
    const std::string mark = "\xef\xbb\xbf";
    // A password of exactly PasswordLimit bytes is the longest that reads as Read. The "one byte
    // too long" case adds a single 'a' and gets TooLong.
    const std::string longest(PasswordLimit, 'a');
    struct Case {
        std::string name;
        std::string bytes;
        // False stands for typed input, where a leading mark stays part of the password.
        bool mayHaveMark;
        LineRead result;
        std::string text;
    };
    const Case cases[] = {
        {"a UTF-8 mark is dropped", mark + "密码\r\nnext\n", true, LineRead::Read, "密码"},
        {"only at the start", "pw" + mark + "\n", true, LineRead::Read, "pw" + mark},
        {"a mark before the empty password", mark + "\n", true, LineRead::Read, ""},
        {"a mark alone is nothing", mark, true, LineRead::Nothing, ""},
        {"a mark does not count towards the limit", mark + longest, true, LineRead::Read, longest},
        {"typed text keeps its mark", mark + "pw\n", false, LineRead::Read, mark + "pw"},
        {"one byte too long", longest + "a\n", true, LineRead::TooLong, ""},
        {"UTF-16 little-endian", "\xff\xfep\0w\0"s, true, LineRead::Utf16, ""},
        {"UTF-16 big-endian", "\xfe\xff\0p\0w"s, true, LineRead::Utf16, ""},
        {"nothing at all", "", true, LineRead::Nothing, ""},
    };
    // Only the first line is taken, with its "\r\n" ending removed: "密码\r\nnext\n" gives "密码".
    for (const Case& c : cases) {
        std::istringstream in(c.bytes);
        const PasswordLine line = ReadPasswordLine(in, c.mayHaveMark);
        EXPECT_EQ(line.result, c.result) << c.name;
        // Text is compared only for Read, as the other results carry no password.
        if (c.result == LineRead::Read) {
            EXPECT_EQ(line.text, c.text) << c.name;
        }
    }
}

TEST(Wildcards, Matches) {
    struct Case {
        std::string pattern;
        std::string name;
        bool matches;
    };
    const Case cases[] = {
        {"*", "a.txt", true},
        {"*", "", true},
        {"*.txt", "a.txt", true},
        {"*.txt", "a.txt.bak", false},
        {"*.txt", ".txt", true},
        {"a*b*c", "aXbYbZc", true},
        {"a*b*c", "aXbYcZ", false},
        {"?.txt", "a.txt", true},
        {"?.txt", "ab.txt", false},
        {"?.txt", ".txt", false},
        {"?.txt", "文.txt", true},  // one character of three bytes
        {"??", "文", false},
        {"*件", "文件", true},
        {"文?", "文件", true},
        {"a.TXT", "a.txt", false},  // case is the fold's to ignore
        {"*a*a*a*a*b", std::string(40, 'a'), false},
    };
    // The last case, with many stars and forty 'a's, must still finish and give false.
    for (const Case& c : cases)
        EXPECT_EQ(WildcardMatches(c.pattern, c.name), c.matches) << c.pattern << " against " << c.name;
}

TEST(Wildcards, Expands) {
    // Folds only ASCII a-z, so the bytes of "文件" pass through unchanged.
    const NameFold upper = [](std::string_view text) {
        std::string folded(text);
        for (char& c : folded)
            if (c >= 'a' && c <= 'z') c = char(c - 'a' + 'A');
        return folded;
    };
    const NameFold same = [](std::string_view text) { return std::string(text); };
    // "." and ".." appear in no expansion, not even for "*".
    const std::vector<std::string> folder{".", "..", "b.txt", "A.TXT", "a.txt.bak", "c.doc", "文件.txt"};
    struct Case {
        std::string argument;
        const NameFold* fold;
        std::vector<std::string> expanded;
    };
    // Pattern and names are compared after folding. With upper, "?.TXT" takes both "A.TXT" and
    // "b.txt"; with same, only exact case matches. The folder part before the pattern is put back
    // in front of each name as written.
    const Case cases[] = {
        {"*.txt", &upper, {"A.TXT", "b.txt", "文件.txt"}},
        {"*.txt", &same, {"b.txt", "文件.txt"}},
        {"sub\\?.TXT", &upper, {"sub\\A.TXT", "sub\\b.txt"}},
        {"C:*.doc", &upper, {"C:c.doc"}},
        {"../x/*.doc", &upper, {"../x/c.doc"}},
        {"*.none", &upper, {"*.none"}},  // left as written, so that it is told as not found
        {"*", &upper, {"A.TXT", "a.txt.bak", "b.txt", "c.doc", "文件.txt"}},
    };
    // When nothing matches, the argument comes back alone and unchanged.
    for (const Case& c : cases) EXPECT_EQ(ExpandWildcard(c.argument, folder, *c.fold), c.expanded) << c.argument;
}

// Only the part after the last "/" or "\\" is searched, so "d*r\\a.txt" has no wildcard.
// FolderPart keeps everything through that separator or a drive's colon, and gives "" when there
// is neither.
TEST(Wildcards, OnlyTheLastPart) {
    EXPECT_TRUE(HasWildcard("a*"));
    EXPECT_TRUE(HasWildcard("dir/?.txt"));
    EXPECT_FALSE(HasWildcard("d*r\\a.txt"));
    EXPECT_FALSE(HasWildcard("plain.txt"));
    EXPECT_EQ(FolderPart("a/b\\c*"), "a/b\\");
    EXPECT_EQ(FolderPart("D:x*"), "D:");
    EXPECT_EQ(FolderPart("x*"), "");
}

}  // namespace
}  // namespace jiajiemi
