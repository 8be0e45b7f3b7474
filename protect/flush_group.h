// SPDX-License-Identifier: MIT
// Flushes that many threads need at about the same time, made together: a file that must
// reach the disk before it is renamed waits for one flush of its whole file system, shared
// with every file that asked meanwhile, instead of a flush of its own each. A run of many
// small files then waits for the disk a few times rather than once per file.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>
#include <utility>
#include <vector>

namespace jiajiemi {

// The system calls a flush is made of; a test puts failing ones in their place.
struct FlushCalls {
    int (*syncfs)(int);
    int (*fsync)(int);
    // The write errors of the file at fd since its descriptor last heard of them, once its
    // file system was flushed: waits for any writing of it still under way and writes
    // nothing new. -1 with errno when there are some, or when fd cannot be asked (EBADF,
    // ESPIPE, EINVAL: a folder open only for its path).
    int (*ownErrors)(int);
};
FlushCalls SystemFlushCalls();

class FlushGroup {
public:
    // beforeWaiting, when given, is called on the flushing thread before it waits for the
    // disk: a run may start other work on the processor meanwhile.
    explicit FlushGroup(std::function<void()> beforeWaiting = {}, FlushCalls calls = SystemFlushCalls());

    // Flushes the file or folder open at fd as fsync does, with the same result and errno:
    // when other files wait too, one flush of their file system, begun after the call,
    // covers them all, and then each asks only for its own write errors (those of a file
    // are its own descriptor's to hear, never another file's), which costs no trip to the
    // disk. A file that waits alone, or whose group flush failed, has its own fsync.
    bool Flush(int fd);

private:
    // asked, flushing and failed under lock_; covered and the counts also read without it.
    struct FileSystem {
        std::uint64_t asked = 0;  // flushes asked so far
        // Of those, the ones a finished flush began after.
        std::atomic<std::uint64_t> covered{0};
        // Flushes finished, and of them the ones that failed: a waiter woken by the end of
        // a flush learns without the lock whether it is covered, and whether a failure
        // needs a look at the list. Many waiters wake at once; had each to take the lock
        // again, they would wait for it one after another.
        std::atomic<std::uint32_t> ended{0};
        std::atomic<std::uint32_t> failures{0};
        bool flushing = false;
        // The requests of group flushes that failed, first and last: each needs its own fsync.
        std::vector<std::pair<std::uint64_t, std::uint64_t>> failed;
    };

    std::function<void()> beforeWaiting_;
    FlushCalls calls_;
    std::mutex lock_;
    std::map<dev_t, FileSystem> fileSystems_;
};

}  // namespace jiajiemi
