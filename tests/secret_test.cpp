// SPDX-License-Identifier: MIT
// Secrets are zeroed when they go: the wiping allocator, the holders and the RC4 states.
#include "protect/rc4.h"
#include "protect/secret.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <string>
#include <vector>

namespace jiajiemi {
namespace {

// What each block held when it was given back, as seen by an allocator under test.
std::vector<std::vector<std::uint8_t>> freedBlocks;

template <typename T>
struct RecordingAllocator : std::allocator<T> {
    using value_type = T;
    template <typename U>
    struct rebind {
        using other = RecordingAllocator<U>;
    };
    RecordingAllocator() = default;
    template <typename U>
    RecordingAllocator(const RecordingAllocator<U>&) {}
    void deallocate(T* block, std::size_t n) {
        const auto* bytes = reinterpret_cast<const std::uint8_t*>(block);
        freedBlocks.emplace_back(bytes, bytes + n * sizeof(T));
        std::allocator<T>::deallocate(block, n);
    }
};

bool AllZero(const std::vector<std::uint8_t>& bytes) {
    return std::all_of(bytes.begin(), bytes.end(), [](std::uint8_t b) { return b == 0; });
}

// Grows a vector byte by byte through several new blocks, then lets it go.
template <typename Allocator>
void GrowAndDrop() {
    std::vector<std::uint8_t, Allocator> secret;
    for (int k = 0; k < 1000; ++k) secret.push_back(std::uint8_t(0x5a));
}

TEST(Secret, EveryBlockIsZeroedBeforeItIsFreed) {
    // Without wiping, the blocks given back still hold the secret: the recording sees it.
    freedBlocks.clear();
    GrowAndDrop<RecordingAllocator<std::uint8_t>>();
    ASSERT_GE(freedBlocks.size(), 3u);
    EXPECT_FALSE(AllZero(freedBlocks.back()));

    // With it, every block, those left behind by growing and the last one, is zeros.
    freedBlocks.clear();
    GrowAndDrop<WipingAllocator<std::uint8_t, RecordingAllocator<std::uint8_t>>>();
    ASSERT_GE(freedBlocks.size(), 3u);
    for (const auto& block : freedBlocks) EXPECT_TRUE(AllZero(block)) << block.size() << " bytes";
}

TEST(Secret, HoldersZeroWhatTheyHeld) {
    std::string typed = "a password long enough to live outside the string";
    const std::string original = typed;
    const SecretText secret(std::move(typed));
    EXPECT_EQ(secret.view(), original);
    EXPECT_EQ(typed, std::string(original.size(), '\0')) << "the text it was made from is zeroed";

    Wiped<std::array<std::uint8_t, 32>> key;
    key->fill(0xa5);
    key.Wipe();  // what the destructor does
    EXPECT_TRUE(std::all_of(key->begin(), key->end(), [](std::uint8_t b) { return b == 0; }));
}

TEST(Secret, Rc4StatesAreZeroed) {
    const std::uint8_t key[] = {1, 2, 3, 4, 5};
    std::array<std::uint8_t, 64> out{};

    Rc4 single(key, sizeof key);
    single.Generate(out.data(), out.size());
    ASSERT_FALSE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));
    single.Wipe();  // what the destructor does: a zeroed state gives nothing but zeros
    single.Generate(out.data(), out.size());
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0; }));

    const std::uint8_t* keys[4] = {key, key, key, key};
    Rc4Quad quad(keys, sizeof key);
    std::array<std::array<std::uint8_t, 64>, 4> data{};
    std::uint8_t* starts[4] = {data[0].data(), data[1].data(), data[2].data(), data[3].data()};
    quad.Wipe();
    quad.XorInto(starts, 64);
    for (const auto& lane : data) EXPECT_TRUE(std::all_of(lane.begin(), lane.end(), [](std::uint8_t b) { return b == 0; }));
    // Keyed again, it gives the stream of its key.
    quad.Key(keys, sizeof key);
    quad.XorInto(starts, 64);
    Rc4 reference(key, sizeof key);
    reference.Generate(out.data(), out.size());
    for (const auto& lane : data) EXPECT_EQ(lane, out);
}

}  // namespace
}  // namespace jiajiemi
