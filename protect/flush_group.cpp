// SPDX-License-Identifier: MIT
// One flush of a file system for the files that wait at the same time.
#include "protect/flush_group.h"

#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace jiajiemi {

FlushGroup::FlushGroup(std::function<void()> beforeWaiting) : beforeWaiting_(std::move(beforeWaiting)) {}

bool FlushGroup::Flush(int fd) {
    if (beforeWaiting_) beforeWaiting_();
    struct stat info {};
    if (::fstat(fd, &info) == 0) {
        std::unique_lock guard(lock_);
        FileSystem& fileSystem = fileSystems_[info.st_dev];
        const std::uint64_t mine = ++fileSystem.asked;
        // The first to come flushes for all who asked before it began; those who come while
        // it works wait for it, then one of them flushes for the rest.
        while (fileSystem.covered < mine) {
            if (fileSystem.flushing) {
                flushed_.wait(guard);
                continue;
            }
            fileSystem.flushing = true;
            const std::uint64_t covering = fileSystem.asked;
            // A file that waits alone needs nothing but its own fsync below: the flush of a
            // whole file system costs more than that of one file.
            const bool alone = covering - fileSystem.covered == 1;
            guard.unlock();
            // Its result is not the file's: a failure shows in the file's own fsync below.
            if (!alone) static_cast<void>(::syncfs(fd));
            guard.lock();
            fileSystem.flushing = false;
            fileSystem.covered = covering;
            flushed_.notify_all();
        }
    }
    return ::fsync(fd) == 0;
}

}  // namespace jiajiemi
