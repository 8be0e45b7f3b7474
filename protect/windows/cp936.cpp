// SPDX-License-Identifier: MIT
// CP936 bytes through WideCharToMultiByte (Windows half).
#include "protect/cp936.h"

#include <windows.h>

#include <algorithm>
#include <climits>
#include <vector>

namespace jiajiemi {

std::optional<SecretText> Cp936Bytes(std::string_view utf8) {
    if (utf8.empty()) return SecretText();
    if (utf8.size() > std::size_t(INT_MAX) / 2) return std::nullopt;
    const int inLength = int(utf8.size());

    // UTF-8 to UTF-16 first; invalid UTF-8 (a cut character, a lone continuation byte, an
    // encoded surrogate) is refused rather than replaced by U+FFFD.
    const int wideLength = ::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, nullptr, 0);
    if (wideLength <= 0) return std::nullopt;
    std::vector<wchar_t, WipingAllocator<wchar_t>> wide(std::size_t(wideLength), L'\0');
    if (::MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, utf8.data(), inLength, wide.data(), wideLength) != wideLength)
        return std::nullopt;
    // CP936 has nothing beyond the Basic Multilingual Plane: a surrogate pair is refused here
    // rather than left to become the default character.
    if (std::any_of(wide.begin(), wide.end(), [](wchar_t c) { return c >= 0xd800 && c <= 0xdfff; })) return std::nullopt;

    // Without WC_NO_BEST_FIT_CHARS, Windows gives a look-alike for some characters CP936
    // lacks (a letter without its accent); with it, those become the default character, and
    // usedDefault says so. Either way the bytes would key another stream than the
    // password typed: refused.
    std::vector<char, WipingAllocator<char>> out(std::size_t(wideLength) * 2, '\0');
    BOOL usedDefault = FALSE;
    const int outLength = ::WideCharToMultiByte(936, WC_NO_BEST_FIT_CHARS, wide.data(), wideLength, out.data(),
                                                int(out.size()), nullptr, &usedDefault);
    if (outLength <= 0 || usedDefault) return std::nullopt;
    return SecretText(std::string_view(out.data(), std::size_t(outLength)));
}

}  // namespace jiajiemi
