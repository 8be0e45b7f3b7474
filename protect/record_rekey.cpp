// SPDX-License-Identifier: MIT
// Changing a protected file's password: one read of the old record through the old
// password's keystream, one write of the new record through the new one's, and a read of
// what was written before it takes the old one's place.
#include "protect/record_rekey.h"

#include "protect/bytes.h"
#include "protect/digest_text.h"
#include "protect/key_stream.h"
#include "protect/keyed_file.h"
#include "protect/parallel.h"
#include "protect/secret.h"
#include "protect/written_sum.h"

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
#include <unistd.h>
#include <vector>

namespace jiajiemi {
namespace {

// The old file, opened once by its name; everything after is done through this descriptor.
class OldFile {
public:
    explicit OldFile(const std::string& path) {
        // O_NONBLOCK: a FIFO at the name must not block the open; it is refused below.
        if (!path.empty()) fd_ = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
        if (fd_ >= 0 && (::fstat(fd_, &info_) != 0 || !S_ISREG(info_.st_mode))) {
            ::close(fd_);
            fd_ = -1;
        }
    }
    ~OldFile() {
        if (fd_ >= 0) ::close(fd_);
    }
    OldFile(const OldFile&) = delete;
    OldFile& operator=(const OldFile&) = delete;

    int fd() const { return fd_; }
    const struct stat& info() const { return info_; }

    // Whether the file is still as it was opened, and still the file at path: a file
    // written meanwhile, or replaced under its name (an editor saving, another change of
    // its password), must not lose that change to a content read before it.
    bool Unchanged(const std::string& path) const {
        struct stat now {}, named {};
        return ::fstat(fd_, &now) == 0 && ::stat(path.c_str(), &named) == 0 && now.st_size == info_.st_size &&
               now.st_mtim.tv_sec == info_.st_mtim.tv_sec && now.st_mtim.tv_nsec == info_.st_mtim.tv_nsec &&
               named.st_dev == info_.st_dev && named.st_ino == info_.st_ino;
    }

private:
    int fd_ = -1;
    struct stat info_ {};
};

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

// The new record's header: magic, the new password's digest, the content's digest and
// length, enciphered as the record is.
void MakeHeader(std::uint8_t* bytes, std::string_view newPassword, const DigestText& contentDigest,
                std::uint32_t length) {
    Store32Le(bytes, std::uint32_t(ProtectedFileMagic));
    const SecretText passwordDigest(ComputeDigestText(newPassword));
    std::memcpy(bytes + PasswordDigestOffset, passwordDigest.view().data(), DigestTextLength);
    std::memcpy(bytes + ContentDigestOffset, contentDigest.data(), DigestTextLength);
    Store32Le(bytes + ContentLengthOffset, length);
    if (!newPassword.empty()) PasswordKeys(newPassword).EncipherSpan(ProtectedFilePlainPrefix, 0, bytes, ContentOffset);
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

// Reads the temporary file back through fd and tells whether it holds exactly the record
// meant: a header that the new password reads as magic, that password and the content's
// digest and length, then the content's enciphered bytes as they were written (the sum of
// their pieces' checksums, see PieceSum), and nothing after them.
bool CheckWritten(int fd, std::string_view newPassword, const DigestText& contentDigest, std::uint32_t length,
                  const WrittenSum::Seeds& seeds, std::uint64_t written, std::size_t piece, WorkProgress& progress) {
    try {
        struct stat info {};
        if (::fstat(fd, &info) != 0 || info.st_size != off_t(ContentOffset) + off_t(length)) return false;
        Wiped<std::array<std::uint8_t, ContentOffset>> headerBytes;  // the password's digest, deciphered
        std::uint8_t* const header = headerBytes->data();
        if (ReadAt(fd, header, ContentOffset, 0) != std::size_t(ContentOffset)) return false;
        if (!newPassword.empty())
            PasswordKeys(newPassword).EncipherSpan(ProtectedFilePlainPrefix, 0, header, ContentOffset);
        const SecretText passwordDigest(ComputeDigestText(newPassword));
        if (Load32Le(header) != std::uint32_t(ProtectedFileMagic) ||
            passwordDigest.view() != std::string_view(reinterpret_cast<const char*>(header) + PasswordDigestOffset,
                                                      DigestTextLength) ||
            std::memcmp(header + ContentDigestOffset, contentDigest.data(), DigestTextLength) != 0 ||
            Load32Le(header + ContentLengthOffset) != length)
            return false;
        progress.Expect(length);
        // The pieces are read back on every core, each into a buffer of its thread's own.
        const std::size_t pieces = (std::size_t(length) + piece - 1) / piece;
        std::atomic<std::uint64_t> found{0};
        std::atomic<bool> failed{false};
        std::atomic<bool> cancelled{false};
        ParallelFor(pieces, 2, [&](std::size_t first, std::size_t last) {
            // Kept by the thread from piece to piece, so that its pages are touched once.
            thread_local ByteString buffer;
            try {
                if (buffer.size() < piece) buffer.resize(piece);
            } catch (const std::bad_alloc&) {
                failed = true;
                return;
            }
            for (std::size_t k = first; k < last && !failed && !cancelled; ++k) {
                const std::size_t count = std::min<std::size_t>(piece, length - k * piece);
                if (ReadAt(fd, buffer.data(), count, off_t(ContentOffset) + off_t(k * piece)) < count) {
                    failed = true;
                    return;
                }
                found += PieceSum(seeds, k, buffer.data(), count);
                try {
                    progress.Advance(count);
                } catch (const WorkCancelled&) {
                    cancelled = true;
                }
            }
        });
        if (cancelled) throw WorkCancelled();
        return !failed && found == written;
    } catch (const WorkCancelled&) {
        throw;
    } catch (const std::exception&) {  // a read error, or no memory: nothing is known
        return false;
    }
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
    const OldFile oldFile(path);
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

    // The new file is written plain, and enciphered here: the checksum of what is written
    // is taken of the very bytes that go to the disk, so that reading them back needs no
    // third keystream.
    PendingReplacement replacement(path, {}, 0, Replacing::Allowed);
    if (!replacement.file()) {
        result.check = RecordCheck::Passed;
        result.written = WriteOutcome::OpenFailed;
        return result;
    }
    replacement.KeepTimes();
    PlainFile& file = *replacement.file();

    const std::uint32_t length = header.length.value_or(0);
    const std::size_t piece = std::clamp<std::size_t>(length, MinContentPiece, ContentPiece);
    const WrittenSum::Seeds seeds = WrittenSum::DrawSeeds();
    std::uint64_t sum = 0;  // of the pieces written
    DigestContext digest;
    digest.Start();
    std::optional<PasswordKeys> oldKeys, newKeys;
    if (!oldPassword.empty()) oldKeys.emplace(oldPassword);
    if (!newPassword.empty()) newKeys.emplace(newPassword);
    ByteString ring;
    std::size_t read = 0;
    // Why the pass stopped, as the thread that failed first tells it: the reading or the writing.
    std::atomic<PassFailure> failure{PassFailure::None};
    const auto failed = [&](PassFailure why) {
        PassFailure none = PassFailure::None;
        failure.compare_exchange_strong(none, why);
    };
    // Read, written, and read back by the check.
    progress.Expect(2 * std::uint64_t(length));
    progress.ExpectAhead(length);
    if (header.length) {
        try {
            ring.resize(RingPiecesFor(RingPieces) * piece);
            // Read once: a large file gives its cache pages back as it is read.
            if (length >= ContentPiece) old->releaseAfterReading();
            old->seek(ContentOffset, SeekOrigin::Begin);
            file.seek(ContentOffset, SeekOrigin::Begin);
            // The reading takes the bytes as they lie on disk. On a thread of its own the
            // old keystream deciphers them and the digest checks them, in one pass: the
            // digest, which nothing can split, then has a core to itself. On another, the
            // new keystream enciphers them where they are, and they are summed and written.
            read = ProduceChangeAndFollow(
                length, piece, ring,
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
                     if (oldKeys)
                         oldKeys->DecipherDigesting(ProtectedFilePlainPrefix, ContentOffset + std::int64_t(first),
                                                    slot.data(), slot.size(), digest);
                     else
                         digest.Update(slot.data(), slot.size());
                 },
                 [&](std::span<std::uint8_t> slot, std::size_t first) {
                     if (newKeys)
                         newKeys->EncipherSpan(ProtectedFilePlainPrefix, ContentOffset + std::int64_t(first),
                                               slot.data(), slot.size());
                     sum += PieceSum(seeds, first / piece, slot.data(), slot.size());
                     try {
                         file.write(slot.data(), std::int32_t(slot.size()));
                     } catch (const FileError&) {
                         failed(PassFailure::WriteFailed);
                         throw;
                     }
                     progress.Advance(slot.size());
                 }},
                {});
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
    const bool whole = header.length && read == length;
    const DigestText found = whole ? digest.Finish() : ComputeDigestText(std::string_view());
    if (CompareText(header.storedDigest.c_str(), found.c_str()) != 0) {
        result.check = RecordCheck::Tampered;
        return result;
    }
    result.check = RecordCheck::Passed;

    const std::uint32_t newLength = whole ? length : 0;
    const std::uint64_t writtenSum = whole ? sum : 0;
    bool written = true;
    try {
        if (!whole) {
            file.setLength(ContentOffset);
        }
        Wiped<std::array<std::uint8_t, ContentOffset>> newHeader;
        MakeHeader(newHeader->data(), newPassword, found, newLength);
        file.seek(0, SeekOrigin::Begin);
        file.write(newHeader->data(), ContentOffset);
    } catch (const FileError&) {
        written = false;
    }
    result.written = replacement.Finish(written, progress, [&](int fd) {
        if (!oldFile.Unchanged(path)) {
            result.changed = true;
            return false;
        }
        return CheckWritten(fd, newPassword, found, newLength, seeds, writtenSum, piece, progress);
    });
    return result;
}

}  // namespace jiajiemi
