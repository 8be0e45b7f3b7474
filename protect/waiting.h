// SPDX-License-Identifier: MIT
// A lock and a condition to sleep on under it, for threads that wait for each other's
// progress, made of the cheapest pair each system has; each system's half is in
// posix/waiting.cpp or windows/waiting.cpp.
#pragma once

#include <memory>

namespace jiajiemi {

class WaitingPlace {
public:
    WaitingPlace();
    ~WaitingPlace();
    WaitingPlace(const WaitingPlace&) = delete;
    WaitingPlace& operator=(const WaitingPlace&) = delete;

    // Lockable, for std::lock_guard and std::unique_lock.
    void lock();
    void unlock();

    // With the lock held: gives it up, sleeps until woken (or for no reason at all), and
    // takes it again.
    void sleep();
    // With the lock held: sleeps until ready() holds.
    template <typename Ready>
    void sleepUntil(const Ready& ready) {
        while (!ready()) sleep();
    }
    // Wakes every thread that sleeps here; the lock need not be held.
    void wakeAll();

private:
    struct State;
    std::unique_ptr<State> state_;
};

}  // namespace jiajiemi
