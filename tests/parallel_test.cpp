// SPDX-License-Identifier: MIT
// The pipeline's one way to fail: the first exception of the producer, of a stage or of a
// follower stops every thread and comes out once they have all ended, whatever the ring's
// fill. Stages between them change each piece in turn, and hand each on as they finish it.
// And work told to stay on its thread does, all of it, in order.
#include "protect/parallel.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <optional>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

namespace jiajiemi {
namespace {

TEST(ProduceAndFollow, FirstFailureStopsEveryone) {
    struct Case {
        std::string what;
        int throwingFollower;  // -1: the producer throws
        std::size_t failAt;    // the item at which it throws
    };
    const Case cases[] = {
        {"the fast follower, while the producer waits on the slow one", 0, 6},
        {"the slow follower", 1, 5},
        {"the producer, with the ring full", -1, 9},
        {"the first piece", 0, 0},
    };
    constexpr std::size_t Piece = 1, Count = 1000;
    for (const Case& c : cases) {
        for (int round = 0; round < 20; ++round) {
            std::vector<std::uint8_t> ring(4 * Piece);
            std::atomic<std::size_t> produced{0};
            const auto follower = [&](int index, bool slow) {
                return [&, index, slow](std::span<const std::uint8_t>, std::size_t first) {
                    if (slow) std::this_thread::sleep_for(std::chrono::microseconds(200));
                    if (index == c.throwingFollower && first >= c.failAt) throw std::runtime_error(c.what);
                };
            };
            try {
                ProduceAndFollow(Count, Piece, ring, [&](std::span<std::uint8_t> slot, std::size_t first) {
                    if (c.throwingFollower < 0 && first >= c.failAt) throw std::runtime_error(c.what);
                    produced = first + slot.size();
                    return slot.size();
                }, {follower(0, false), follower(1, true)});
                ADD_FAILURE() << c.what << ": no exception came out";
            } catch (const std::runtime_error& error) {
                EXPECT_EQ(error.what(), c.what);
            }
            // Stopped early: the ring holds four pieces, so nothing ran far past the failure.
            EXPECT_LT(produced.load(), c.failAt + 4 * Piece + 2) << c.what;
        }
    }
}

// Stages change each piece in order, each after the one before it and before the
// followers see it, and no piece is produced into a slot still in use: every worker finds
// exactly the bytes the steps before it made, with the workers' speeds varied. A stage that
// throws stops the run as a follower does.
TEST(ProduceChangeAndFollow, EachPieceChangedInTurnThenFollowed) {
    constexpr std::size_t Piece = 4, Count = 4000;
    for (int round = 0; round < 6; ++round) {
        const bool slowFirst = round % 2 == 0;
        const auto pause = [](bool slow) {
            if (slow) std::this_thread::sleep_for(std::chrono::microseconds(50));
        };
        std::vector<std::uint8_t> ring(3 * Piece);
        std::vector<std::size_t> seen[3];
        const auto check = [&](std::span<const std::uint8_t> slot, std::size_t first, int steps) {
            for (std::size_t k = 0; k < slot.size(); ++k) {
                std::uint8_t expected = std::uint8_t(first + k);
                if (steps >= 1) expected = std::uint8_t(expected + 1);
                if (steps >= 2) expected ^= 0x55;
                ASSERT_EQ(slot[k], expected) << "item " << first + k << " after " << steps << " stages";
            }
        };
        const std::size_t produced = ProduceChangeAndFollow(
            Count, Piece, ring,
            [&](std::span<std::uint8_t> slot, std::size_t first) {
                for (std::size_t k = 0; k < slot.size(); ++k) slot[k] = std::uint8_t(first + k);
                return slot.size();
            },
            {[&](std::span<std::uint8_t> slot, std::size_t first) {
                 pause(slowFirst && first % 64 == 0);
                 check(slot, first, 0);
                 for (auto& byte : slot) byte = std::uint8_t(byte + 1);
                 seen[0].push_back(first);
             },
             [&](std::span<std::uint8_t> slot, std::size_t first) {
                 pause(!slowFirst && first % 64 == 0);
                 check(slot, first, 1);
                 for (auto& byte : slot) byte ^= 0x55;
                 seen[1].push_back(first);
             }},
            {[&](std::span<const std::uint8_t> slot, std::size_t first) {
                check(slot, first, 2);
                seen[2].push_back(first);
            }});
        EXPECT_EQ(produced, Count);
        for (const auto& firsts : seen) {
            ASSERT_EQ(firsts.size(), Count / Piece);
            for (std::size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], k * Piece);
        }
    }

    std::vector<std::uint8_t> ring(4);
    std::atomic<std::size_t> produced{0};
    try {
        ProduceChangeAndFollow(
            1000, 1, ring,
            [&](std::span<std::uint8_t> slot, std::size_t first) {
                produced = first + 1;
                return slot.size();
            },
            {[](std::span<std::uint8_t>, std::size_t) {},
             [](std::span<std::uint8_t>, std::size_t first) {
                 if (first == 7) throw std::runtime_error("the second stage");
             }},
            {[](std::span<const std::uint8_t>, std::size_t) {}});
        ADD_FAILURE() << "no exception came out";
    } catch (const std::runtime_error& error) {
        EXPECT_STREQ(error.what(), "the second stage");
    }
    EXPECT_LT(produced.load(), 7u + 4u + 2u);
}

// A stage makes each piece known as soon as it is done with it: the next stage works on a
// piece while this one goes on with the pieces after it.
TEST(ProduceChangeAndFollow, EachPieceGoesOnWhenItsStageIsDoneWithIt) {
    constexpr std::size_t Piece = 1, Count = 8;
    std::vector<std::uint8_t> ring(Count * Piece);
    std::atomic<bool> secondSawPieceOne{false};
    std::atomic<bool> waitedInVain{false};
    ProduceChangeAndFollow(
        Count, Piece, ring, [](std::span<std::uint8_t> slot, std::size_t) { return slot.size(); },
        {[&](std::span<std::uint8_t>, std::size_t first) {
             if (first != 2) return;
             // Pieces 0 and 1 are done here: the second stage must get them meanwhile.
             const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
             while (!secondSawPieceOne && std::chrono::steady_clock::now() < until)
                 std::this_thread::sleep_for(std::chrono::milliseconds(1));
             waitedInVain = !secondSawPieceOne;
         },
         [&](std::span<std::uint8_t>, std::size_t first) {
             if (first == 1) secondSawPieceOne = true;
         }},
        {});
    EXPECT_FALSE(waitedInVain) << "the second stage saw piece 1 only after the first was done with piece 2";
}

// A run of many files keeps each file's work on its worker: neither the ranges of a
// parallel loop nor the followers of a pipeline go to other threads, and the pipeline still
// hands every piece to every follower in order, as it does with threads.
TEST(StayOnThisThread, NoThreadIsStarted) {
    if (Cores() < 2) GTEST_SKIP() << "one core: threads are never started anyway";
    const auto threadsOf = [](bool stay) -> std::set<std::thread::id> {
        std::optional<StayOnThisThread> staying;
        if (stay) staying.emplace();
        std::mutex lock;
        std::set<std::thread::id> threads;
        const auto note = [&] {
            const std::lock_guard guard(lock);
            threads.insert(std::this_thread::get_id());
        };
        ParallelFor(1 << 16, 1, [&](std::size_t, std::size_t) { note(); });
        constexpr std::size_t Piece = 8, Count = 1000;
        std::vector<std::uint8_t> ring(4 * Piece);
        std::vector<std::size_t> seen[2];
        const std::size_t produced = ProduceAndFollow(Count, Piece, ring, [&](std::span<std::uint8_t> slot, std::size_t first) {
            note();
            for (std::size_t k = 0; k < slot.size(); ++k) slot[k] = std::uint8_t(first + k);
            return slot.size();
        }, {[&](std::span<const std::uint8_t> slot, std::size_t first) {
                note();
                for (std::size_t k = 0; k < slot.size(); ++k) EXPECT_EQ(slot[k], std::uint8_t(first + k));
                seen[0].push_back(first);
            },
            [&](std::span<const std::uint8_t>, std::size_t first) {
                note();
                seen[1].push_back(first);
            }});
        EXPECT_EQ(produced, Count);
        for (const auto& firsts : seen) {
            EXPECT_EQ(firsts.size(), Count / Piece);
            for (std::size_t k = 0; k < firsts.size(); ++k) EXPECT_EQ(firsts[k], k * Piece);
        }
        return threads;
    };
    EXPECT_GT(threadsOf(false).size(), 1u) << "without it, the work spreads";
    EXPECT_EQ(threadsOf(true), std::set<std::thread::id>{std::this_thread::get_id()});
    EXPECT_GT(threadsOf(false).size(), 1u) << "and it ends with its scope";
}

}  // namespace
}  // namespace jiajiemi
