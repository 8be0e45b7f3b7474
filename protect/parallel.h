// SPDX-License-Identifier: MIT
// Where work is spread over the cores: independent ranges in parallel, and a pipeline in
// which followers see finished pieces of a ring in order, on threads of their own.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace jiajiemi {

// The number of cores this process may use, asked once.
std::size_t Cores();

// While one lives, the work of its thread stays on that thread: ParallelFor and
// ProduceAndFollow start no threads of their own, nor does a file written flush on one. For a caller that keeps every core busy
// already with other work of its kind (a run of many files, a file to each core): threads
// of one file's own would only take turns with the other files, at the cost of their start.
class StayOnThisThread {
public:
    StayOnThisThread();
    ~StayOnThisThread();
    StayOnThisThread(const StayOnThisThread&) = delete;
    StayOnThisThread& operator=(const StayOnThisThread&) = delete;

private:
    bool before_;
};

// Whether a StayOnThisThread lives on this thread.
bool WorkStaysOnThisThread();

// The pieces a ring of ProduceAndFollow needs: wanted when followers may run on threads of
// their own, one when the work stays on this thread, where each piece is followed before
// the next is produced. A smaller ring stays in the processor's cache, and costs fewer
// fresh pages for each file of a run.
std::size_t RingPiecesFor(std::size_t wanted);

// Calls work(first, last) on disjoint ranges that together cover [0, count), on as many
// threads as the machine has cores that no stage or follower of a pipeline holds, with at
// least minPerThread items for each; small counts stay on the calling thread.
void ParallelFor(std::size_t count, std::size_t minPerThread, const std::function<void(std::size_t, std::size_t)>& work);

// Fills slot, the ring's bytes for the items from first on, and returns how many it
// produced; fewer than the slot holds ends the run.
using ProducePiece = std::function<std::size_t(std::span<std::uint8_t> slot, std::size_t first)>;
// Takes the produced bytes of one slot, those of the items from first on.
using FollowPiece = std::function<void(std::span<const std::uint8_t> slot, std::size_t first)>;

// Runs produce on the calling thread over the items [0, count) in consecutive pieces of at
// most piece items, each into its slot of ring: item i lives at ring[i % ring.size()], so
// ring holds either every item or a whole number of pieces. Each follower sees every
// produced piece, in order, on a thread of its own, so that following one piece overlaps
// producing the next; no piece is produced into a slot that some follower has not seen
// yet. With no followers, a single piece, or no thread to be had, everything runs on the
// calling thread.
// Returns how many items were produced. The first exception of the producer or of any
// follower stops the others and passes on once every thread has ended.
std::size_t ProduceAndFollow(std::size_t count, std::size_t piece, std::span<std::uint8_t> ring,
                             const ProducePiece& produce, const std::vector<FollowPiece>& followers);

// Changes the produced bytes of one slot in place: those of the items from first on.
using ChangePiece = std::function<void(std::span<std::uint8_t> slot, std::size_t first)>;

// ProduceAndFollow with stages between the producer and the followers: each stage changes
// every produced piece, in order, on a thread of its own, once the stage before it is done
// with it; the followers see a piece once the last stage is. Work the producer cannot
// split, such as a digest, then shares a core with nothing that could run elsewhere.
std::size_t ProduceChangeAndFollow(std::size_t count, std::size_t piece, std::span<std::uint8_t> ring,
                                   const ProducePiece& produce, const std::vector<ChangePiece>& stages,
                                   const std::vector<FollowPiece>& followers);

}  // namespace jiajiemi
