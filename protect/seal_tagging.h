// SPDX-License-Identifier: MIT
// The running tag of a record seal: libsodium's Poly1305 over a content, piece by piece.
#pragma once

#include "protect/record.h"
#include "protect/secret.h"

#include <sodium.h>

#include <cstddef>
#include <cstdint>

namespace jiajiemi {

static_assert(sizeof(SealKey) == crypto_onetimeauth_KEYBYTES && sizeof(SealTag) == crypto_onetimeauth_BYTES);

// Zeroed when it ends, on every path out of a reading or a writing.
class SealTagging {
public:
    explicit SealTagging(const SealKey& key) { ::crypto_onetimeauth_init(&*state_, key.data()); }
    void Update(const std::uint8_t* bytes, std::size_t count) { ::crypto_onetimeauth_update(&*state_, bytes, count); }
    SealTag Finish() {
        SealTag tag;
        ::crypto_onetimeauth_final(&*state_, tag.data());
        return tag;
    }

private:
    Wiped<crypto_onetimeauth_state> state_;
};

}  // namespace jiajiemi
