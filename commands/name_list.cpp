// SPDX-License-Identifier: MIT
// Reading a list of NUL-ended file names.
#include "commands/name_list.h"

#include <filesystem>
#include <fstream>
#include <iostream>

namespace jiajiemi {

std::optional<std::vector<std::string>> ReadNameList(std::istream& in) {
    std::vector<std::string> names;
    for (std::string name; std::getline(in, name, '\0');) names.push_back(std::move(name));
    if (in.bad()) return std::nullopt;
    return names;
}

std::optional<std::vector<std::string>> ReadNameList(const std::string& path) {
    if (path == "-") return ReadNameList(std::cin);
    // A folder opens as a stream that reads nothing, which would pass for an empty list.
    std::error_code error;
    if (std::filesystem::is_directory(path, error)) return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    return ReadNameList(in);
}

}  // namespace jiajiemi
