// SPDX-License-Identifier: MIT
// The running tag of a record seal: Poly1305 over a content, piece by piece.
#pragma once

#include "protect/secret.h"

#include <sodium.h>

#include <array>
#include <cstddef>
#include <cstdint>

struct evp_mac_ctx_st;

namespace jiajiemi {

// The key and tag of a record seal (see RecordSeal).
using SealKey = std::array<std::uint8_t, 32>;
using SealTag = std::array<std::uint8_t, 16>;
static_assert(sizeof(SealKey) == crypto_onetimeauth_KEYBYTES && sizeof(SealTag) == crypto_onetimeauth_BYTES);

// libcrypto's Poly1305 uses the processor's vector units and tags about six times as fast
// as libsodium's, which gives the same tags and stands in where libcrypto's cannot be had.
// Zeroed when it ends, on every path out of a reading or a writing.
class SealTagging {
public:
    explicit SealTagging(const SealKey& key);
    ~SealTagging();
    SealTagging(const SealTagging&) = delete;
    SealTagging& operator=(const SealTagging&) = delete;

    void Update(const std::uint8_t* bytes, std::size_t count);
    SealTag Finish();

private:
    evp_mac_ctx_st* fast_ = nullptr;  // libcrypto's state, which it zeroes when freed
    Wiped<crypto_onetimeauth_state> portable_;  // used when fast_ is null
    bool failed_ = false;  // libcrypto refused a piece: the tag matches nothing
};

}  // namespace jiajiemi
