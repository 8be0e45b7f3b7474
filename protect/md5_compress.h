// SPDX-License-Identifier: MIT
// The MD5 compression function (RFC 1321), one 64-byte block at a time, with room for other
// work between its steps. Each of the 64 steps waits for the one before it, so a core
// digesting alone leaves most of its units idle: independent work placed between the steps
// runs in those cycles at little cost. Placed after all 64 steps instead, it would wait
// behind them.
#pragma once

#include "protect/bytes.h"

#include <cstdint>

namespace jiajiemi {
namespace md5 {

inline std::uint32_t Rotl(std::uint32_t x, int n) { return (x << n) | (x >> (32 - n)); }

// Three of the four round functions, F in the form that needs one operation less; G,
// (x & z) | (y & ~z), is added in its two halves by JIAJIEMI_MD5_STEP_G.
inline std::uint32_t F(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return z ^ (x & (y ^ z)); }
inline std::uint32_t H(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return x ^ (y ^ z); }
inline std::uint32_t I(std::uint32_t x, std::uint32_t y, std::uint32_t z) { return y ^ (x | ~z); }

// The word and the constant go into a first, while f waits for b, the step before's result.
#define JIAJIEMI_MD5_STEP(f, a, b, c, d, x, s, ac) \
    (a) += (x) + std::uint32_t(ac); \
    (a) += f((b), (c), (d)); \
    (a) = Rotl((a), (s)) + (b)

// G's two halves, x & z and y & ~z, have no bit in common, so they may be added one by
// one: the half without b goes in before b is known.
#define JIAJIEMI_MD5_STEP_G(a, b, c, d, x, s, ac) \
    (a) += (x) + std::uint32_t(ac) + ((c) & ~(d)); \
    (a) += (b) & (d); \
    (a) = Rotl((a), (s)) + (b)

// Compresses the 64 bytes of block into the state words a, b, c and d, calling between()
// after every fourth step: 16 calls.
template <class Between>
[[gnu::always_inline]] inline void Compress(std::uint32_t& a, std::uint32_t& b, std::uint32_t& c, std::uint32_t& d,
                                            const std::uint8_t* block, Between&& between) {
    std::uint32_t x[16];
    for (int k = 0; k < 16; ++k) x[k] = Load32Le(block + 4 * k);
    const std::uint32_t aa = a, bb = b, cc = c, dd = d;

    JIAJIEMI_MD5_STEP(F, a, b, c, d, x[0], 7, 0xd76aa478);
    JIAJIEMI_MD5_STEP(F, d, a, b, c, x[1], 12, 0xe8c7b756);
    JIAJIEMI_MD5_STEP(F, c, d, a, b, x[2], 17, 0x242070db);
    JIAJIEMI_MD5_STEP(F, b, c, d, a, x[3], 22, 0xc1bdceee);
    between();
    JIAJIEMI_MD5_STEP(F, a, b, c, d, x[4], 7, 0xf57c0faf);
    JIAJIEMI_MD5_STEP(F, d, a, b, c, x[5], 12, 0x4787c62a);
    JIAJIEMI_MD5_STEP(F, c, d, a, b, x[6], 17, 0xa8304613);
    JIAJIEMI_MD5_STEP(F, b, c, d, a, x[7], 22, 0xfd469501);
    between();
    JIAJIEMI_MD5_STEP(F, a, b, c, d, x[8], 7, 0x698098d8);
    JIAJIEMI_MD5_STEP(F, d, a, b, c, x[9], 12, 0x8b44f7af);
    JIAJIEMI_MD5_STEP(F, c, d, a, b, x[10], 17, 0xffff5bb1);
    JIAJIEMI_MD5_STEP(F, b, c, d, a, x[11], 22, 0x895cd7be);
    between();
    JIAJIEMI_MD5_STEP(F, a, b, c, d, x[12], 7, 0x6b901122);
    JIAJIEMI_MD5_STEP(F, d, a, b, c, x[13], 12, 0xfd987193);
    JIAJIEMI_MD5_STEP(F, c, d, a, b, x[14], 17, 0xa679438e);
    JIAJIEMI_MD5_STEP(F, b, c, d, a, x[15], 22, 0x49b40821);
    between();

    JIAJIEMI_MD5_STEP_G(a, b, c, d, x[1], 5, 0xf61e2562);
    JIAJIEMI_MD5_STEP_G(d, a, b, c, x[6], 9, 0xc040b340);
    JIAJIEMI_MD5_STEP_G(c, d, a, b, x[11], 14, 0x265e5a51);
    JIAJIEMI_MD5_STEP_G(b, c, d, a, x[0], 20, 0xe9b6c7aa);
    between();
    JIAJIEMI_MD5_STEP_G(a, b, c, d, x[5], 5, 0xd62f105d);
    JIAJIEMI_MD5_STEP_G(d, a, b, c, x[10], 9, 0x02441453);
    JIAJIEMI_MD5_STEP_G(c, d, a, b, x[15], 14, 0xd8a1e681);
    JIAJIEMI_MD5_STEP_G(b, c, d, a, x[4], 20, 0xe7d3fbc8);
    between();
    JIAJIEMI_MD5_STEP_G(a, b, c, d, x[9], 5, 0x21e1cde6);
    JIAJIEMI_MD5_STEP_G(d, a, b, c, x[14], 9, 0xc33707d6);
    JIAJIEMI_MD5_STEP_G(c, d, a, b, x[3], 14, 0xf4d50d87);
    JIAJIEMI_MD5_STEP_G(b, c, d, a, x[8], 20, 0x455a14ed);
    between();
    JIAJIEMI_MD5_STEP_G(a, b, c, d, x[13], 5, 0xa9e3e905);
    JIAJIEMI_MD5_STEP_G(d, a, b, c, x[2], 9, 0xfcefa3f8);
    JIAJIEMI_MD5_STEP_G(c, d, a, b, x[7], 14, 0x676f02d9);
    JIAJIEMI_MD5_STEP_G(b, c, d, a, x[12], 20, 0x8d2a4c8a);
    between();

    JIAJIEMI_MD5_STEP(H, a, b, c, d, x[5], 4, 0xfffa3942);
    JIAJIEMI_MD5_STEP(H, d, a, b, c, x[8], 11, 0x8771f681);
    JIAJIEMI_MD5_STEP(H, c, d, a, b, x[11], 16, 0x6d9d6122);
    JIAJIEMI_MD5_STEP(H, b, c, d, a, x[14], 23, 0xfde5380c);
    between();
    JIAJIEMI_MD5_STEP(H, a, b, c, d, x[1], 4, 0xa4beea44);
    JIAJIEMI_MD5_STEP(H, d, a, b, c, x[4], 11, 0x4bdecfa9);
    JIAJIEMI_MD5_STEP(H, c, d, a, b, x[7], 16, 0xf6bb4b60);
    JIAJIEMI_MD5_STEP(H, b, c, d, a, x[10], 23, 0xbebfbc70);
    between();
    JIAJIEMI_MD5_STEP(H, a, b, c, d, x[13], 4, 0x289b7ec6);
    JIAJIEMI_MD5_STEP(H, d, a, b, c, x[0], 11, 0xeaa127fa);
    JIAJIEMI_MD5_STEP(H, c, d, a, b, x[3], 16, 0xd4ef3085);
    JIAJIEMI_MD5_STEP(H, b, c, d, a, x[6], 23, 0x04881d05);
    between();
    JIAJIEMI_MD5_STEP(H, a, b, c, d, x[9], 4, 0xd9d4d039);
    JIAJIEMI_MD5_STEP(H, d, a, b, c, x[12], 11, 0xe6db99e5);
    JIAJIEMI_MD5_STEP(H, c, d, a, b, x[15], 16, 0x1fa27cf8);
    JIAJIEMI_MD5_STEP(H, b, c, d, a, x[2], 23, 0xc4ac5665);
    between();

    JIAJIEMI_MD5_STEP(I, a, b, c, d, x[0], 6, 0xf4292244);
    JIAJIEMI_MD5_STEP(I, d, a, b, c, x[7], 10, 0x432aff97);
    JIAJIEMI_MD5_STEP(I, c, d, a, b, x[14], 15, 0xab9423a7);
    JIAJIEMI_MD5_STEP(I, b, c, d, a, x[5], 21, 0xfc93a039);
    between();
    JIAJIEMI_MD5_STEP(I, a, b, c, d, x[12], 6, 0x655b59c3);
    JIAJIEMI_MD5_STEP(I, d, a, b, c, x[3], 10, 0x8f0ccc92);
    JIAJIEMI_MD5_STEP(I, c, d, a, b, x[10], 15, 0xffeff47d);
    JIAJIEMI_MD5_STEP(I, b, c, d, a, x[1], 21, 0x85845dd1);
    between();
    JIAJIEMI_MD5_STEP(I, a, b, c, d, x[8], 6, 0x6fa87e4f);
    JIAJIEMI_MD5_STEP(I, d, a, b, c, x[15], 10, 0xfe2ce6e0);
    JIAJIEMI_MD5_STEP(I, c, d, a, b, x[6], 15, 0xa3014314);
    JIAJIEMI_MD5_STEP(I, b, c, d, a, x[13], 21, 0x4e0811a1);
    between();
    JIAJIEMI_MD5_STEP(I, a, b, c, d, x[4], 6, 0xf7537e82);
    JIAJIEMI_MD5_STEP(I, d, a, b, c, x[11], 10, 0xbd3af235);
    JIAJIEMI_MD5_STEP(I, c, d, a, b, x[2], 15, 0x2ad7d2bb);
    JIAJIEMI_MD5_STEP(I, b, c, d, a, x[9], 21, 0xeb86d391);
    between();

    a += aa;
    b += bb;
    c += cc;
    d += dd;
}

#undef JIAJIEMI_MD5_STEP
#undef JIAJIEMI_MD5_STEP_G

}  // namespace md5
}  // namespace jiajiemi
