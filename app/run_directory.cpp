// SPDX-License-Identifier: MIT
// The starting file, the names of a batch and the run directory.
#include "app/run_directory.h"

#include <filesystem>

namespace jiajiemi {

namespace {

std::string Absolute(const std::string& path, const std::string& startFolder) {
    if (path.front() == '/' || startFolder.empty()) return path;
    return startFolder + (startFolder.back() == '/' ? "" : "/") + path;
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
    std::error_code error;
    if (names.size() == 1 && !std::filesystem::is_directory(names.front(), error)) names.clear();
    return names;
}

std::string RunDirectory(const std::string& startingFile, const std::string& startFolder) {
    const std::string folder = std::filesystem::path(startingFile).parent_path().string();
    return folder.empty() ? startFolder : folder;
}

}  // namespace jiajiemi
