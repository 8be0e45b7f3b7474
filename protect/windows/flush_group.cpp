// SPDX-License-Identifier: MIT
// Flushes (Windows half): Windows has no flush of a whole volume that a program without
// administrator rights may ask for, so every file is flushed on its own.
#include "protect/flush_group.h"

#include "protect/windows/handles.h"

#include <cerrno>

namespace jiajiemi {

FlushCalls SystemFlushCalls() { return {nullptr, nullptr, nullptr}; }

FlushGroup::FlushGroup(std::function<void()> beforeWaiting, FlushCalls calls)
    : beforeWaiting_(std::move(beforeWaiting)), calls_(calls) {}

bool FlushGroup::Flush(int fd) {
    if (beforeWaiting_) beforeWaiting_();
    if (::FlushFileBuffers(HandleOf(fd))) return true;
    errno = ErrnoOf(::GetLastError());
    return false;
}

}  // namespace jiajiemi
