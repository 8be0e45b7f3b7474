// SPDX-License-Identifier: MIT
// Changing a protected file's password: one read of the old record through the old
// password's keystream, one write of the new record through the new one's, and a read of
// what was written before it takes the old one's place.
#include "protect/record_rekey.h"

#include "protect/bytes.h"
#include "protect/descriptor.h"
#include "protect/digest_text.h"
#include "protect/key_stream.h"
#include "protect/keyed_file.h"
#include "protect/parallel.h"
#include "protect/record_header.h"
#include "protect/secret.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <exception>
#include <fcntl.h>
#include <memory>
#include <optional>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jiajiemi {
namespace {

// The old file, opened once by its name (or in the thread's ReadInFolder); everything after
// is done through this descriptor.
class OldFile {
public:
    explicit OldFile(const std::string& path) {
        // O_NONBLOCK: a FIFO at the name must not block the open; it is refused below.
        if (!path.empty()) fd_.reset(OpenPath(path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
        if (fd_ && (::fstat(fd_.get(), &info_) != 0 || !S_ISREG(info_.st_mode))) fd_.reset();
    }

    int fd() const { return fd_.get(); }
    const struct stat& info() const { return info_; }
    // Hands the descriptor over; fd() is -1 from then on.
    Descriptor Release() { return std::move(fd_); }

private:
    Descriptor fd_;
    struct stat info_ {};
};

// A replaced file at least this large closes its last descriptor on a thread of its own.
constexpr off_t CloseInBackgroundFrom = off_t(64) << 20;

// Closes file on a thread of its own, and returns at once; where no thread (or no memory
// for one) can be had, closes it here.
void CloseInBackground(Descriptor file) {
    try {
        std::thread([fd = file.get()] { ::close(fd); }).detach();
        file.release();
    } catch (const std::exception&) {
    }
}

// A file object on a copy of fd (which stays the caller's), through password's keystream.
std::unique_ptr<PlainFile> Adopt(int fd, const std::string& name, std::string_view password) {
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) throw FileError(errno, "dup: " + name);
    std::unique_ptr<PlainFile> file = MakeFile(password, ProtectedFilePlainPrefix);
    file->adopt(own, name);
    return file;
}

// Reads up to count bytes from the file's position; fewer only at its end.
std::size_t ReadUpTo(PlainFile& file, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const auto got = std::size_t(file.read(buffer + done, std::int32_t(count - done)));
        if (got == 0) break;
        done += got;
    }
    return done;
}

// What the old record's header says, read once and checked from memory in the order the
// format reads it: magic, password, then what the content needs.
struct OldHeader {
    RecordCheck check = RecordCheck::Passed;  // Passed: the content is yet to be checked
    DigestText storedDigest;
    // The content's length; none when it counts as empty (its length field cut short, or
    // longer than what follows it).
    std::optional<std::uint32_t> length;
};

// Reads the header through old, a file that deciphers nothing, with oldPassword's keys.
OldHeader ReadOldHeader(PlainFile& old, std::string_view oldPassword, std::int64_t fileSize) {
    OldHeader header;
    // It holds the password's digest text: zeroed when the check ends.
    Wiped<std::array<std::uint8_t, ContentOffset>> headerBytes;
    std::uint8_t* const bytes = headerBytes->data();
    std::size_t got = 0;
    try {
        got = ReadUpTo(old, bytes, ContentOffset);
    } catch (const FileError&) {
        header.check = RecordCheck::Unreadable;
        return header;
    }
    if (!oldPassword.empty()) PasswordKeys(oldPassword).EncipherSpan(ProtectedFilePlainPrefix, 0, bytes, got);
    const SecretText passwordDigest(ComputeDigestText(oldPassword));
    if (got < 4 || Load32Le(bytes) != std::uint32_t(ProtectedFileMagic)) {
        header.check = RecordCheck::NotProtected;
    } else if (got < std::size_t(ContentDigestOffset) ||
               passwordDigest.view() != std::string_view(reinterpret_cast<const char*>(bytes) + PasswordDigestOffset,
                                                         DigestTextLength)) {
        // A stored digest text is equal to one made now only when its 32 bytes are: a zero
        // byte or anything else ending it early makes it another text.
        header.check = RecordCheck::WrongPassword;
    } else if (got < std::size_t(ContentLengthOffset)) {
        header.check = RecordCheck::Tampered;  // no whole content digest: it matches nothing
    } else {
        header.storedDigest.assign(reinterpret_cast<const char*>(bytes + ContentDigestOffset), DigestTextLength);
        if (got == std::size_t(ContentOffset)) {
            const std::uint32_t length = Load32Le(bytes + ContentLengthOffset);
            if (std::int64_t(length) <= fileSize - ContentOffset) header.length = length;
        }
    }
    return header;
}

// Why the content's pass stopped early.
enum class PassFailure { None, Unreadable, WriteFailed };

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

// The new file is written in blocks of this size, at positions that are multiples of it,
// and so are the buffers it is written from: what writing straight to the disk asks.
constexpr std::size_t DiskBlock = 4096;

// Through the system's cache, a file at least this large is written back to the disk piece
// by piece as it is written; a smaller one waits for its flush (in a run of many files, the
// flush of them all together).
constexpr std::size_t EarlyWriteBackFrom = std::size_t(4) << 20;

std::size_t RoundUp(std::size_t count, std::size_t unit) { return (count + unit - 1) / unit * unit; }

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

bool OpensWith(const std::string& path, std::string_view password) {
    const OldFile file(path);
    if (file.fd() < 0) return false;
    try {
        const std::unique_ptr<PlainFile> record = Adopt(file.fd(), path, {});
        const RecordCheck check = ReadOldHeader(*record, password, file.info().st_size).check;
        return check != RecordCheck::NotProtected && check != RecordCheck::WrongPassword &&
               check != RecordCheck::Unreadable;
    } catch (const FileError&) {
        return false;
    }
}

RecordRekeying RekeyProtectedFile(const std::string& path, std::string_view oldPassword,
                                  std::string_view newPassword, WorkProgress& progress) {
    RecordRekeying result;
    OldFile oldFile(path);
    if (oldFile.fd() < 0) return result;  // OpenFailed
    // Positions are 32-bit: a larger file is no record this system wrote, and cannot be read.
    if (oldFile.info().st_size > std::int64_t(INT32_MAX)) {
        result.check = RecordCheck::Unreadable;
        return result;
    }
    // Read as it lies on disk: the content is deciphered with the old keys as it is digested.
    std::unique_ptr<PlainFile> old;
    try {
        old = Adopt(oldFile.fd(), path, {});
    } catch (const FileError&) {
        return result;
    }
    // The header's verdicts come before anything is created beside the file.
    const OldHeader header = ReadOldHeader(*old, oldPassword, oldFile.info().st_size);
    if (header.check != RecordCheck::Passed) {
        result.check = header.check;
        return result;
    }

    PendingReplacement replacement(path, {}, 0, Replacing::Allowed);
    bool direct = false;
    Descriptor out(replacement.file() ? OpenForWriting(replacement, direct) : -1);
    if (out.get() < 0) {
        result.check = RecordCheck::Passed;
        result.written = WriteOutcome::OpenFailed;
        return result;
    }
    replacement.KeepTimes();
    // Only this file, as it is now, is replaced: a file written meanwhile, or replaced under
    // its name (an editor saving, another change of its password), keeps that change; and
    // a name looked up again cannot steer the new file anywhere else.
    replacement.ReplaceOnly(StateOf(oldFile.info()));

    // The pass goes over the file's bytes as they lie, header and content, in pieces that
    // start at multiples of DiskBlock in both files.
    const std::uint32_t length = header.length.value_or(0);
    const std::size_t fileEnd = std::size_t(ContentOffset) + length;
    const std::size_t piece = std::clamp<std::size_t>(RoundUp(fileEnd, DiskBlock), MinContentPiece, ContentPiece);
    const std::size_t ringBytes = RingPiecesFor(RingPieces) * piece;
    // After the ring: a piece to read back into, and the first block as written, which
    // takes the header at the end. Written straight to the disk, the buffers start on a large
    // page (see UnsetOnGrowth), and so on a DiskBlock.
    ByteString buffers;
    try {
        buffers.resize(std::max(ringBytes + piece + DiskBlock, direct ? LargePage : std::size_t(0)));
    } catch (const std::bad_alloc&) {
        result.check = RecordCheck::Unreadable;  // no memory: nothing is known of the content
        return result;
    }
    const std::span<std::uint8_t> ring(buffers.data(), ringBytes);
    std::uint8_t* const readBack = buffers.data() + ringBytes;
    std::uint8_t* const firstBlock = readBack + piece;
    std::fill_n(firstBlock, DiskBlock, std::uint8_t(0));
    // Writing to the disk, the last block of the file is written whole, and the file cut
    // to its length at the end.
    const std::size_t unit = direct ? DiskBlock : 1;

    // Writes bytes at the file position at (a multiple of DiskBlock), from a DiskBlock-aligned
    // buffer, and reads them back: the new file must hold what was meant, or the change fails.
    const auto writeAndReadBack = [&](const std::uint8_t* bytes, std::size_t count, std::size_t at) {
        const std::size_t whole = RoundUp(count, unit);
        const std::uint8_t* from = bytes;
        if (whole != count) {  // the last block, padded
            std::copy_n(bytes, count, readBack);
            std::fill(readBack + count, readBack + whole, std::uint8_t(0));
            from = readBack;
        }
        WriteAt(out.get(), from, whole, off_t(at));
        // What is read back must come from the file: a copy left in readBack must not pass.
        if (from == readBack)
            std::transform(bytes, bytes + count, readBack, [](std::uint8_t b) { return std::uint8_t(~b); });
        if (ReadAt(out.get(), readBack, whole, off_t(at)) != whole || std::memcmp(readBack, bytes, count) != 0)
            throw FileError(EIO, "read back");
        // Through the system's cache, the disk starts on a large file's pieces now, not at
        // the flush; not on the first, whose block takes the header at the end.
        if (!direct && at > 0 && fileEnd >= EarlyWriteBackFrom)
            ::sync_file_range(out.get(), off_t(at), off_t(whole), SYNC_FILE_RANGE_WRITE);
    };

    DigestContext digest;
    digest.Start();
    std::optional<PasswordKeys> oldKeys, newKeys;
    if (!oldPassword.empty()) oldKeys.emplace(oldPassword);
    if (!newPassword.empty()) newKeys.emplace(newPassword);
    std::size_t read = 0;  // bytes of the file, header and content
    // Why the pass stopped, as the thread that failed first tells it: the reading or the writing.
    std::atomic<PassFailure> failure{PassFailure::None};
    const auto failed = [&](PassFailure why) {
        PassFailure none = PassFailure::None;
        failure.compare_exchange_strong(none, why);
    };
    // The content's part of a piece from file position first on.
    const auto contentOf = [](std::span<std::uint8_t> slot, std::size_t first) {
        const std::size_t skip = first < std::size_t(ContentOffset) ? std::size_t(ContentOffset) - first : 0;
        return slot.subspan(std::min(skip, slot.size()));
    };
    if (length > 0) {
        // Read and written once each.
        progress.Expect(2 * std::uint64_t(fileEnd));
        try {
            old->seek(0, SeekOrigin::Begin);
            // Read once: a large file gives its cache pages back as it is read.
            if (length >= ContentPiece) old->releaseAfterReading();
            // The reading takes the bytes as they lie on disk. On a thread of its own the
            // old keystream deciphers them and the digest checks them, in one pass: the
            // digest, which nothing can split, then has a core to itself. On another, the
            // new keystream enciphers them where they are; on a third, which mostly waits
            // for the disk, they are written and read back.
            read = ProduceChangeAndFollow(
                fileEnd, piece, ring,
                [&](std::span<std::uint8_t> slot, std::size_t) {
                    std::size_t got = 0;
                    try {
                        got = ReadUpTo(*old, slot.data(), slot.size());
                    } catch (const FileError&) {
                        failed(PassFailure::Unreadable);
                        throw;
                    }
                    progress.Advance(got);
                    return got;
                },
                {[&](std::span<std::uint8_t> slot, std::size_t first) {
                     const std::span<std::uint8_t> content = contentOf(slot, first);
                     const std::int64_t at = std::int64_t(first) + std::int64_t(slot.size() - content.size());
                     if (oldKeys)
                         oldKeys->DecipherDigesting(ProtectedFilePlainPrefix, at, content.data(), content.size(),
                                                    digest);
                     else
                         digest.Update(content.data(), content.size());
                 },
                 [&](std::span<std::uint8_t> slot, std::size_t first) {
                     const std::span<std::uint8_t> content = contentOf(slot, first);
                     const std::int64_t at = std::int64_t(first) + std::int64_t(slot.size() - content.size());
                     if (newKeys)
                         newKeys->EncipherSpan(ProtectedFilePlainPrefix, at, content.data(), content.size());
                     // The old header goes nowhere: the new one takes its place at the end.
                     std::fill(slot.begin(), content.begin(), std::uint8_t(0));
                 }},
                {[&](std::span<const std::uint8_t> slot, std::size_t first) {
                    try {
                        writeAndReadBack(slot.data(), slot.size(), first);
                    } catch (const FileError&) {
                        failed(PassFailure::WriteFailed);
                        throw;
                    }
                    if (first == 0) std::copy_n(slot.data(), std::min(slot.size(), DiskBlock), firstBlock);
                    progress.Advance(slot.size());
                }});
        } catch (const WorkCancelled&) {
            throw;  // the replacement removes its temporary file on the way out
        } catch (const std::exception&) {
            // A read error, or no memory for the ring: nothing is known of the content.
            result.check = failure == PassFailure::WriteFailed ? RecordCheck::Passed : RecordCheck::Unreadable;
            if (failure == PassFailure::WriteFailed) result.written = replacement.Finish(false);
            return result;
        }
    }
    // A content cut short by the end of the file counts as empty, as a reading leaves it.
    const bool whole = header.length && read == (length > 0 ? fileEnd : 0);
    const DigestText found = whole ? digest.Finish() : ComputeDigestText(std::string_view());
    if (CompareText(header.storedDigest.c_str(), found.c_str()) != 0) {
        result.check = RecordCheck::Tampered;
        // Written while it was read: no damage, but a change of its own, which it keeps.
        struct stat now {};
        result.changed = ::fstat(oldFile.fd(), &now) == 0 && !(StateOf(now) == StateOf(oldFile.info()));
        return result;
    }
    result.check = RecordCheck::Passed;

    // The header goes into the first block, which is written again, and the file is cut to
    // its length: that of an empty content, for a content cut short.
    const std::uint32_t newLength = whole ? length : 0;
    const std::size_t newEnd = std::size_t(ContentOffset) + newLength;
    bool written = true;
    try {
        if (!whole) std::fill_n(firstBlock, DiskBlock, std::uint8_t(0));
        // It holds the password's digest for a moment: zeroed when the change ends.
        Wiped<std::array<std::uint8_t, ContentOffset>> newHeader;
        MakeHeader(newHeader->data(), newPassword, found, newLength);
        std::copy(newHeader->begin(), newHeader->end(), firstBlock);
        writeAndReadBack(firstBlock, std::min(newEnd, DiskBlock), 0);
        if (::ftruncate(out.get(), off_t(newEnd)) != 0) written = false;
    } catch (const FileError&) {
        written = false;
    }
    out.reset();
    result.written = replacement.Finish(written, progress, [&](int fd) {
        struct stat info {};
        return ::fstat(fd, &info) == 0 && info.st_size == off_t(newEnd);
    });
    result.changed = replacement.SourceChanged();
    // The old file has left its folder. The file system frees its blocks when its last
    // descriptor closes, and on some (online discard without a journal) that close waits
    // for the disk as long as removing the file would. The new file is on disk by now: a
    // large old file is closed on a thread of its own, and the user is told at once.
    if (result.written == WriteOutcome::Written || result.written == WriteOutcome::FolderNotFlushed) {
        old.reset();
        if (oldFile.info().st_size >= CloseInBackgroundFrom) CloseInBackground(oldFile.Release());
    }
    return result;
}

}  // namespace jiajiemi
