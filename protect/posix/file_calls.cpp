// SPDX-License-Identifier: MIT
// The file layer's calls on open files (POSIX half).
#include "protect/file_calls.h"

#include "protect/descriptor.h"
#include "protect/plain_file.h"
#include "protect/replace_file.h"
#include "protect/whole_file.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {

// Returns a second descriptor for the same open file, with close-on-exec set, or -1; both share
// one offset.
int DuplicateFile(int fd) { return ::fcntl(fd, F_DUPFD_CLOEXEC, 0); }

// Reads with pread at absolute positions, so the descriptor's own offset is left where it was;
// returns fewer bytes than asked when the file ends or a read fails.
std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t at) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, bytes + got, count - got, off_t(at) + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

void WriteAt(int fd, const void* bytes, std::size_t count, std::int64_t at) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, from + done, count - done, off_t(at) + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        // A write of zero bytes would loop forever, so it is reported as EIO.
        if (n <= 0) throw FileError(n < 0 ? errno : EIO, "write");
        done += std::size_t(n);
    }
}

bool CutFile(int fd, std::int64_t length) { return ::ftruncate(fd, off_t(length)) == 0; }

// Returns -1 for a missing name or anything but a regular file; the Descriptor closes what was
// opened on that path, and release hands the caller ownership otherwise.
int OpenRegularForReading(const std::string& path) {
    // O_NONBLOCK: a FIFO at the name must not block the open; it is refused below.
    Descriptor file(OpenPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
    struct stat info {};
    if (!file || ::fstat(file.get(), &info) != 0 || !S_ISREG(info.st_mode)) return -1;
    return file.release();
}

// Follows links, unlike StatPath, and ignores any ReadInFolder; -1 when the name cannot be asked.
std::int64_t SizeOfFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 ? std::int64_t(info.st_size) : -1;
}

// False for a missing name: only something present and not regular counts.
bool IsOtherThanRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
}

// Only starts the write-back and does not wait; its result is ignored.
void StartWritingToDisk(int fd, std::int64_t at, std::int64_t count) {
    ::sync_file_range(fd, off_t(at), off_t(count), SYNC_FILE_RANGE_WRITE);
}

int OpenAroundCache(const PendingReplacement& replacement, std::size_t block) {
#ifdef STATX_DIOALIGN  // system headers that know of it; older ones leave the cache's way
    Descriptor file(replacement.OpenTemporary(true));
    struct statx info {};
    // Accepted only when both alignments fit the block: with a 4096-byte block, an offset
    // alignment of 512 passes and 8192 does not.
    if (file.get() >= 0 && ::statx(file.get(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
        (info.stx_mask & STATX_DIOALIGN) != 0 && info.stx_dio_offset_align != 0 &&
        info.stx_dio_offset_align <= block && info.stx_dio_mem_align <= block)
        return file.release();
#else
    (void)replacement;
    (void)block;
#endif
    return -1;
}

std::size_t MemoryPageSize() { return std::size_t(::sysconf(_SC_PAGESIZE)); }

// The advice's result is ignored.
void GiveBackPages(void* first, std::size_t count) { ::madvise(first, count, MADV_DONTNEED); }

}  // namespace jiajiemi
