// SPDX-License-Identifier: MIT
// Random bytes, from libsodium on every system.
#include "protect/bytes.h"

#include "protect/secret.h"

#include <sodium.h>

namespace jiajiemi {

bool FillRandom(std::span<std::uint8_t> bytes) {
    if (!SodiumReady()) return false;
    ::randombytes_buf(bytes.data(), bytes.size());
    return true;
}

}  // namespace jiajiemi
