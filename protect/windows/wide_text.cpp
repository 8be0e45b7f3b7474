// SPDX-License-Identifier: MIT
#include "protect/windows/wide_text.h"

#include <windows.h>

#include <climits>

namespace jiajiemi {

std::wstring WideFromUtf8(std::string_view utf8) {
    // An empty text, or one longer than the int length the API takes, gives an empty result.
    if (utf8.empty() || utf8.size() > std::size_t(INT_MAX)) return {};
    // The first call, with no buffer, only counts the UTF-16 units needed; 0 means failure, and
    // the result is then empty.
    const int length = ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), nullptr, 0);
    std::wstring wide(std::size_t(length > 0 ? length : 0), L'\0');
    if (length > 0) ::MultiByteToWideChar(CP_UTF8, 0, utf8.data(), int(utf8.size()), wide.data(), length);
    return wide;
}

std::string Utf8FromWide(std::wstring_view wide) {
    if (wide.empty() || wide.size() > std::size_t(INT_MAX)) return {};
    // Sized the same way as in WideFromUtf8: a count first, then the conversion into a string of
    // that size.
    const int length = ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(std::size_t(length > 0 ? length : 0), '\0');
    if (length > 0)
        ::WideCharToMultiByte(CP_UTF8, 0, wide.data(), int(wide.size()), utf8.data(), length, nullptr, nullptr);
    return utf8;
}

std::wstring WidePath(std::string_view utf8Path) {
    std::wstring path = WideFromUtf8(utf8Path);
    if (path.empty()) return path;
    for (wchar_t& c : path)
        if (c == L'/') c = L'\\';
    // A path already in the long form is passed through unchanged.
    if (path.starts_with(L"\\\\?\\")) return path;
    // Made absolute (and "." and ".." resolved) by the system's own rules, as a short path
    // would be; the long form then skips that step.
    const DWORD needed = ::GetFullPathNameW(path.c_str(), 0, nullptr, nullptr);
    if (needed == 0) return path;
    std::wstring full(needed, L'\0');
    const DWORD length = ::GetFullPathNameW(path.c_str(), needed, full.data(), nullptr);
    // On success the length excludes the terminator and so is below needed; anything else falls
    // back to the converted path.
    if (length == 0 || length >= needed) return path;
    full.resize(length);
    if (full.starts_with(L"\\\\.\\")) return full;  // a device: no long form
    // For example, "\\server\share\x" becomes "\\?\UNC\server\share\x".
    if (full.starts_with(L"\\\\")) return L"\\\\?\\UNC\\" + full.substr(2);
    return L"\\\\?\\" + full;
}

}  // namespace jiajiemi
