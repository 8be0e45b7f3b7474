// SPDX-License-Identifier: MIT
// Matching names against "*" and "?", the same on every system.
#include "cli/wildcards.h"

#include <algorithm>
#include <utility>

namespace jiajiemi {
namespace {

// The bytes of the UTF-8 character that starts at text[at].
std::size_t CharacterLength(std::string_view text, std::size_t at) {
    std::size_t length = 1;
    while (at + length < text.size() && (static_cast<unsigned char>(text[at + length]) & 0xc0) == 0x80) ++length;
    return length;
}

}  // namespace

std::string_view FolderPart(std::string_view argument) {
    const std::size_t separator = argument.find_last_of("/\\");
    if (separator != std::string_view::npos) return argument.substr(0, separator + 1);
    if (argument.size() >= 2 && argument[1] == ':') return argument.substr(0, 2);
    return {};
}

bool HasWildcard(std::string_view argument) {
    return argument.substr(FolderPart(argument).size()).find_first_of("*?") != std::string_view::npos;
}

bool WildcardMatches(std::string_view pattern, std::string_view name) {
    // Greedy with one step back: a later "*" makes the earlier ones' choices final, so each
    // name is walked in at most pattern-times-name steps, whatever the pattern.
    std::size_t p = 0;
    std::size_t n = 0;
    std::size_t starAt = std::string_view::npos;  // the pattern after the last "*" seen
    std::size_t starName = 0;                     // where in name that "*" stops for now
    while (n < name.size()) {
        if (p < pattern.size() && pattern[p] == '*') {
            starAt = ++p;
            starName = n;
        } else if (p < pattern.size() && pattern[p] == '?') {
            ++p;
            n += CharacterLength(name, n);
        } else if (p < pattern.size() && pattern[p] == name[n]) {
            ++p;
            ++n;
        } else if (starAt != std::string_view::npos) {
            // The last "*" takes one character more.
            p = starAt;
            starName += CharacterLength(name, starName);
            n = starName;
        } else {
            return false;
        }
    }
    while (p < pattern.size() && pattern[p] == '*') ++p;
    return p == pattern.size();
}

std::vector<std::string> ExpandWildcard(std::string_view argument, const std::vector<std::string>& folderNames,
                                        const NameFold& fold) {
    const std::string_view folder = FolderPart(argument);
    const std::string pattern = fold(argument.substr(folder.size()));
    std::vector<std::pair<std::string, std::string>> found;  // fold, name
    for (const std::string& name : folderNames) {
        if (name == "." || name == "..") continue;
        std::string folded = fold(name);
        if (WildcardMatches(pattern, folded)) found.emplace_back(std::move(folded), name);
    }
    if (found.empty()) return {std::string(argument)};
    std::sort(found.begin(), found.end());
    std::vector<std::string> expanded;
    expanded.reserve(found.size());
    for (const auto& [folded, name] : found) expanded.push_back(std::string(folder) + name);
    return expanded;
}

}  // namespace jiajiemi
