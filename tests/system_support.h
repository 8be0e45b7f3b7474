// SPDX-License-Identifier: MIT
// What the tests ask of the system they run on, through its own calls: special files, a
// child process under limits, and whether it runs under wine. Each system's half is
// posix/system_support.cpp or windows/system_support.cpp; where a system has no such thing,
// the helper says so and the test skips with the reason.
#pragma once

#include <cstdint>
#include <filesystem>
#include <cstddef>
#include <functional>
#include <optional>
#include <string>

namespace jiajiemi::test {

// Makes a FIFO at path; false where folders hold none (Windows).
bool MakeFifo(const std::string& path);

// Makes a symbolic link at at to target (a folder's link when toFolder); false where none
// can be made (wine makes none, and Windows only with the right to).
inline bool MakeLink(const std::string& target, const std::string& at, bool toFolder = false) {
    std::error_code error;
    if (toFolder)
        std::filesystem::create_directory_symlink(target, at, error);
    else
        std::filesystem::create_symlink(target, at, error);
    return !error;
}

// Whether something has the name path, a link not followed.
inline bool Named(const std::string& path) { return std::filesystem::exists(std::filesystem::symlink_status(path)); }

// What limits a child process.
struct ChildLimits {
    std::uint64_t fileBytes = 0;    // the largest file it may write (a write past it fails
                                    // rather than ending the child); 0: no limit
    std::uint64_t memoryBytes = 0;  // its address space; 0: no limit
};
// Runs body in a child process under the limits and gives its exit code (10 when a limit
// cannot be set, 128 plus the signal that ended it); nothing where the system has no child
// of the same program nor such limits (Windows).
std::optional<int> InLimitedChild(const ChildLimits& limits, const std::function<int()>& body);

// A file whose every read fails (EIO); empty where the system has none to hand.
std::string FileFailingEveryRead();

// How many of the first size bytes' pages of the file at path the system holds in its
// cache; nothing where it does not tell (Windows).
std::optional<std::size_t> CachedPages(const std::string& path, std::size_t size);
// Whether the files in folder are held in memory, their cache being the files themselves.
bool CacheIsTheFile(const std::string& folder);

// Whether the system keeps the share modes files are opened with (Windows): a file read to
// be encrypted or decrypted is then open to no writer meanwhile, and one that is open cannot
// be replaced.
bool ShareModesKept();

// Whether a death test's child runs the test again from its start (Windows, which has no
// fork): what the test made before EXPECT_EXIT, a fresh folder above all, is not the child's.
bool DeathTestsStartOver();

// Whether the tests run under wine, whose file system differs from Windows' own in places.
bool UnderWine();

}  // namespace jiajiemi::test
