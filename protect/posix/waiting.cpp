// SPDX-License-Identifier: MIT
// WaitingPlace over the standard library's mutex and condition variable (POSIX half).
#include "protect/waiting.h"

#include <condition_variable>
#include <mutex>

namespace jiajiemi {

struct WaitingPlace::State {
    std::mutex mutex;
    std::condition_variable changed;
};

WaitingPlace::WaitingPlace() : state_(std::make_unique<State>()) {}
WaitingPlace::~WaitingPlace() = default;

void WaitingPlace::lock() { state_->mutex.lock(); }
void WaitingPlace::unlock() { state_->mutex.unlock(); }

void WaitingPlace::sleep() {
    std::unique_lock held(state_->mutex, std::adopt_lock);
    state_->changed.wait(held);
    held.release();  // still held, by the caller's own lock
}

void WaitingPlace::wakeAll() { state_->changed.notify_all(); }

}  // namespace jiajiemi
