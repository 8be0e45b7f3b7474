// SPDX-License-Identifier: MIT
// What the tests ask of the system (POSIX half).
#include "tests/system_support.h"

#include "tests/child_process.h"

#include <algorithm>
#include <csignal>
#include <fcntl.h>
#include <linux/magic.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/vfs.h>
#include <unistd.h>
#include <vector>

namespace jiajiemi::test {

bool MakeFifo(const std::string& path) { return ::mkfifo(path.c_str(), 0600) == 0; }

std::optional<int> InLimitedChild(const ChildLimits& limits, const std::function<int()>& body) {
    // Limits are set only inside the child, so the test process keeps its own; a failed setrlimit
    // makes the child return 10 instead of running the body.
    return InChild([&] {
        if (limits.fileBytes != 0) {
            // Ignored, so a write past the size limit fails with EFBIG rather than the signal
            // ending the child.
            std::signal(SIGXFSZ, SIG_IGN);
            const rlimit limit{rlim_t(limits.fileBytes), rlim_t(limits.fileBytes)};
            if (::setrlimit(RLIMIT_FSIZE, &limit) != 0) return 10;
        }
        if (limits.memoryBytes != 0) {
            const rlimit limit{rlim_t(limits.memoryBytes), rlim_t(limits.memoryBytes)};
            if (::setrlimit(RLIMIT_AS, &limit) != 0) return 10;
        }
        return body();
    });
}

std::optional<std::size_t> CachedPages(const std::string& path, std::size_t size) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    // The mapping outlives the descriptor, so closing it right after mmap leaves mincore's view
    // intact.
    void* map = ::mmap(nullptr, size, PROT_READ, MAP_SHARED, fd, 0);
    ::close(fd);
    if (map == MAP_FAILED) return std::nullopt;
    const std::size_t pageSize = std::size_t(::sysconf(_SC_PAGESIZE));
    // One status byte per page, rounded up: a size of 5000 with 4096-byte pages gives 2 entries.
    std::vector<unsigned char> resident((size + pageSize - 1) / pageSize);
    const bool told = ::mincore(map, size, resident.data()) == 0;
    ::munmap(map, size);
    if (!told) return std::nullopt;
    // Only the low bit of each entry tells whether that page is resident.
    return std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
}

bool CacheIsTheFile(const std::string& folder) {
    struct statfs fs {};
    // On tmpfs the cached pages are the file itself, so they cannot be dropped from memory.
    return ::statfs(folder.c_str(), &fs) == 0 && fs.f_type == TMPFS_MAGIC;
}

// This process's own memory fails every read at its start, where nothing is mapped.
std::string FileFailingEveryRead() { return "/proc/self/mem"; }

bool ShareModesKept() { return false; }

bool DeathTestsStartOver() { return false; }

bool UnderWine() { return false; }

}  // namespace jiajiemi::test
