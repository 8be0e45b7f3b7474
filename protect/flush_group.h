// SPDX-License-Identifier: MIT
// Flushes that many threads need at about the same time, made together: a file that must
// reach the disk before it is renamed waits for one flush of its whole file system, shared
// with every file that asked meanwhile, instead of a flush of its own each. A run of many
// small files then waits for the disk a few times rather than once per file.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <sys/types.h>

namespace jiajiemi {

class FlushGroup {
public:
    // beforeWaiting, when given, is called on the flushing thread before it waits for the
    // disk: a run may start other work on the processor meanwhile.
    explicit FlushGroup(std::function<void()> beforeWaiting = {});

    // Flushes the file or folder open at fd as fsync does, with the same result and errno:
    // when other files wait too, a flush of their file system begun after the call covers
    // its content; its own fsync afterwards, which then finds little left to write, reports
    // its errors (those of a file are its own descriptor's to hear, never another file's).
    // A file that waits alone has its own fsync only.
    bool Flush(int fd);

private:
    struct FileSystem {
        std::uint64_t asked = 0;    // flushes asked so far
        std::uint64_t covered = 0;  // of those, the ones a finished flush began after
        bool flushing = false;
    };

    std::function<void()> beforeWaiting_;
    std::mutex lock_;
    std::condition_variable flushed_;
    std::map<dev_t, FileSystem> fileSystems_;
};

}  // namespace jiajiemi
