// SPDX-License-Identifier: MIT
// The running tag of a record seal (POSIX half): libcrypto's Poly1305, with libsodium's
// where libcrypto's cannot be had.
#include "protect/seal_tagging.h"

#include <openssl/evp.h>

namespace jiajiemi {
namespace {

EVP_MAC* Poly1305() {
    static EVP_MAC* const mac = ::EVP_MAC_fetch(nullptr, "POLY1305", nullptr);
    return mac;
}

}  // namespace

SealTagging::SealTagging(const SealKey& key) {
    if (EVP_MAC* mac = Poly1305()) {
        fast_ = ::EVP_MAC_CTX_new(mac);
        if (fast_ && ::EVP_MAC_init(fast_, key.data(), key.size(), nullptr) != 1) {
            ::EVP_MAC_CTX_free(fast_);
            fast_ = nullptr;
        }
    }
    if (!fast_) ::crypto_onetimeauth_init(&*portable_, key.data());
}

SealTagging::~SealTagging() { ::EVP_MAC_CTX_free(fast_); }

void SealTagging::Update(const std::uint8_t* bytes, std::size_t count) {
    if (!fast_) {
        ::crypto_onetimeauth_update(&*portable_, bytes, count);
    } else if (::EVP_MAC_update(fast_, bytes, count) != 1) {
        failed_ = true;
    }
}

SealTag SealTagging::Finish() {
    SealTag tag{};
    if (!fast_) {
        ::crypto_onetimeauth_final(&*portable_, tag.data());
        return tag;
    }
    std::size_t length = 0;
    if (::EVP_MAC_final(fast_, tag.data(), &length, tag.size()) != 1 || length != tag.size() || failed_) {
        // A tag that no seal holds: the check it takes part in fails.
        ::randombytes_buf(tag.data(), tag.size());
    }
    return tag;
}

}  // namespace jiajiemi
