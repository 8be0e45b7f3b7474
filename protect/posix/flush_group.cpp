// SPDX-License-Identifier: MIT
// One flush of a file system for the files that wait at the same time.
#include "protect/flush_group.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <linux/futex.h>
#include <new>
#include <sys/syscall.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace jiajiemi {
namespace {

// Sleeps while word holds value, on the futex itself: the standard library's wait spins and
// yields first, and with dozens of files waiting that turns into thousands of yields.
void WaitWhileSame(std::atomic<std::uint32_t>& word, std::uint32_t value) {
    static_assert(sizeof(std::atomic<std::uint32_t>) == sizeof(std::uint32_t));
    while (word.load() == value)
        ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAIT_PRIVATE, value, nullptr, nullptr, 0);
}

void WakeAll(std::atomic<std::uint32_t>& word) {
    ::syscall(SYS_futex, reinterpret_cast<std::uint32_t*>(&word), FUTEX_WAKE_PRIVATE, INT32_MAX, nullptr, nullptr, 0);
}

}  // namespace

FlushCalls SystemFlushCalls() {
    return {::syncfs, ::fsync, [](int fd) {
                return ::sync_file_range(fd, 0, 0,
                                         SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                             SYNC_FILE_RANGE_WAIT_AFTER);
            }};
}

FlushGroup::FlushGroup(std::function<void()> beforeWaiting, FlushCalls calls)
    : beforeWaiting_(std::move(beforeWaiting)), calls_(calls) {}

bool FlushGroup::Flush(int fd) {
    if (beforeWaiting_) beforeWaiting_();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return calls_.fsync(fd) == 0;
    std::unique_lock guard(lock_);
    FileSystem* entry = nullptr;
    try {
        entry = &fileSystems_[info.st_dev];
    } catch (const std::bad_alloc&) {
        guard.unlock();
        return calls_.fsync(fd) == 0;  // no memory to wait with others: a flush of its own
    }
    FileSystem& fileSystem = *entry;
    const std::uint64_t mine = ++fileSystem.asked;
    const std::uint32_t failuresBefore = fileSystem.failures.load();
    // The first to come flushes for all who asked before it began; those who come while it
    // works wait for it, then one of them flushes for the rest.
    while (fileSystem.covered.load() < mine) {
        if (fileSystem.flushing) {
            const std::uint32_t ended = fileSystem.ended.load();
            guard.unlock();
            WaitWhileSame(fileSystem.ended, ended);
            if (fileSystem.covered.load() >= mine) break;
            guard.lock();
            continue;
        }
        // Room for this flush's failure is made before anyone waits for it: once others
        // wait, its end must not depend on memory.
        try {
            fileSystem.failed.reserve(fileSystem.failed.size() + 1);
        } catch (const std::bad_alloc&) {
            guard.unlock();
            return calls_.fsync(fd) == 0;
        }
        fileSystem.flushing = true;
        const std::uint64_t from = fileSystem.covered.load() + 1;
        const std::uint64_t covering = fileSystem.asked;
        guard.unlock();
        // A file that waits alone needs nothing but its own fsync: the flush of a whole
        // file system costs more than that of one file. syncfs writes some metadata after
        // it had the disk flush its cache (ext4 without a journal writes its inode tables
        // last): the fsync after it has the disk flush once more, for everyone, and hears
        // this file's own errors.
        const bool systemFlushed = from == covering || calls_.syncfs(fd) == 0;
        const bool flushed = calls_.fsync(fd) == 0;
        const int error = errno;
        guard.lock();
        if (!systemFlushed || !flushed) {
            fileSystem.failed.emplace_back(from, covering);
            fileSystem.failures.fetch_add(1);
        }
        fileSystem.flushing = false;
        fileSystem.covered.store(covering);
        fileSystem.ended.fetch_add(1);
        WakeAll(fileSystem.ended);
        errno = error;
        return flushed;
    }
    if (guard.owns_lock()) guard.unlock();
    // A failure since this file asked may have been its own flush's: the list says.
    bool groupFailed = false;
    if (fileSystem.failures.load() != failuresBefore) {
        const std::lock_guard again(lock_);
        const auto& failed = fileSystem.failed;
        groupFailed = std::any_of(failed.begin(), failed.end(),
                                  [&](const auto& round) { return round.first <= mine && mine <= round.second; });
    }
    if (!groupFailed) {
        if (calls_.ownErrors(fd) == 0) return true;
        // A write error is heard once: an fsync now would not hear it again.
        if (errno != EBADF && errno != ESPIPE && errno != EINVAL) return false;
    }
    return calls_.fsync(fd) == 0;
}

}  // namespace jiajiemi
