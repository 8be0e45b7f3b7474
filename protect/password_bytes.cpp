// SPDX-License-Identifier: MIT
// Converting a typed password to its CP936 bytes.
#include "protect/password_bytes.h"

#include "protect/cp936.h"

#include <algorithm>

namespace jiajiemi {

std::optional<SecretText> PasswordBytes(std::string_view utf8) {
    // ASCII is the same in both; most passwords need no converter at all.
    if (std::all_of(utf8.begin(), utf8.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; }))
        return SecretText(utf8);
    return Cp936Bytes(utf8);
}

}  // namespace jiajiemi
