// SPDX-License-Identifier: MIT
// The new file of a password change: opened straight to the disk where the file system
// allows, written at positions, and each piece read back as it is written.
#include "protect/record_rekey_parts.h"

#include "protect/file_calls.h"
#include "protect/parallel.h"

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace jiajiemi::rekey_parts {
namespace {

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
    if (!WorkStaysOnThisThread()) {
        if (const int file = OpenAroundCache(replacement, DiskBlock); file >= 0) {
            direct = true;
            return file;
        }
    }
    return replacement.OpenTemporary();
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
    WriteAt(out_.get(), from, whole, std::int64_t(at));
    // What is read back must come from the file: a copy left in readBack_ must not pass.
    if (from == readBack_)
        std::transform(bytes, bytes + count, readBack_, [](std::uint8_t b) { return std::uint8_t(~b); });
    if (ReadAt(out_.get(), readBack_, whole, std::int64_t(at)) != whole || std::memcmp(readBack_, bytes, count) != 0)
        throw FileError(EIO, "read back");
    // Through the system's cache, the disk starts on a large file's pieces now, not at
    // the flush; not on the first, whose block takes the header at the end.
    if (!direct_ && at > 0 && fileEnd_ >= EarlyWriteBackFrom)
        StartWritingToDisk(out_.get(), std::int64_t(at), std::int64_t(whole));
}

bool NewRecordFile::CutTo(std::size_t length) { return CutFile(out_.get(), std::int64_t(length)); }

}  // namespace jiajiemi::rekey_parts
