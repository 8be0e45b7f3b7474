// SPDX-License-Identifier: MIT
// MD5 as RFC 1321 defines it, and the text form of its digest.
#include "protect/digest_text.h"

#include "protect/secret.h"

#include <cstring>

namespace jiajiemi {
namespace {

const char HexDigits[] = "0123456789abcdef";

}  // namespace

DigestContext::~DigestContext() {
    Wipe(buffer_, sizeof buffer_);
    Wipe(bitCount_, sizeof bitCount_);
    Wipe(state_, sizeof state_);
}

void DigestContext::Start() {
    std::memset(buffer_, 0, sizeof buffer_);
    bitCount_[0] = bitCount_[1] = 0;
    state_[0] = 0x67452301;
    state_[1] = 0xefcdab89;
    state_[2] = 0x98badcfe;
    state_[3] = 0x10325476;
}

void DigestContext::Transform(const std::uint8_t* block) {
    md5::Compress(state_[0], state_[1], state_[2], state_[3], block, [] {});
}

std::size_t DigestContext::Count(std::size_t count) {
    const std::size_t index = (bitCount_[0] >> 3) & 63;
    // The bit count is 64 bits wide, kept as two words, low first.
    const std::uint64_t bits = (std::uint64_t(bitCount_[1]) << 32 | bitCount_[0]) + std::uint64_t(count) * 8;
    bitCount_[0] = std::uint32_t(bits);
    bitCount_[1] = std::uint32_t(bits >> 32);
    return index;
}

void DigestContext::Update(const std::uint8_t* bytes, std::size_t count) { UpdateAlongside(bytes, count, [] {}); }

DigestText DigestContext::Finish() {
    std::uint8_t lengthBytes[8];
    Store32Le(lengthBytes, bitCount_[0]);
    Store32Le(lengthBytes + 4, bitCount_[1]);

    static const std::uint8_t padding[64] = {0x80};
    const std::size_t index = (bitCount_[0] >> 3) & 63;
    Update(padding, index < 56 ? 56 - index : 120 - index);
    Update(lengthBytes, 8);

    std::uint8_t digest[16];
    for (int k = 0; k < 4; ++k) Store32Le(digest + 4 * k, state_[k]);
    DigestText text(DigestTextLength, '0');
    for (int k = 0; k < 16; ++k) {
        text[2 * k] = HexDigits[digest[k] >> 4];
        text[2 * k + 1] = HexDigits[digest[k] & 15];
    }
    Wipe(digest, sizeof digest);
    return text;
}

DigestText ComputeDigestText(std::span<const std::uint8_t> bytes) {
    DigestContext context;
    context.Start();
    context.Update(bytes.data(), bytes.size());
    return context.Finish();
}

ByteString TextToBytes(std::string_view text) {
    const std::size_t end = text.find('\0');
    if (end != std::string_view::npos) text = text.substr(0, end);
    return ByteString(text.begin(), text.end());
}

int CompareText(const char* first, const char* second) {
    const auto* a = reinterpret_cast<const unsigned char*>(first ? first : "");
    const auto* b = reinterpret_cast<const unsigned char*>(second ? second : "");
    for (;; ++a, ++b) {
        if (*a != *b) return *a < *b ? -1 : 1;
        if (*a == 0) return 0;
    }
}

}  // namespace jiajiemi
