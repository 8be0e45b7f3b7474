// SPDX-License-Identifier: MIT
// How far a long piece of file work has come, and the user's wish that it stop: the work
// counts the bytes it reads and writes and checks for a cancel as it goes; a front end
// reads the fraction and may ask for the cancel, from any thread.
#pragma once

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <exception>

namespace jiajiemi {

class FlushGroup;

// Thrown by the work once a cancel was asked; whatever it had begun is undone on the way
// out (a temporary file is removed, an existing destination stays as it was).
class WorkCancelled : public std::exception {
public:
    const char* what() const noexcept override { return "cancelled"; }
};

class WorkProgress {
public:
    // Announces bytes still to be read or written, as soon as the work knows of them.
    void Expect(std::uint64_t bytes) {
        // What was announced ahead is not counted twice.
        std::uint64_t ahead = ahead_.load();
        while (ahead > 0 && !ahead_.compare_exchange_weak(ahead, ahead - std::min(ahead, bytes))) {
        }
        total_ += bytes - std::min(ahead, bytes);
    }
    // Announces now bytes that a later step will announce again when it starts, so that the
    // fraction does not step back then.
    void ExpectAhead(std::uint64_t bytes) {
        total_ += bytes;
        ahead_ += bytes;
    }
    // Counts bytes read or written; throws WorkCancelled once a cancel was asked.
    void Advance(std::uint64_t bytes) {
        done_ += bytes;
        ThrowIfCancelled();
    }
    void ThrowIfCancelled() const {
        if (cancelled_.load()) throw WorkCancelled();
    }

    // Whether the work has announced how much it will do.
    bool Measured() const { return total_.load() > 0; }
    // From 0 to 1; 0 while nothing is announced.
    double Fraction() const {
        const std::uint64_t total = total_.load();
        return total == 0 ? 0.0 : std::min(1.0, double(done_.load()) / double(total));
    }
    void Cancel() { cancelled_.store(true); }
    bool CancelAsked() const { return cancelled_.load(); }

    // Files that the work puts in place are flushed with those of other work in the group
    // (a run of many files); without one, each on its own. Set before the work begins.
    void FlushTogether(FlushGroup* group) { flushGroup_ = group; }
    FlushGroup* flushGroup() const { return flushGroup_; }

private:
    std::atomic<std::uint64_t> done_{0};
    std::atomic<std::uint64_t> total_{0};
    std::atomic<std::uint64_t> ahead_{0};
    std::atomic<bool> cancelled_{false};
    FlushGroup* flushGroup_ = nullptr;
};

// Progress that nobody watches and nobody cancels.
inline WorkProgress& Unwatched() {
    thread_local WorkProgress progress;
    return progress;
}

}  // namespace jiajiemi
