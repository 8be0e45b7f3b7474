// SPDX-License-Identifier: MIT
// The running tag of a record seal (Windows half): libsodium's Poly1305 alone, as there is
// no libcrypto for Windows to be had here.
#include "protect/seal_tagging.h"

namespace jiajiemi {

SealTagging::SealTagging(const SealKey& key) { ::crypto_onetimeauth_init(&*portable_, key.data()); }

SealTagging::~SealTagging() = default;

void SealTagging::Update(const std::uint8_t* bytes, std::size_t count) {
    ::crypto_onetimeauth_update(&*portable_, bytes, count);
}

SealTag SealTagging::Finish() {
    SealTag tag{};
    ::crypto_onetimeauth_final(&*portable_, tag.data());
    return tag;
}

}  // namespace jiajiemi
