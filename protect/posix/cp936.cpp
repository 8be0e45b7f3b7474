// SPDX-License-Identifier: MIT
// CP936 bytes through glibc's iconv (POSIX half).
#include "protect/cp936.h"

#include <iconv.h>
#include <vector>

namespace jiajiemi {

std::optional<SecretText> Cp936Bytes(std::string_view utf8) {
    const iconv_t converter = ::iconv_open("CP936", "UTF-8");
    if (converter == iconv_t(-1)) return std::nullopt;

    // Both copies are zeroed when they go.
    std::vector<char, WipingAllocator<char>> in(utf8.begin(), utf8.end());
    std::vector<char, WipingAllocator<char>> out(in.size() * 2 + 8);  // CP936 never needs more than 2 bytes per UTF-8 byte
    char* inPointer = in.data();
    std::size_t inLeft = in.size();
    char* outPointer = out.data();
    std::size_t outLeft = out.size();
    const std::size_t result = ::iconv(converter, &inPointer, &inLeft, &outPointer, &outLeft);
    ::iconv_close(converter);
    // A nonzero result counts substitutions, which a password must never get.
    if (result != 0 || inLeft != 0) return std::nullopt;
    return SecretText(std::string_view(out.data(), out.size() - outLeft));
}

}  // namespace jiajiemi
