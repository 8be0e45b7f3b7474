// SPDX-License-Identifier: MIT
// The starting file, the names of a batch and the run directory. Paths are parted by the
// system's separators ('/', and on Windows '\' too); on Windows a path that names its drive
// ("C:\x", "C:x") or starts at a root ("\x", "\\server\share") is not joined to the start
// folder.
#include "app/run_directory.h"

#include "protect/folders.h"

#include <filesystem>

namespace jiajiemi {

namespace {

constexpr bool kDriveLetters = std::filesystem::path::preferred_separator == '\\';

bool IsSeparator(char c) { return PathSeparators.find(c) != std::string_view::npos; }

bool HasRoot(const std::string& path) {
    if (IsSeparator(path.front())) return true;
    return kDriveLetters && path.size() >= 2 && path[1] == ':';
}

std::string Absolute(const std::string& path, const std::string& startFolder) {
    if (HasRoot(path) || startFolder.empty()) return path;
    const std::string separator(1, char(std::filesystem::path::preferred_separator));
    return startFolder + (IsSeparator(startFolder.back()) ? "" : separator) + path;
}

}  // namespace

std::string StartingFileName(const std::vector<std::string>& arguments, const std::string& startFolder) {
    if (arguments.size() != 1 || arguments.front().empty()) return {};
    return Absolute(arguments.front(), startFolder);
}

std::vector<std::string> BatchNames(const std::vector<std::string>& arguments, const std::string& startFolder) {
    std::vector<std::string> names;
    for (const std::string& argument : arguments)
        if (!argument.empty()) names.push_back(Absolute(argument, startFolder));
    if (names.size() == 1 && InfoOfName(ByPath, names.front(), Links::Followed).kind != NameKind::Folder) names.clear();
    return names;
}

std::string RunDirectory(const std::string& startingFile, const std::string& startFolder) {
    std::size_t cut = startingFile.size();
    while (cut > 0 && !IsSeparator(startingFile[cut - 1])) --cut;  // after the last separator
    if (cut == 0) return startFolder;
    std::size_t end = cut - 1;
    while (end > 0 && IsSeparator(startingFile[end - 1])) --end;  // "a//b": the folder is "a"
    // A root keeps its separator: "/", "C:\".
    if (end == 0 || (kDriveLetters && end == 2 && startingFile[1] == ':')) return startingFile.substr(0, end + 1);
    return startingFile.substr(0, end);
}

}  // namespace jiajiemi
