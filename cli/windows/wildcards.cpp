// SPDX-License-Identifier: MIT
// File arguments (Windows half): "*" and "?" reach the program as typed, so it expands them
// against the folder's listing, comparing names without case as Windows' file systems do.
#include "cli/wildcards.h"

#include "protect/windows/wide_text.h"

#include <windows.h>

namespace jiajiemi {
namespace {

// The upper case of a UTF-8 text by the system's own table, locale aside.
std::string UpperCase(std::string_view text) {
    const std::wstring wide = WideFromUtf8(text);
    if (wide.empty()) return {};
    std::wstring upper(wide.size(), L'\0');
    const int length = ::LCMapStringEx(LOCALE_NAME_INVARIANT, LCMAP_UPPERCASE, wide.data(), int(wide.size()),
                                       upper.data(), int(upper.size()), nullptr, nullptr, 0);
    if (length <= 0) return std::string(text);
    upper.resize(std::size_t(length));
    return Utf8FromWide(upper);
}

// The names in folder (a UTF-8 path as written; "" for the current folder); none when it
// cannot be listed.
std::vector<std::string> NamesIn(std::string_view folder) {
    std::wstring pattern = WidePath(folder.empty() ? std::string_view(".") : folder);
    if (!pattern.empty() && pattern.back() != L'\\') pattern += L'\\';
    pattern += L'*';
    std::vector<std::string> names;
    WIN32_FIND_DATAW entry{};
    // The basic form leaves the short 8.3 names out: only the names as they are matter.
    HANDLE listing = ::FindFirstFileExW(pattern.c_str(), FindExInfoBasic, &entry, FindExSearchNameMatch, nullptr,
                                        FIND_FIRST_EX_LARGE_FETCH);
    if (listing == INVALID_HANDLE_VALUE) return names;
    do {
        names.push_back(Utf8FromWide(entry.cFileName));
    } while (::FindNextFileW(listing, &entry));
    ::FindClose(listing);
    return names;
}

bool ExistsAsWritten(const std::string& name) {
    return ::GetFileAttributesW(WidePath(name).c_str()) != INVALID_FILE_ATTRIBUTES;
}

}  // namespace

std::vector<std::string> ExpandWildcards(std::vector<std::string> names) {
    std::vector<std::string> expanded;
    expanded.reserve(names.size());
    for (std::string& name : names) {
        if (!HasWildcard(name) || ExistsAsWritten(name)) {
            expanded.push_back(std::move(name));
            continue;
        }
        for (std::string& found : ExpandWildcard(name, NamesIn(FolderPart(name)), UpperCase))
            expanded.push_back(std::move(found));
    }
    return expanded;
}

}  // namespace jiajiemi
