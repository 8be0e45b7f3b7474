// SPDX-License-Identifier: MIT
// Spreading work over the cores.
#include "protect/parallel.h"

#include "protect/waiting.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace jiajiemi {
namespace {

// How many stage and follower threads of a pipeline (ProduceChangeAndFollow) are running.
// Each keeps a core for as long as its producer runs; the digest of a content, which
// nothing can split, is one. Spreading blocks over that core as well only makes them take
// turns with the follower, and the whole run waits for the one that fell behind.
std::atomic<std::size_t> runningFollowers{0};

// Whether the work of this thread stays on it (StayOnThisThread).
thread_local bool stayOnThisThread = false;

// Starts one thread for each call of start(k), k from 0 to wanted - 1, as far as threads
// can be had: no thread, or no memory for one, just means fewer.
template <typename Start>
std::vector<std::jthread> StartThreads(std::size_t wanted, const Start& start) {
    std::vector<std::jthread> threads;
    try {
        threads.reserve(wanted);
    } catch (...) {
        return threads;
    }
    for (std::size_t k = 0; k < wanted; ++k) {
        try {
            threads.emplace_back(start(k));
        } catch (...) {
            break;
        }
    }
    return threads;
}

}  // namespace

bool WorkStaysOnThisThread() { return stayOnThisThread; }

std::size_t RingPiecesFor(std::size_t wanted) { return stayOnThisThread ? 1 : wanted; }

StayOnThisThread::StayOnThisThread() : before_(std::exchange(stayOnThisThread, true)) {}
StayOnThisThread::~StayOnThisThread() { stayOnThisThread = before_; }

std::size_t Cores() {
    static const std::size_t cores = std::max(1u, std::thread::hardware_concurrency());
    return cores;
}

void ParallelFor(std::size_t count, std::size_t minPerThread, const std::function<void(std::size_t, std::size_t)>& work) {
    const std::size_t followers = runningFollowers.load();
    const std::size_t freeCores = Cores() > followers ? Cores() - followers : 1;
    const std::size_t threads = stayOnThisThread ? 1
                                                 : std::clamp<std::size_t>(count / std::max<std::size_t>(minPerThread, 1),
                                                                           1, freeCores);
    if (threads == 1) {
        if (count > 0) work(0, count);
        return;
    }
    // The threads claim small runs as they go rather than fixed shares: when another
    // thread of the process holds a core, a helper may start late, and the others must
    // not sit waiting for its share. A helper that cannot be started leaves its runs to
    // the threads already at work.
    const std::size_t run = std::max<std::size_t>(1, minPerThread / 8);
    std::atomic<std::size_t> next{0};
    const auto claimAndWork = [&] {
        for (std::size_t first; (first = next.fetch_add(run)) < count;) work(first, std::min(count, first + run));
    };
    const std::vector<std::jthread> helpers = StartThreads(threads - 1, [&](std::size_t) { return claimAndWork; });
    claimAndWork();
}

namespace {

std::span<std::uint8_t> Slot(std::span<std::uint8_t> ring, std::size_t first, std::size_t last) {
    return ring.subspan(first % ring.size(), last - first);
}

// ProduceChangeAndFollow on the calling thread alone: each piece is changed and followed
// right after it was produced.
std::size_t ProduceChangeAndFollowHere(std::size_t count, std::size_t piece, std::span<std::uint8_t> ring,
                                       const ProducePiece& produce, const std::vector<ChangePiece>& stages,
                                       const std::vector<FollowPiece>& followers) {
    std::size_t first = 0;
    while (first < count) {
        const std::size_t last = std::min(count, first + piece);
        const std::size_t got = std::min(produce(Slot(ring, first, last), first), last - first);
        if (got > 0) {
            for (const ChangePiece& change : stages) change(Slot(ring, first, first + got), first);
            for (const FollowPiece& follow : followers) follow(Slot(ring, first, first + got), first);
        }
        first += got;
        if (first < last) break;
    }
    return first;
}

// The first failure of a run, and the signal for everyone else to stop.
class FirstFailure {
public:
    void Record() {
        std::lock_guard lock(mutex_);
        if (!failure_) failure_ = std::current_exception();
        stop_.store(true);
    }
    bool Stopped() const { return stop_.load(); }
    void RethrowIfAny() {
        if (failure_) std::rethrow_exception(failure_);
    }

private:
    std::mutex mutex_;
    std::exception_ptr failure_;
    std::atomic<bool> stop_{false};
};

}  // namespace

std::size_t ProduceAndFollow(std::size_t count, std::size_t piece, std::span<std::uint8_t> ring,
                             const ProducePiece& produce, const std::vector<FollowPiece>& followers) {
    return ProduceChangeAndFollow(count, piece, ring, produce, {}, followers);
}

std::size_t ProduceChangeAndFollow(std::size_t count, std::size_t piece, std::span<std::uint8_t> ring,
                                   const ProducePiece& produce, const std::vector<ChangePiece>& stages,
                                   const std::vector<FollowPiece>& followers) {
    // A single piece leaves nothing to overlap, and is not worth a thread.
    if ((stages.empty() && followers.empty()) || count <= piece || stayOnThisThread)
        return ProduceChangeAndFollowHere(count, piece, ring, produce, stages, followers);

    // produced holds how far production got, with Finished set once it stopped; each
    // worker (the stages, then the followers) publishes how far it got, with Finished set
    // once it stopped. A stage works on what the one before it finished, the first stage
    // and every follower without stages on what was produced, and the followers on what
    // the last stage finished. They are guarded by the lock of one waiting place; whoever
    // waits for one of them sleeps there, woken by every change (never a spin, which on a
    // machine with fewer cores than threads takes the core from the thread waited for).
    constexpr std::uint64_t Finished = std::uint64_t(1) << 63;
    const std::size_t workers = stages.size() + followers.size();
    WaitingPlace progress;
    std::uint64_t produced = 0;
    std::vector<std::uint64_t> done(workers, 0);
    FirstFailure failure;
    const auto publish = [&](std::uint64_t& value, std::uint64_t now) {
        {
            std::lock_guard lock(progress);
            value = now;
        }
        progress.wakeAll();
    };
    const auto source = [&](std::size_t w) -> const std::uint64_t& {
        const std::size_t before = std::min(w, stages.size());
        return before == 0 ? produced : done[before - 1];
    };
    const auto finish = [&](std::uint64_t total) { publish(produced, total | Finished); };
    const auto work = [&](std::size_t w) {
        return [&, w] {
            const std::uint64_t& ready = source(w);
            std::uint64_t at = 0;
            try {
                for (;;) {
                    std::uint64_t state;
                    {
                        std::lock_guard lock(progress);
                        progress.sleepUntil([&] {
                            return failure.Stopped() || (ready & ~Finished) > at || (ready & Finished);
                        });
                        state = ready;
                    }
                    const std::uint64_t upTo = state & ~Finished;
                    if (failure.Stopped()) break;
                    if (upTo > at) {
                        // Piece by piece, so that a piece never wraps around the ring, and
                        // each made known as soon as it is done: the next stage works on it
                        // while this one goes on with the pieces after it.
                        for (std::uint64_t next; at < upTo && !failure.Stopped(); at = next) {
                            next = std::min<std::uint64_t>(upTo, (at / piece + 1) * piece);
                            if (w < stages.size())
                                stages[w](Slot(ring, at, next), at);
                            else
                                followers[w - stages.size()](Slot(ring, at, next), at);
                            publish(done[w], next);
                        }
                    } else if (state & Finished) {
                        break;
                    }
                }
            } catch (...) {
                failure.Record();
            }
            publish(done[w], at | Finished);  // never waited on again
        };
    };

    // Declared before the threads, so that it counts them until they are joined.
    struct Counted {
        std::size_t n;
        explicit Counted(std::size_t count) : n(count) { runningFollowers += n; }
        ~Counted() { runningFollowers -= n; }
    };
    std::optional<Counted> counted(std::in_place, workers);
    std::vector<std::jthread> threads = StartThreads(workers, work);
    if (threads.size() < workers) {
        // Not every worker could have its thread: those started see nothing produced
        // and end, and everything runs here.
        finish(0);
        threads.clear();
        counted.reset();
        return ProduceChangeAndFollowHere(count, piece, ring, produce, stages, followers);
    }

    std::size_t first = 0;
    try {
        while (first < count && !failure.Stopped()) {
            const std::size_t last = std::min(count, first + piece);
            {
                // The slot is free once every worker is done with what it held before.
                std::lock_guard lock(progress);
                progress.sleepUntil([&] {
                    return failure.Stopped() || std::all_of(done.begin(), done.end(), [&](std::uint64_t f) {
                               return (f & Finished) || last <= f + ring.size();
                           });
                });
            }
            if (failure.Stopped()) break;
            first += std::min(produce(Slot(ring, first, last), first), last - first);
            publish(produced, first);
            if (first < last) break;  // fewer than asked: the end
        }
    } catch (...) {
        failure.Record();
    }
    finish(first);
    threads.clear();  // joins
    failure.RethrowIfAny();
    return first;
}

}  // namespace jiajiemi
