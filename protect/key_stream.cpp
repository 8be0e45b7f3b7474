// SPDX-License-Identifier: MIT
// The password-keyed stream over absolute file positions.
#include "protect/key_stream.h"

#include "protect/digest_text.h"
#include "protect/parallel.h"

#include <algorithm>
#include <chrono>
#include <vector>

namespace jiajiemi {

void MakeTextKey(std::string_view password, TextKey& key) {
    const SecretText digest(ComputeDigestText(password));
    // Swapping each pair of digits and then reversing all 32 characters gives the digest
    // bytes in reverse order, each still high digit first.
    const std::string_view text = digest;
    for (std::size_t k = 0; k < 16; ++k) {
        key[2 * k] = text[30 - 2 * k];
        key[2 * k + 1] = text[31 - 2 * k];
    }
}

TextKey MakeTextKey(std::string_view password) {
    TextKey key;
    MakeTextKey(password, key);
    return key;
}

namespace {

constexpr std::size_t BlockKeyLength = 40;

void MakeBlockKey(const TextKey& textKey, const std::uint8_t word[4], std::int64_t block,
                  std::uint8_t key[BlockKeyLength]) {
    std::copy(word, word + 4, key);
    std::copy(textKey.begin(), textKey.end(), key + 4);
    // The word read as a little-endian number, XORed with the block number, written back.
    Store32Le(key + 36, Load32Le(word) ^ std::uint32_t(block));
}

// Keys cipher's four streams for the four blocks from block on, their first bytes discarded.
void KeyFourBlocks(const TextKey& textKey, const std::uint8_t* words, std::int64_t block, Rc4Quad& cipher) {
    std::uint8_t keys[4][BlockKeyLength];
    const std::uint8_t* keyStarts[4];
    for (int n = 0; n < 4; ++n) {
        MakeBlockKey(textKey, words + 4 * (block + n), block + n, keys[n]);
        keyStarts[n] = keys[n];
    }
    cipher.Key(keyStarts, BlockKeyLength);
    Wipe(keys, sizeof keys);
    cipher.Discard(BlockKeyDiscard);
}

// Enciphers the four whole blocks from block on, which lie in data one after another,
// keying cipher for them.
void XorFourBlocks(const TextKey& textKey, const std::uint8_t* words, std::int64_t block, std::uint8_t* data,
                   Rc4Quad& cipher) {
    KeyFourBlocks(textKey, words, block, cipher);
    cipher.XorIntoConsecutive<StreamBlockSize>(data, StreamBlockSize);
}

// XorFourBlocks, while digest takes in count bytes from digested (which lie elsewhere):
// the keystream's steps go between the digest's, into a scratch copy of the four blocks,
// which is then XORed into data at once. Up to the four blocks' size of them, the digest's
// steps never outnumber the keystream's; any more are digested after.
// Not inlined: on its own, the function leaves the compiler the registers the two loops
// share.
[[gnu::noinline]] void XorFourBlocksDigesting(const TextKey& textKey, const std::uint8_t* words,
                                              std::int64_t block, std::uint8_t* data, Rc4Quad& cipher,
                                              DigestContext& digest, const std::uint8_t* digested,
                                              std::size_t count) {
    alignas(64) std::uint8_t keystream[4 * StreamBlockSize];
    KeyFourBlocks(textKey, words, block, cipher);
    std::size_t done = 0;  // steps of the keystream taken between the digest's
    {
        Rc4Quad::ConsecutiveWalk<StreamBlockSize> walk(cipher, keystream);
        const std::size_t alongside = std::min<std::size_t>(count, 4 * StreamBlockSize);
        digest.UpdateAlongside(digested, alongside, [&]() __attribute__((always_inline)) { walk.Step(); });
        done = std::size_t(walk.at() - keystream);
        digest.Update(digested + alongside, count - alongside);
    }
    for (std::size_t lane = 0; lane < 4; ++lane) {
        std::uint8_t* into = data + lane * StreamBlockSize;
        const std::uint8_t* from = keystream + lane * StreamBlockSize;
        for (std::size_t k = 0; k < done; ++k) into[k] ^= from[k];
        Wipe(keystream + lane * StreamBlockSize, done);
    }
    cipher.XorIntoConsecutive<StreamBlockSize>(data + done, std::size_t(StreamBlockSize) - done);
}

// Enciphers the bytes of [pos, end) that lie in the three or four blocks from block on
// (count of them), some of which data covers only in part (a span's first and last): all
// four streams run side by side, those of blocks not wholly in data into a scratch block,
// whose part in the span is then XORed in. Three streams side by side still take less time
// than three one after the other.
void XorBlocksSideBySide(const TextKey& textKey, const std::uint8_t* words, std::int64_t block, std::size_t count,
                         std::int64_t pos, std::int64_t end, std::uint8_t* data, Rc4Quad& cipher) {
    alignas(64) std::uint8_t scratch[4][StreamBlockSize];
    std::uint8_t keys[4][BlockKeyLength];
    const std::uint8_t* keyStarts[4];
    std::uint8_t* lanes[4];
    for (std::size_t n = 0; n < 4; ++n) {
        // A lane beyond the blocks asked for repeats the last block's key, and is dropped.
        const std::int64_t b = block + std::int64_t(std::min(n, count - 1));
        MakeBlockKey(textKey, words + 4 * b, b, keys[n]);
        keyStarts[n] = keys[n];
        const std::int64_t blockStart = b * StreamBlockSize;
        const bool whole = n < count && blockStart >= pos && blockStart + StreamBlockSize <= end;
        lanes[n] = whole ? data + (blockStart - pos) : scratch[n];
        if (!whole) std::fill_n(scratch[n], StreamBlockSize, std::uint8_t(0));
    }
    cipher.Key(keyStarts, BlockKeyLength);
    Wipe(keys, sizeof keys);
    cipher.Discard(BlockKeyDiscard);
    cipher.XorInto(lanes, StreamBlockSize);
    for (std::size_t n = 0; n < count; ++n) {
        if (lanes[n] != scratch[n]) continue;
        const std::int64_t blockStart = (block + std::int64_t(n)) * StreamBlockSize;
        const std::int64_t begin = std::max(pos, blockStart);
        const std::int64_t stop = std::min(end, blockStart + StreamBlockSize);
        const std::uint8_t* keystream = scratch[n] + (begin - blockStart);
        std::uint8_t* into = data + (begin - pos);
        for (std::int64_t k = 0; k < stop - begin; ++k) into[k] ^= keystream[k];
    }
    Wipe(scratch, sizeof scratch);
}

}  // namespace

void XorBlock(const TextKey& textKey, const std::uint8_t word[4], std::int64_t block, std::size_t offset,
              std::uint8_t* data, std::size_t count) {
    std::uint8_t key[BlockKeyLength];
    MakeBlockKey(textKey, word, block, key);
    Rc4 cipher(key, sizeof key);  // a local: the compiler can see that data never aliases it
    Wipe(key, sizeof key);
    cipher.Discard(BlockKeyDiscard + offset);
    cipher.XorInto(data, count);
}

namespace {

// Enciphers the bytes of [pos, end), which data holds, that lie in the blocks firstBlock +
// from to firstBlock + to - 1, on this thread: whole blocks four at a time, the rest side
// by side or one by one.
void XorBlockRange(const TextKey& textKey, const std::uint8_t* words, std::int64_t firstBlock, std::size_t from,
                   std::size_t to, std::int64_t pos, std::int64_t end, std::uint8_t* data) {
    Rc4Quad cipher;  // keyed for every four blocks, zeroed once at the end
    for (std::size_t k = from; k < to;) {
        const std::int64_t block = firstBlock + std::int64_t(k);
        const std::int64_t blockStart = block * StreamBlockSize;
        if (k + 4 <= to && blockStart >= pos && blockStart + 4 * StreamBlockSize <= end) {
            XorFourBlocks(textKey, words, block, data + (blockStart - pos), cipher);
            k += 4;
            continue;
        }
        // The span's partial end blocks, and the last few of a range, go side by side
        // too when there are three or four of them.
        if (const std::size_t group = std::min<std::size_t>(4, to - k); group >= 3) {
            XorBlocksSideBySide(textKey, words, block, group, pos, end, data, cipher);
            k += group;
            continue;
        }
        const std::int64_t begin = std::max(pos, blockStart);
        const std::int64_t stop = std::min(end, blockStart + StreamBlockSize);
        XorBlock(textKey, words + block * 4, block, std::size_t(begin - blockStart), data + (begin - pos),
                 std::size_t(stop - begin));
        ++k;
    }
}

}  // namespace

PasswordKeys::PasswordKeys(std::string_view password)
    : passwordStream_(reinterpret_cast<const std::uint8_t*>(password.data()), password.size()) {
    MakeTextKey(password, *textKey_);
}

const std::uint8_t* PasswordKeys::BlockWord(std::int64_t block) {
    const std::size_t needed = std::size_t(block + 1) * 4;
    if (blockWords_.size() < needed) {
        const std::size_t have = blockWords_.size();
        blockWords_.resize(needed);
        passwordStream_.Generate(blockWords_.data() + have, needed - have);
    }
    return blockWords_.data() + block * 4;
}

void PasswordKeys::EncipherSpan(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data, std::size_t count) {
    if (plainPrefix < 0) plainPrefix = 0;
    if (pos < plainPrefix) {
        const std::int64_t plain = plainPrefix - pos;
        if (std::int64_t(count) <= plain) return;
        data += plain;
        count -= std::size_t(plain);
        pos = plainPrefix;
    }
    if (count == 0) return;
    if (count < SmallSpanLimit) {
        const std::int64_t windowStart = windowFirstBlock_ * StreamBlockSize;
        const bool inWindow = windowFirstBlock_ >= 0 && pos >= windowStart &&
                              pos + std::int64_t(count) <= windowStart + std::int64_t(window_.size());
        if (pos + std::int64_t(count) <= HeaderReach && !inWindow)
            XorBlock(*textKey_, BlockWord(0), 0, std::size_t(pos), data, count);
        else
            XorFromWindow(pos, data, count);
        return;
    }
    XorBlocks(pos, data, count);
}

void PasswordKeys::DecipherDigesting(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data,
                                     std::size_t count, DigestContext& digest) {
    DecipherDigesting(plainPrefix, pos, data, count, digest, DecipherDigestingChoice().chosen);
}

void PasswordKeys::DecipherDigesting(std::int64_t plainPrefix, std::int64_t pos, std::uint8_t* data,
                                     std::size_t count, DigestContext& digest, DecipherDigestingWay way) {
    if (plainPrefix < 0) plainPrefix = 0;
    if (pos < plainPrefix) {  // plain bytes: only digested
        const std::size_t plain = std::min(count, std::size_t(plainPrefix - pos));
        digest.Update(data, plain);
        data += plain;
        count -= plain;
        pos += std::int64_t(plain);
    }
    if (count == 0) return;
    if (way == DecipherDigestingWay::OneAfterTheOther) {
        DecipherThenDigest(pos, data, count, digest);
        return;
    }
    const std::int64_t end = pos + std::int64_t(count);
    constexpr std::int64_t GroupSize = 4 * StreamBlockSize;
    // Every group of four whole blocks is deciphered while the bytes before it are digested;
    // the span's partial blocks at either end are deciphered on their own.
    std::int64_t group = (pos + StreamBlockSize - 1) / StreamBlockSize * StreamBlockSize;
    if (group + GroupSize > end) {
        EncipherSpan(0, pos, data, count);
        digest.Update(data, count);
        return;
    }
    if (group > pos) XorBlocks(pos, data, std::size_t(group - pos));
    BlockWord((end - 1) / StreamBlockSize);
    const std::uint8_t* undigested = data;
    Rc4Quad cipher;
    for (; group + GroupSize <= end; group += GroupSize) {
        std::uint8_t* const groupData = data + (group - pos);
        XorFourBlocksDigesting(*textKey_, blockWords_.data(), group / StreamBlockSize, groupData, cipher, digest,
                               undigested, std::size_t(groupData - undigested));
        undigested = groupData;
    }
    if (group < end) XorBlocks(group, data + (group - pos), std::size_t(end - group));
    digest.Update(undigested, std::size_t(data + count - undigested));
}

void PasswordKeys::DecipherThenDigest(std::int64_t pos, std::uint8_t* data, std::size_t count,
                                      DigestContext& digest) {
    const std::int64_t end = pos + std::int64_t(count);
    BlockWord((end - 1) / StreamBlockSize);
    // Pieces small enough that their deciphered bytes are still in the core's nearest
    // caches when the digest reads them.
    constexpr std::int64_t Piece = 16 * StreamBlockSize;
    for (std::int64_t at = pos; at < end;) {
        const std::int64_t next = std::min(end, (at / Piece + 1) * Piece);
        const std::int64_t first = at / StreamBlockSize;
        const std::int64_t last = (next - 1) / StreamBlockSize;
        std::uint8_t* const piece = data + (at - pos);
        XorBlockRange(*textKey_, blockWords_.data(), first, 0, std::size_t(last - first + 1), at, next, piece);
        digest.Update(piece, std::size_t(next - at));
        at = next;
    }
}

namespace {

DecipherDigestingWays MeasureDecipherDigestingWays() {
    // Enough for seven of the interleaved way's groups of four blocks, and little enough that
    // the eight timings together take a few milliseconds.
    constexpr std::size_t Size = 32 * StreamBlockSize;
    std::vector<std::uint8_t> bytes(Size);
    for (std::size_t k = 0; k < Size; ++k) bytes[k] = std::uint8_t(k * 131 + (k >> 9));
    PasswordKeys keys("ways");
    double best[2] = {1e9, 1e9};
    // The best of a few turns each, alternating, so that a moment when another program
    // holds the core counts against neither way.
    for (int turn = 0; turn < 4; ++turn) {
        for (int way = 0; way < 2; ++way) {
            DigestContext digest;
            digest.Start();
            const auto started = std::chrono::steady_clock::now();
            keys.DecipherDigesting(0, StreamBlockSize, bytes.data(), Size, digest, DecipherDigestingWay(way));
            const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
            best[way] = std::min(best[way], std::max(took.count(), 1e-9));
            digest.Finish();
        }
    }
    DecipherDigestingWays ways;
    ways.oneAfterTheOther = double(Size) / best[int(DecipherDigestingWay::OneAfterTheOther)];
    ways.interleaved = double(Size) / best[int(DecipherDigestingWay::Interleaved)];
    // The interleaved way only where it clearly wins: one after the other is never far
    // from the best, the interleaved way has been found several times slower.
    ways.chosen = ways.interleaved > 1.1 * ways.oneAfterTheOther ? DecipherDigestingWay::Interleaved
                                                                 : DecipherDigestingWay::OneAfterTheOther;
    return ways;
}

}  // namespace

const DecipherDigestingWays& DecipherDigestingChoice() {
    static const DecipherDigestingWays ways = MeasureDecipherDigestingWays();
    return ways;
}

void PasswordKeys::XorFromWindow(std::int64_t pos, std::uint8_t* data, std::size_t count) {
    while (count > 0) {
        const std::int64_t block = pos / StreamBlockSize;
        const std::int64_t windowStart = windowFirstBlock_ * StreamBlockSize;
        const std::int64_t windowEnd = windowStart + std::int64_t(window_.size());
        if (pos < windowStart || pos >= windowEnd) {
            // A walk onwards in small steps gets ever longer windows; a jump starts short.
            windowBlocks_ = block * StreamBlockSize == windowEnd ? std::min(2 * windowBlocks_, MaxWindowBlocks)
                                                                  : MinWindowBlocks;
            window_.assign(windowBlocks_ * StreamBlockSize, 0);
            windowFirstBlock_ = block;
            XorBlocks(block * StreamBlockSize, window_.data(), window_.size());
            continue;
        }
        const std::size_t at = std::size_t(pos - windowStart);
        const std::size_t n = std::min(count, window_.size() - at);
        const std::uint8_t* keystream = window_.data() + at;  // a local: data's bytes may alias anything else
        for (std::size_t k = 0; k < n; ++k) data[k] ^= keystream[k];
        pos += std::int64_t(n);
        data += n;
        count -= n;
    }
}

void PasswordKeys::XorBlocks(std::int64_t pos, std::uint8_t* data, std::size_t count) {
    const std::int64_t firstBlock = pos / StreamBlockSize;
    const std::int64_t end = pos + std::int64_t(count);
    const std::int64_t lastBlock = (end - 1) / StreamBlockSize;
    BlockWord(lastBlock);  // draws every word up to the last block, once, before the threads start
    const std::uint8_t* words = blockWords_.data();

    // Every block has its own key, so blocks are independent units of work.
    constexpr std::size_t BlocksPerThreadAtLeast = 64;
    ParallelFor(std::size_t(lastBlock - firstBlock + 1), BlocksPerThreadAtLeast, [&](std::size_t from, std::size_t to) {
        XorBlockRange(*textKey_, words, firstBlock, from, to, pos, end, data);
    });
}

}  // namespace jiajiemi
