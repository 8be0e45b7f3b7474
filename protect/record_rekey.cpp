// SPDX-License-Identifier: MIT
// Changing a protected file's password: one read of the old record through the old
// password's keystream, one write of the new record through the new one's, and a read of
// what was written before it takes the old one's place.
#include "protect/record_rekey.h"
#include "protect/record_rekey_parts.h"

#include "protect/bytes.h"
#include "protect/digest_text.h"
#include "protect/key_stream.h"
#include "protect/parallel.h"
#include "protect/record_header.h"
#include "protect/secret.h"

#include <algorithm>
#include <array>
#include <atomic>
#include <exception>
#include <memory>
#include <new>
#include <optional>
#include <span>

namespace jiajiemi {

using namespace rekey_parts;

namespace {

// Why the content's pass stopped early.
enum class PassFailure { None, Unreadable, WriteFailed };

// The pass's memory: the ring of pieces, a piece to read back into, and the first block as
// written, which takes the header at the end.
struct PassBuffers {
    ByteString bytes;
    std::size_t piece = 0;
    std::span<std::uint8_t> ring;
    std::uint8_t* readBack = nullptr;
    std::uint8_t* firstBlock = nullptr;
};

// Lays out buffers for a file of fileEnd bytes; false without the memory for them.
bool AllocatePassBuffers(PassBuffers& buffers, std::size_t fileEnd, bool direct) {
    // The pass goes over the file's bytes as they lie, header and content, in pieces that
    // start at multiples of DiskBlock in both files.
    const std::size_t piece = std::clamp<std::size_t>(RoundUp(fileEnd, DiskBlock), MinContentPiece, ContentPiece);
    const std::size_t ringBytes = RingPiecesFor(RingPieces) * piece;
    // After the ring: a piece to read back into, and the first block as written, which
    // takes the header at the end. Written straight to the disk, the buffers start on a large
    // page (see UnsetOnGrowth), and so on a DiskBlock.
    try {
        buffers.bytes.resize(std::max(ringBytes + piece + DiskBlock, direct ? LargePage : std::size_t(0)));
    } catch (const std::bad_alloc&) {
        return false;
    }
    buffers.piece = piece;
    buffers.ring = std::span<std::uint8_t>(buffers.bytes.data(), ringBytes);
    buffers.readBack = buffers.bytes.data() + ringBytes;
    buffers.firstBlock = buffers.readBack + piece;
    std::fill_n(buffers.firstBlock, DiskBlock, std::uint8_t(0));
    return true;
}

// The content's digest and the two passwords' keystreams (none for an empty password).
struct PassKeys {
    PassKeys(std::string_view oldPassword, std::string_view newPassword) {
        digest.Start();
        if (!oldPassword.empty()) oldKeys.emplace(oldPassword);
        if (!newPassword.empty()) newKeys.emplace(newPassword);
    }
    DigestContext digest;
    std::optional<PasswordKeys> oldKeys, newKeys;
};

// The content's part of a piece from file position first on.
std::span<std::uint8_t> ContentOf(std::span<std::uint8_t> slot, std::size_t first) {
    const std::size_t skip = first < std::size_t(ContentOffset) ? std::size_t(ContentOffset) - first : 0;
    return slot.subspan(std::min(skip, slot.size()));
}

// The one pass over the old file's fileEnd bytes, header and content: returns how many were
// read. Throws what stopped it, and failure then says whether the reading or the writing.
std::size_t PassContent(PlainFile& old, std::size_t fileEnd, const PassBuffers& buffers, NewRecordFile& out,
                        PassKeys& keys, WorkProgress& progress, std::atomic<PassFailure>& failure) {
    // Why the pass stopped, as the thread that failed first tells it.
    const auto failed = [&](PassFailure why) {
        PassFailure none = PassFailure::None;
        failure.compare_exchange_strong(none, why);
    };
    const std::size_t length = fileEnd - std::size_t(ContentOffset);
    old.seek(0, SeekOrigin::Begin);
    // Read once: a large file gives its cache pages back as it is read.
    if (length >= ContentPiece) old.releaseAfterReading();
    // The reading takes the bytes as they lie on disk. On a thread of its own the
    // old keystream deciphers them and the digest checks them, in one pass: the
    // digest, which nothing can split, then has a core to itself. On another, the
    // new keystream enciphers them where they are; on a third, which mostly waits
    // for the disk, they are written and read back.
    return ProduceChangeAndFollow(
        fileEnd, buffers.piece, buffers.ring,
        [&](std::span<std::uint8_t> slot, std::size_t) {
            std::size_t got = 0;
            try {
                got = ReadUpTo(old, slot.data(), slot.size());
            } catch (const FileError&) {
                failed(PassFailure::Unreadable);
                throw;
            }
            progress.Advance(got);
            return got;
        },
        {[&](std::span<std::uint8_t> slot, std::size_t first) {
             const std::span<std::uint8_t> content = ContentOf(slot, first);
             const std::int64_t at = std::int64_t(first) + std::int64_t(slot.size() - content.size());
             if (keys.oldKeys)
                 keys.oldKeys->DecipherDigesting(ProtectedFilePlainPrefix, at, content.data(), content.size(),
                                                 keys.digest);
             else
                 keys.digest.Update(content.data(), content.size());
         },
         [&](std::span<std::uint8_t> slot, std::size_t first) {
             const std::span<std::uint8_t> content = ContentOf(slot, first);
             const std::int64_t at = std::int64_t(first) + std::int64_t(slot.size() - content.size());
             if (keys.newKeys) keys.newKeys->EncipherSpan(ProtectedFilePlainPrefix, at, content.data(), content.size());
             // The old header goes nowhere: the new one takes its place at the end.
             std::fill(slot.begin(), content.begin(), std::uint8_t(0));
         }},
        {[&](std::span<const std::uint8_t> slot, std::size_t first) {
            try {
                out.WriteAndReadBack(slot.data(), slot.size(), first);
            } catch (const FileError&) {
                failed(PassFailure::WriteFailed);
                throw;
            }
            if (first == 0) std::copy_n(slot.data(), std::min(slot.size(), DiskBlock), buffers.firstBlock);
            progress.Advance(slot.size());
        }});
}

// The header goes into the first block, which is written again, and the file is cut to
// its length (newEnd): false when any of it fails.
bool WriteHeaderAtEnd(NewRecordFile& out, std::uint8_t* firstBlock, bool whole, std::string_view newPassword,
                      const DigestText& digest, std::uint32_t newLength) {
    const std::size_t newEnd = std::size_t(ContentOffset) + newLength;
    try {
        if (!whole) std::fill_n(firstBlock, DiskBlock, std::uint8_t(0));
        // It holds the password's digest for a moment: zeroed when the change ends.
        Wiped<std::array<std::uint8_t, ContentOffset>> newHeader;
        MakeHeader(newHeader->data(), newPassword, digest, newLength);
        std::copy(newHeader->begin(), newHeader->end(), firstBlock);
        out.WriteAndReadBack(firstBlock, std::min(newEnd, DiskBlock), 0);
        return out.CutTo(newEnd);
    } catch (const FileError&) {
        return false;
    }
}

}  // namespace

RecordRekeying RekeyProtectedFile(const std::string& path, std::string_view oldPassword,
                                  std::string_view newPassword, WorkProgress& progress) {
    RecordRekeying result;
    OldFile oldFile(path);
    // Read as it lies on disk: the content is deciphered with the old keys as it is digested.
    std::unique_ptr<PlainFile> old;
    if (const RecordCheck opened = OpenOldRecord(path, oldFile, old); opened != RecordCheck::Passed) {
        result.check = opened;
        return result;
    }
    // The header's verdicts come before anything is created beside the file.
    const OldHeader header = ReadOldHeader(*old, oldPassword, oldFile.state().stamp.size);
    if (header.check != RecordCheck::Passed) {
        result.check = header.check;
        return result;
    }

    PendingReplacement replacement(path, {}, 0, Replacing::Allowed);
    NewRecordFile out(replacement);
    if (!out.isOpen()) {
        result.check = RecordCheck::Passed;
        result.written = WriteOutcome::OpenFailed;
        return result;
    }
    replacement.KeepTimes();
    // Only this file, as it is now, is replaced: a file written meanwhile, or replaced under
    // its name (an editor saving, another change of its password), keeps that change; and
    // a name looked up again cannot steer the new file anywhere else.
    replacement.ReplaceOnly(oldFile.state());
    replacement.CloseBeforeRenaming([&] {
        old.reset();
        oldFile.Release();
    });

    const std::uint32_t length = header.length.value_or(0);
    const std::size_t fileEnd = std::size_t(ContentOffset) + length;
    PassBuffers buffers;
    if (!AllocatePassBuffers(buffers, fileEnd, out.direct())) {
        result.check = RecordCheck::Unreadable;  // no memory: nothing is known of the content
        return result;
    }
    out.Prepare(buffers.readBack, fileEnd);

    PassKeys keys(oldPassword, newPassword);
    std::size_t read = 0;  // bytes of the file, header and content
    std::atomic<PassFailure> failure{PassFailure::None};
    if (length > 0) {
        // Read and written once each.
        progress.Expect(2 * std::uint64_t(fileEnd));
        try {
            read = PassContent(*old, fileEnd, buffers, out, keys, progress, failure);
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
    const DigestText found = whole ? keys.digest.Finish() : ComputeDigestText(std::string_view());
    if (CompareText(header.storedDigest.c_str(), found.c_str()) != 0) {
        result.check = RecordCheck::Tampered;
        // Written while it was read: no damage, but a change of its own, which it keeps.
        result.changed = ChangedSinceOpened(oldFile);
        return result;
    }
    result.check = RecordCheck::Passed;

    // The new content's length: that of an empty content, for a content cut short.
    const std::uint32_t newLength = whole ? length : 0;
    const bool written = WriteHeaderAtEnd(out, buffers.firstBlock, whole, newPassword, found, newLength);
    out.Close();
    const std::int64_t newEnd = std::int64_t(ContentOffset) + newLength;
    result.written = replacement.Finish(written, progress, [&](int fd) {
        const std::optional<FileState> state = StateOfFile(fd);
        return state && state->stamp.size == newEnd;
    });
    result.changed = replacement.SourceChanged();
    LetOldGo(result.written, old, oldFile);
    return result;
}

}  // namespace jiajiemi
