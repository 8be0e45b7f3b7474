// SPDX-License-Identifier: MIT
// The system's converter to CP936: glibc's iconv on POSIX systems (posix/cp936.cpp),
// WideCharToMultiByte on Windows (windows/cp936.cpp). Both give the same bytes.
#pragma once

#include "protect/secret.h"

#include <optional>
#include <string_view>

namespace jiajiemi {

// The CP936 bytes of a UTF-8 text, or nothing when the text is not valid UTF-8 or holds a
// character that CP936 has no bytes of its own for. Nothing is substituted, not even a
// look-alike; every copy made on the way is zeroed.
std::optional<SecretText> Cp936Bytes(std::string_view utf8);

}  // namespace jiajiemi
