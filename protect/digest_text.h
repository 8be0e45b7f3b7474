// SPDX-License-Identifier: MIT
// The digest text: the MD5 message digest (RFC 1321) of a byte string, written as
// 32 lowercase hexadecimal characters, and the helpers that feed and compare it.
#pragma once

#include "protect/bytes.h"
#include "protect/md5_compress.h"

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <string_view>

namespace jiajiemi {

// Exactly 32 characters, 0-9 and a-f.
using DigestText = std::string;

inline constexpr std::size_t DigestTextLength = 32;

// The running state of one digest: Start, then Update once or more, then Finish. What it
// holds of the bytes digested (a password's, say) is zeroed when it ends.
class DigestContext {
public:
    DigestContext() = default;
    DigestContext(const DigestContext&) = default;
    DigestContext& operator=(const DigestContext&) = default;
    ~DigestContext();

    void Start();
    void Update(const std::uint8_t* bytes, std::size_t count);
    // Update, calling between() after every fourth step of each block compressed straight
    // from bytes: 16 calls for each, and none for the bytes that complete or fill the
    // buffer. The place for independent work, which then runs in the cycles the digest's
    // chain of steps leaves idle (see md5::Compress).
    template <class Between>
    [[gnu::always_inline]] void UpdateAlongside(const std::uint8_t* bytes, std::size_t count, Between&& between);
    DigestText Finish();

private:
    void Transform(const std::uint8_t* block);
    // Adds count bytes to the bit count; returns how many bytes the buffer held before.
    std::size_t Count(std::size_t count);

    std::uint8_t buffer_[64] = {};
    std::uint32_t bitCount_[2] = {};  // low word first
    std::uint32_t state_[4] = {};     // A, B, C, D
};

template <class Between>
[[gnu::always_inline]] inline void DigestContext::UpdateAlongside(const std::uint8_t* bytes, std::size_t count, Between&& between) {
    std::size_t index = Count(count);
    std::size_t taken = 0;
    if (count >= 64 - index) {
        taken = 64 - index;
        std::memcpy(buffer_ + index, bytes, taken);
        Transform(buffer_);
        // Whole blocks go straight from the caller's bytes, without a copy.
        std::uint32_t a = state_[0], b = state_[1], c = state_[2], d = state_[3];
        for (; count - taken >= 64; taken += 64) md5::Compress(a, b, c, d, bytes + taken, between);
        state_[0] = a, state_[1] = b, state_[2] = c, state_[3] = d;
        index = 0;
    }
    if (count > taken) std::memcpy(buffer_ + index, bytes + taken, count - taken);
}

DigestText ComputeDigestText(std::span<const std::uint8_t> bytes);
inline DigestText ComputeDigestText(std::string_view bytes) {
    return ComputeDigestText(std::span(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The bytes of a text up to, not including, its first zero byte. Nothing is converted.
ByteString TextToBytes(std::string_view text);

// Byte-by-byte order of two zero-terminated texts as unsigned values; nullptr counts as
// the empty text. 0 when equal, -1 when first sorts before second, +1 otherwise.
int CompareText(const char* first, const char* second);

}  // namespace jiajiemi
