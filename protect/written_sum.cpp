// SPDX-License-Identifier: MIT
// The checksum of bytes written, stripe by stripe and piece by piece.
#include "protect/written_sum.h"

#include "protect/bytes.h"

#include <algorithm>

namespace jiajiemi {
namespace {

constexpr std::uint64_t Prime1 = 0x9e3779b185ebca87u;
constexpr std::uint64_t Prime2 = 0xc2b2ae3d27d4eb4fu;

std::uint64_t Load64Le(const std::uint8_t* p) { return std::uint64_t(Load32Le(p)) | std::uint64_t(Load32Le(p + 4)) << 32; }

std::uint64_t Round(std::uint64_t lane, std::uint64_t word) {
    lane += word * Prime2;
    lane = (lane << 31) | (lane >> 33);
    return lane * Prime1;
}

}  // namespace

WrittenSum::Seeds WrittenSum::DrawSeeds() {
    Seeds seeds{0x9e3779b97f4a7c15u, 0xbf58476d1ce4e5b9u, 0x94d049bb133111ebu, 0x2545f4914f6cdd1du};
    std::array<std::uint8_t, sizeof(Seeds)> drawn{};
    if (FillRandom(drawn))
        for (std::size_t k = 0; k < seeds.size(); ++k) seeds[k] = Load64Le(drawn.data() + 8 * k);
    return seeds;
}

void WrittenSum::Update(const std::uint8_t* bytes, std::size_t count) {
    count_ += count;
    if (buffered_ > 0) {
        const std::size_t taken = std::min(count, Stripe - buffered_);
        std::copy_n(bytes, taken, buffer_.data() + buffered_);
        buffered_ += taken;
        bytes += taken;
        count -= taken;
        if (buffered_ < Stripe) return;
        Stripes(buffer_.data(), 1);
        buffered_ = 0;
    }
    const std::size_t whole = count / Stripe;
    Stripes(bytes, whole);
    buffered_ = count - whole * Stripe;
    std::copy_n(bytes + whole * Stripe, buffered_, buffer_.data());
}

std::uint64_t WrittenSum::Finish() {
    // The last stripe padded with zeros; the count tells it from one that held them.
    std::fill(buffer_.begin() + std::ptrdiff_t(buffered_), buffer_.end(), std::uint8_t(0));
    Stripes(buffer_.data(), 1);
    std::uint64_t sum = count_ * Prime2;
    for (const std::uint64_t lane : lanes_) sum = Round(sum ^ lane, lane);
    sum ^= sum >> 33;
    sum *= Prime1;
    return sum ^ (sum >> 29);
}

void WrittenSum::Stripes(const std::uint8_t* bytes, std::size_t count) {
    // Lanes in locals: the compiler then keeps them in registers, and the four rounds of a
    // stripe run side by side.
    std::uint64_t a = lanes_[0], b = lanes_[1], c = lanes_[2], d = lanes_[3];
    for (std::size_t k = 0; k < count; ++k, bytes += Stripe) {
        a = Round(a, Load64Le(bytes));
        b = Round(b, Load64Le(bytes + 8));
        c = Round(c, Load64Le(bytes + 16));
        d = Round(d, Load64Le(bytes + 24));
    }
    lanes_ = {a, b, c, d};
}

std::uint64_t PieceSum(const WrittenSum::Seeds& seeds, std::size_t index, const std::uint8_t* bytes, std::size_t count) {
    WrittenSum::Seeds own = seeds;
    own[0] ^= std::uint64_t(index) * 0x9e3779b97f4a7c15u;
    own[3] += std::uint64_t(index);
    WrittenSum sum(own);
    sum.Update(bytes, count);
    return sum.Finish();
}

}  // namespace jiajiemi
