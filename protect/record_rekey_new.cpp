// SPDX-License-Identifier: MIT
// The new file of a password change: opened straight to the disk where the file system
// allows, written at positions, and each piece read back as it is written.
#include "protect/record_rekey_parts.h"

#include "protect/parallel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi::rekey_parts {
namespace {

// Reads up to count bytes of fd from at on, leaving its offset alone; fewer only at the end
// of the file or on an error.
std::size_t ReadAt(int fd, std::uint8_t* buffer, std::size_t count, off_t at) {
    std::size_t got = 0;
    while (got < count) {
        const ssize_t n = ::pread(fd, buffer + got, count - got, at + off_t(got));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        got += std::size_t(n);
    }
    return got;
}

// Writes count bytes to fd at at, leaving its offset alone; throws when they cannot all be.
void WriteAt(int fd, const std::uint8_t* bytes, std::size_t count, off_t at) {
    std::size_t done = 0;
    while (done < count) {
        const ssize_t n = ::pwrite(fd, bytes + done, count - done, at + off_t(done));
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) throw FileError(n < 0 ? errno : EIO, "write");
        done += std::size_t(n);
    }
}

// Through the system's cache, a file at least this large is written back to the disk piece
// by piece as it is written; a smaller one waits for its flush (in a run of many files, the
// flush of them all together).
constexpr std::size_t EarlyWriteBackFrom = std::size_t(4) << 20;

// The temporary file's descriptor to write the content through: one straight to the disk
// where the file system has it with alignments DiskBlock meets. The disk then takes the
// content from the ring while the cores compute, the system's cache is spared a second
// copy of the file, and what is read back comes from the disk. Elsewhere, and for a run of
// many files (whose small files are flushed together), one through the system's cache.
int OpenForWriting(const PendingReplacement& replacement, bool& direct) {
    direct = false;
#ifdef STATX_DIOALIGN  // system headers that know of it; older ones leave the cache's way
    if (!WorkStaysOnThisThread()) {
        Descriptor file(replacement.OpenTemporary(O_DIRECT));
        struct statx info {};
        if (file.get() >= 0 && ::statx(file.get(), "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
            (info.stx_mask & STATX_DIOALIGN) != 0 && info.stx_dio_offset_align != 0 &&
            info.stx_dio_offset_align <= DiskBlock && info.stx_dio_mem_align <= DiskBlock) {
            direct = true;
            return file.release();
        }
    }
#endif
    return replacement.OpenTemporary(0);
}

}  // namespace

NewRecordFile::NewRecordFile(const PendingReplacement& replacement) {
    if (replacement.file()) out_.reset(OpenForWriting(replacement, direct_));
}

void NewRecordFile::Prepare(std::uint8_t* readBack, std::size_t fileEnd) {
    readBack_ = readBack;
    fileEnd_ = fileEnd;
}

void NewRecordFile::WriteAndReadBack(const std::uint8_t* bytes, std::size_t count, std::size_t at) {
    // Writing to the disk, the last block of the file is written whole, and the file cut
    // to its length at the end.
    const std::size_t unit = direct_ ? DiskBlock : 1;
    const std::size_t whole = RoundUp(count, unit);
    const std::uint8_t* from = bytes;
    if (whole != count) {  // the last block, padded
        std::copy_n(bytes, count, readBack_);
        std::fill(readBack_ + count, readBack_ + whole, std::uint8_t(0));
        from = readBack_;
    }
    WriteAt(out_.get(), from, whole, off_t(at));
    // What is read back must come from the file: a copy left in readBack_ must not pass.
    if (from == readBack_)
        std::transform(bytes, bytes + count, readBack_, [](std::uint8_t b) { return std::uint8_t(~b); });
    if (ReadAt(out_.get(), readBack_, whole, off_t(at)) != whole || std::memcmp(readBack_, bytes, count) != 0)
        throw FileError(EIO, "read back");
    // Through the system's cache, the disk starts on a large file's pieces now, not at
    // the flush; not on the first, whose block takes the header at the end.
    if (!direct_ && at > 0 && fileEnd_ >= EarlyWriteBackFrom)
        ::sync_file_range(out_.get(), off_t(at), off_t(whole), SYNC_FILE_RANGE_WRITE);
}

bool NewRecordFile::CutTo(std::size_t length) { return ::ftruncate(out_.get(), off_t(length)) == 0; }

}  // namespace jiajiemi::rekey_parts
