// SPDX-License-Identifier: MIT
// Zeroing secrets through libsodium, whose zeroing no optimisation removes.
#include "protect/secret.h"

#include <sodium.h>

namespace jiajiemi {

bool SodiumReady() {
    // Picks the fastest code for this processor and opens the random source; safe to call
    // from several threads.
    static const bool ready = ::sodium_init() >= 0;
    return ready;
}

void Wipe(void* bytes, std::size_t count) {
    if (count > 0) ::sodium_memzero(bytes, count);
}

}  // namespace jiajiemi
