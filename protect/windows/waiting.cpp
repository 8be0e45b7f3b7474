// SPDX-License-Identifier: MIT
// WaitingPlace over Windows' slim reader/writer lock and condition variable (Windows half).
// The standard library's mutex and condition variable of this compiler for Windows are
// winpthreads', made of an event and semaphores: every sleep and every wake-up of a
// pipeline's threads is a call into the kernel (and under wine a round trip to its server,
// about 4,000 for 256 MiB encrypted). A slim lock and its condition variable stay in the
// process while nobody waits, and wake a sleeper by its address.
#include "protect/waiting.h"

#include <windows.h>

namespace jiajiemi {

struct WaitingPlace::State {
    SRWLOCK lock = SRWLOCK_INIT;
    CONDITION_VARIABLE changed = CONDITION_VARIABLE_INIT;
};

WaitingPlace::WaitingPlace() : state_(std::make_unique<State>()) {}
WaitingPlace::~WaitingPlace() = default;

void WaitingPlace::lock() { ::AcquireSRWLockExclusive(&state_->lock); }
void WaitingPlace::unlock() { ::ReleaseSRWLockExclusive(&state_->lock); }

// INFINITE never times out, so the call cannot fail.
void WaitingPlace::sleep() { ::SleepConditionVariableSRW(&state_->changed, &state_->lock, INFINITE, 0); }

void WaitingPlace::wakeAll() { ::WakeAllConditionVariable(&state_->changed); }

}  // namespace jiajiemi
