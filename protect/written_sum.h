// SPDX-License-Identifier: MIT
// The checksum a file's new bytes are found the same by when they are read back before
// the file takes another's place.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>

namespace jiajiemi {

// A checksum of bytes written, to find them the same when they are read back: four lanes
// of 64-bit multiply-and-rotate over 32-byte stripes, seeded at random for each file, then
// mixed with the count. It finds what a disk or a file system does to bytes (a lost write,
// a page of zeros, a flipped bit, pieces out of place) but by a chance near 2^-64, at a
// small part of the cost of a keyed tag. It is no defence against a person, and needs
// none: a temporary file is its owner's alone, held by its descriptor from creation to
// rename.
class WrittenSum {
public:
    using Seeds = std::array<std::uint64_t, 4>;

    // Seeds drawn at random; fixed ones without random bytes to be had, which find a
    // disk's changes as well.
    static Seeds DrawSeeds();

    explicit WrittenSum(const Seeds& seeds) : lanes_(seeds) {}

    // Any split of the same bytes into calls gives the same sum.
    void Update(const std::uint8_t* bytes, std::size_t count);
    std::uint64_t Finish();

private:
    static constexpr std::size_t Stripe = 32;

    void Stripes(const std::uint8_t* bytes, std::size_t count);

    Seeds lanes_;
    std::array<std::uint8_t, Stripe> buffer_{};
    std::size_t buffered_ = 0;
    std::uint64_t count_ = 0;
};

// The checksum of piece number index of a file's bytes. Each piece is summed on its own,
// with seeds of its own number, and the pieces' sums are added: reading back may then
// take the pieces in any order, on every core, and a piece found in another's place still
// counts as changed.
std::uint64_t PieceSum(const WrittenSum::Seeds& seeds, std::size_t index, const std::uint8_t* bytes, std::size_t count);

}  // namespace jiajiemi
