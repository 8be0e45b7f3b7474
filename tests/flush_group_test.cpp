// SPDX-License-Identifier: MIT
// Flushes made together: whatever the grouping, every file's answer is its own. A write
// error is heard once, so a file that hears it must say so; a file whose group flush
// failed, or that cannot be asked for its own errors, has an fsync of its own.
#include "protect/descriptor.h"
#include "protect/file_calls.h"
#include "protect/flush_group.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace jiajiemi {
namespace {

// A disk as the flushes see it, shared by the calls below (plain functions, as the
// system's are): a pending write error of a file is heard by the first of its fsync or
// its own-errors call, and by no other; a flush takes a while, so that files come while
// one is under way and groups form.
struct FakeDisk {
    std::mutex lock;
    std::set<int> writeErrors;   // files with a write error not heard yet
    std::set<int> unaskable;     // files whose own errors cannot be asked (a folder's path)
    bool syncfsFails = false;
    std::multiset<int> fsyncs, syncfsCalls, ownErrorCalls;

    bool Hear(int fd) {  // under lock
        return writeErrors.erase(fd) > 0;
    }
};
FakeDisk* disk = nullptr;

int FakeSyncfs(int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(3));
    const std::lock_guard guard(disk->lock);
    disk->syncfsCalls.insert(fd);
    if (disk->syncfsFails) return errno = EIO, -1;
    return 0;
}
int FakeFsync(int fd) {
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
    const std::lock_guard guard(disk->lock);
    disk->fsyncs.insert(fd);
    return disk->Hear(fd) ? (errno = EIO, -1) : 0;
}
int FakeOwnErrors(int fd) {
    const std::lock_guard guard(disk->lock);
    disk->ownErrorCalls.insert(fd);
    if (disk->unaskable.count(fd)) return errno = EBADF, -1;
    return disk->Hear(fd) ? (errno = EIO, -1) : 0;
}

TEST(FlushGroup, EveryFileHearsItsOwnAnswer) {
    if (!SystemFlushCalls().syncfs) GTEST_SKIP() << "this system flushes every file on its own: no group flush";
    struct Case {
        std::string what;
        std::set<int> writeErrors;  // by file number
        std::set<int> unaskable;
        bool syncfsFails;
    };
    const Case cases[] = {
        {"all well", {}, {}, false},
        {"two files with a write error", {3, 11}, {}, false},
        {"folders that cannot be asked", {}, {0, 5, 9}, false},
        {"the file system's flush fails", {7}, {}, true},
    };
    constexpr int Files = 16;
    for (const Case& c : cases) {
        test::TempDir dir;
        std::vector<int> fds;
        std::vector<Descriptor> open;
        std::map<int, int> fileOf;
        for (int k = 0; k < Files; ++k) {
            const std::string path = dir / std::to_string(k);
            test::WriteBytes(path, "");
            open.emplace_back(OpenRegularForReading(path));
            fds.push_back(open.back().get());
            ASSERT_GE(fds.back(), 0);
            fileOf[fds.back()] = k;
        }
        FakeDisk fake;
        for (int k : c.writeErrors) fake.writeErrors.insert(fds[std::size_t(k)]);
        for (int k : c.unaskable) fake.unaskable.insert(fds[std::size_t(k)]);
        fake.syncfsFails = c.syncfsFails;
        disk = &fake;

        // Every thread asks at once, when all have come to the gate.
        std::mutex gateLock;
        std::condition_variable gate;
        int arrived = 0;
        FlushGroup group(
            [&] {
                std::unique_lock guard(gateLock);
                if (++arrived == Files) gate.notify_all();
                gate.wait(guard, [&] { return arrived >= Files; });
            },
            FlushCalls{FakeSyncfs, FakeFsync, FakeOwnErrors});
        std::vector<int> answers(Files, -1);
        {
            std::vector<std::jthread> threads;
            for (int k = 0; k < Files; ++k)
                threads.emplace_back([&, k] { answers[std::size_t(k)] = group.Flush(fds[std::size_t(k)]) ? 1 : 0; });
        }
        for (int k = 0; k < Files; ++k) {
            const int fd = fds[std::size_t(k)];
            EXPECT_EQ(answers[std::size_t(k)], c.writeErrors.count(k) ? 0 : 1) << c.what << ": file " << k;
            // Flushed by a file system flush that worked and an fsync after it, or by its own.
            const bool ownFsync = fake.fsyncs.count(fd) > 0;
            const bool covered = !c.syncfsFails && fake.ownErrorCalls.count(fd) > 0 && !c.unaskable.count(k);
            EXPECT_TRUE(ownFsync || covered) << c.what << ": file " << k << " was never flushed";
            if (c.syncfsFails || c.unaskable.count(k)) {
                EXPECT_TRUE(ownFsync) << c.what << ": file " << k;
            }
        }
        EXPECT_TRUE(fake.writeErrors.empty()) << c.what << ": an error nobody heard";
        if (!c.syncfsFails && c.writeErrors.empty()) {
            // Groups formed: most files were spared a trip to the disk of their own. (A
            // write error heard by a group's flush fails the group: each then flushes alone.)
            EXPECT_GT(fake.syncfsCalls.size(), 0u) << c.what;
            EXPECT_LT(fake.fsyncs.size(), std::size_t(Files) / 2 + c.unaskable.size()) << c.what;
        }
        disk = nullptr;
    }
}

}  // namespace
}  // namespace jiajiemi
