// SPDX-License-Identifier: MIT
// The password-keyed stream over absolute file positions: z(p) depends only on the
// password and p. Each 4096-byte block has its own RC4 key, made from four bytes of the
// password's own RC4 stream, the password's text key and the block number.
#pragma once

#include "protect/rc4.h"
#include "protect/secret.h"

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

namespace jiajiemi {

class DigestContext;

inline constexpr std::int64_t StreamBlockSize = 4096;
// Outputs of every block key that are drawn and never used.
inline constexpr std::size_t BlockKeyDiscard = 36;

// The password's text key: the bytes of its MD5 digest, last byte first, each as two
// lowercase hexadecimal digits.
using TextKey = std::array<char, 32>;
TextKey MakeTextKey(std::string_view password);
void MakeTextKey(std::string_view password, TextKey& key);  // in place, leaving no copy

// Enciphers (or deciphers: it only XORs) the count bytes of data that lie in the file from
// position blockStart + offset on, all inside block number block, whose block word is word.
void XorBlock(const TextKey& textKey, const std::uint8_t word[4], std::int64_t block, std::size_t offset,
              std::uint8_t* data, std::size_t count);

// Two ways of deciphering a span and digesting what comes out, on one thread. One after the
// other: a cache-sized piece is deciphered, then digested. Interleaved: each four blocks'
// keystream runs between the steps of the digest of the bytes before them, in cycles the
// digest's chain of steps leaves idle. Which one is faster depends on the processor and the
// compiler: interleaved was measured 1.5 times faster on one host, and, before its keystream
// went to a scratch copy, four to seven times slower on another.
enum class DecipherDigestingWay { OneAfterTheOther = 0, Interleaved = 1 };

struct DecipherDigestingWays {
    DecipherDigestingWay chosen = DecipherDigestingWay::OneAfterTheOther;
    double oneAfterTheOther = 0;  // bytes per second, as measured
    double interleaved = 0;
};

// Both ways timed once per process, at their first use, over 128 KiB (a few milliseconds):
// the interleaved way is chosen only where it is clearly faster.
const DecipherDigestingWays& DecipherDigestingChoice();

// The keys of one password. The password stream's block words are drawn once and kept,
// so a call far into a file does not draw the stream again from its start. Everything
// made of the password is zeroed when the keys end.
class PasswordKeys {
public:
    explicit PasswordKeys(std::string_view password);  // password not empty

    const TextKey& textKey() const { return *textKey_; }

    // Enciphers the bytes of data[0, count), which lie in the file at pos onwards;
    // bytes before plainPrefix are left as they are.
    void EncipherSpan(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data, std::size_t count);

    // Deciphers data[0, count) as EncipherSpan does and adds the deciphered bytes to digest,
    // on this thread, in the way DecipherDigestingChoice found faster on this processor.
    void DecipherDigesting(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data, std::size_t count,
                           DigestContext& digest);
    // The same in the way given.
    void DecipherDigesting(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data, std::size_t count,
                           DigestContext& digest, DecipherDigestingWay way);

    // The block word of block b: password stream bytes 4b to 4b+3.
    const std::uint8_t* BlockWord(std::int64_t block);

private:
    // Spans shorter than this take their keystream from a window of whole blocks drawn
    // ahead: a file read or written in small calls then costs about what one large call
    // costs, instead of keying one or two blocks for every call. A window starts with the
    // block a span begins in, so that a small file's one call draws no blocks it does not
    // need, and doubles on a walk onwards.
    static constexpr std::size_t SmallSpanLimit = 16 * StreamBlockSize;
    static constexpr std::size_t MinWindowBlocks = 1;
    // A record's header lies in its file's first bytes and is read and written a field at
    // a time, once per file: a span there that no window holds takes its keystream from its
    // block's key at once, a few hundred steps of the stream where a window costs a whole
    // block or more.
    static constexpr std::int64_t HeaderReach = 128;
    static constexpr std::size_t MaxWindowBlocks = 64;

    void DecipherThenDigest(std::int64_t pos, std::uint8_t* data, std::size_t count, DigestContext& digest);
    void XorFromWindow(std::int64_t pos, std::uint8_t* data, std::size_t count);
    void XorBlocks(std::int64_t pos, std::uint8_t* data, std::size_t count);

    Wiped<TextKey> textKey_;
    Rc4 passwordStream_;     // positioned after the last word drawn
    SecretBytes blockWords_;  // password stream bytes drawn so far
    SecretBytes window_;      // the keystream of whole blocks from windowFirstBlock_ on
    std::int64_t windowFirstBlock_ = -1;  // no window yet, and none that a first span would continue
    std::size_t windowBlocks_ = MinWindowBlocks;
};

}  // namespace jiajiemi
