// SPDX-License-Identifier: MIT
// Writing a protected file: the content streamed from memory or from a source file into
// a new record that replaces the destination only once it is whole.
#include "protect/record.h"
#include "protect/secret.h"

#include "protect/digest_text.h"
#include "protect/file_calls.h"
#include "protect/key_stream.h"
#include "protect/parallel.h"
#include "protect/record_header.h"
#include "protect/seal_tagging.h"

#include <sodium.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>

namespace jiajiemi {
namespace {


// Reads up to count bytes of a content into buffer and returns how many, fewer only at
// its end; throws FileError when the content cannot be read.
using ContentReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;

// What a record written in place must be found to hold when it is read back: its header
// as written, and its content as written (enciphered), by its length and a Poly1305 tag
// under a key drawn for this writing alone (see RecordSeal). Comparing the bytes on disk
// with those written costs a fraction of deciphering and digesting them again.
struct WrittenRecord {
    Wiped<SealKey> key;
    std::optional<SealTagging> tagging;
    Wiped<std::array<std::uint8_t, ContentOffset>> header;
    std::size_t length = 0;
    SealTag tag{};
};

// Whether the file open at fd holds exactly the record written, read from its start.
bool HoldsWritten(int fd, const std::string& path, const WrittenRecord& written, WorkProgress& progress) {
    const int own = DuplicateFile(fd);
    if (own < 0) return false;
    PlainFile file;
    file.adopt(own, path);
    progress.Expect(written.length);  // announced ahead, when the writing began
    try {
        if (file.length() != std::int32_t(ContentOffset + written.length)) return false;
        file.seek(0, SeekOrigin::Begin);
        Wiped<std::array<std::uint8_t, ContentOffset>> header;
        if (file.read(header->data(), ContentOffset) != ContentOffset ||
            ::sodium_memcmp(header->data(), written.header->data(), ContentOffset) != 0)
            return false;
        SealTagging tagging(*written.key);
        ByteString piece(std::clamp<std::size_t>(written.length, 1, ContentPiece));
        for (std::size_t at = 0; at < written.length;) {
            const auto want = std::int32_t(std::min(piece.size(), written.length - at));
            if (file.read(piece.data(), want) != want) return false;
            tagging.Update(piece.data(), std::size_t(want));
            at += std::size_t(want);
            progress.Advance(std::size_t(want));
        }
        return ::crypto_verify_16(tagging.Finish().data(), written.tag.data()) == 0;
    } catch (const FileError&) {
        return false;
    }
}

// Writes a whole record, taking its content from read. The content goes first, to its own
// place, and the header after it, once the content's digest is known: in a temporary file
// nobody sees the order, and the bytes are those of a straight run.
//
// In place, the bytes are tagged as they are written, and the record must be read back
// whole and found to hold them before it replaces anything. Without random bytes for the
// tag's key, the check reads the record back as decrypt would instead. And it replaces
// only the source, as it was when its reading began (source): a source saved over
// meanwhile keeps that save, and readFailure says Changed.
WriteOutcome WriteRecord(const std::string& path, std::string_view password, const ContentReader& read,
                         std::size_t expectedLength, ReadFailure& readFailure, WorkProgress& progress,
                         Replacing replacing, InPlace inPlace = InPlace::No, const FileState* source = nullptr,
                         std::function<void()> closeSource = {}) {
    // The record is enciphered here, on a stage of its own: the file takes it as it is.
    PendingReplacement replacement(path, {}, 0, replacing);
    if (!replacement.file()) return WriteOutcome::OpenFailed;
    std::optional<PasswordKeys> keys;
    if (!password.empty()) keys.emplace(password);
    std::optional<WrittenRecord> record;
    // A source written onto itself is closed before the rename, in place or not: Windows
    // refuses to replace a file that is open. It is read whole by then.
    if (closeSource) replacement.CloseBeforeRenaming(std::move(closeSource));
    if (inPlace == InPlace::Yes) {
        replacement.KeepTimes();
        if (source) replacement.ReplaceOnly(*source);
        record.emplace();
        if (FillRandom(*record->key)) record->tagging.emplace(*record->key);
    }
    const bool written = [&](PlainFile& file) {
        DigestContext digest;
        digest.Start();
        // Pieces sized to the content expected, so that a small file costs little; a content
        // that turns out longer still goes through, in small pieces.
        const std::size_t piece = std::clamp<std::size_t>(expectedLength + 1, MinContentPiece, ContentPiece);
        std::size_t length = 0;
        try {
            ByteString ring(RingPiecesFor(RingPieces) * piece);
            file.seek(ContentOffset, SeekOrigin::Begin);
            std::vector<ChangePiece> stages{
                [&](std::span<std::uint8_t> slot, std::size_t) { digest.Update(slot.data(), slot.size()); }};
            if (keys)
                stages.push_back([&](std::span<std::uint8_t> slot, std::size_t first) {
                    keys->EncipherSpan(ProtectedFilePlainPrefix, std::int64_t(ContentOffset + first), slot.data(),
                                       slot.size());
                });
            const FollowPiece write = [&](std::span<const std::uint8_t> slot, std::size_t) {
                file.write(slot.data(), std::int32_t(slot.size()));
                if (record && record->tagging) record->tagging->Update(slot.data(), slot.size());
                progress.Advance(slot.size());
            };
            // The digest, the enciphering and the writing follow the reading on threads of
            // their own; a read or write error stops them all.
            length = ProduceChangeAndFollow(
                ContentLimit + piece, piece, ring,
                [&](std::span<std::uint8_t> slot, std::size_t first) -> std::size_t {
                    std::size_t got = 0;
                    try {
                        got = read(slot.data(), slot.size());
                    } catch (const FileError&) {
                        if (readFailure == ReadFailure::None) readFailure = ReadFailure::Unreadable;
                        throw;
                    }
                    if (first + got > ContentLimit) {  // a source that grew past the limit meanwhile
                        readFailure = ReadFailure::TooLarge;
                        throw FileError(EFBIG, "content of 2^31 bytes or more");
                    }
                    progress.Advance(got);
                    return got;
                },
                stages, {write});
        } catch (const WorkCancelled&) {
            throw;  // the replacement removes its temporary file on the way out
        } catch (...) {  // a read or write error, or no memory for the ring
            return false;
        }
        // It holds the password's digest for a moment: zeroed when the writing ends.
        Wiped<std::array<std::uint8_t, ContentOffset>> header;
        MakeHeader(header->data(), password, digest.Finish(), std::uint32_t(length));
        if (record) {
            record->header = header;
            record->length = length;
            if (record->tagging) record->tag = record->tagging->Finish();
        }
        try {
            file.seek(0, SeekOrigin::Begin);
            file.write(header->data(), ContentOffset);
        } catch (const FileError&) {
            return false;
        }
        return true;
    }(*replacement.file());

    std::function<bool(int)> check;
    if (record && record->tagging) {
        check = [&](int fd) { return HoldsWritten(fd, path, *record, progress); };
    } else if (record) {
        check = [&](int fd) {
            return PassProtectedFile(fd, path, password, nullptr, progress).check == RecordCheck::Passed;
        };
    }
    const WriteOutcome outcome = replacement.Finish(written, progress, check);
    if (replacement.SourceChanged()) readFailure = ReadFailure::Changed;
    return outcome;
}

}  // namespace

WriteOutcome WriteProtectedFile(const std::string& path, std::string_view password,
                                std::span<const std::uint8_t> content, Replacing replacing) {
    if (content.size() > ContentLimit) return WriteOutcome::WriteFailed;
    std::size_t taken = 0;
    ReadFailure ignored = ReadFailure::None;
    return WriteRecord(path, password, [&](std::uint8_t* buffer, std::size_t count) {
        const std::size_t n = std::min(count, content.size() - taken);
        std::copy_n(content.data() + taken, n, buffer);
        taken += n;
        return n;
    }, content.size(), ignored, Unwatched(), replacing);
}

namespace {

// Opens the source for reading; says why it cannot be encrypted, if it cannot.
ReadFailure OpenSource(const std::string& sourcePath, PlainFile& source) {
    if (sourcePath.empty()) return ReadFailure::Unreadable;
    try {
        source.open(sourcePath, 1, ShareWithReadersOnly);
        if (source.stamp().size > std::int64_t(ContentLimit)) return ReadFailure::TooLarge;
        return ReadFailure::None;
    } catch (const FileError&) {
        return IsOtherThanRegularFile(sourcePath) ? ReadFailure::NotRegularFile : ReadFailure::Unreadable;
    }
}

}  // namespace

ReadFailure InspectSource(const std::string& sourcePath) {
    PlainFile source;
    return OpenSource(sourcePath, source);
}

FileEncryption EncryptFile(const std::string& sourcePath, const std::string& path, std::string_view password,
                           WorkProgress& progress, Replacing replacing, InPlace inPlace, const FileState* expected) {
    PlainFile source;
    if (const ReadFailure failure = OpenSource(sourcePath, source); failure != ReadFailure::None) return {failure, {}};
    FileEncryption result{ReadFailure::None, WriteOutcome::Written};
    try {
        const FileState before = source.state();
        if (expected && !(before == *expected)) return {ReadFailure::Changed, WriteOutcome::Written};
        // Read once: a large source gives its cache pages back as it is read.
        if (before.stamp.size >= std::int64_t(ContentPiece)) source.releaseAfterReading();
        progress.Expect(2 * std::uint64_t(before.stamp.size));  // read once, written once
        // In place, read back once more by a check that announces it again.
        if (inPlace == InPlace::Yes) progress.ExpectAhead(std::uint64_t(before.stamp.size));
        result.written = WriteRecord(path, password, [&](std::uint8_t* buffer, std::size_t count) {
            const auto got = std::size_t(source.read(buffer, std::int32_t(count)));
            // At its end, a source that changed while it was read is no snapshot of anything.
            if (got < count && !(source.stamp() == before.stamp)) {
                result.readFailure = ReadFailure::Changed;
                throw FileError(EAGAIN, "changed while read: " + sourcePath);
            }
            return got;
        }, std::size_t(before.stamp.size), result.readFailure, progress, replacing, inPlace, &before, [&] {
            try {
                source.close();
            } catch (const FileError&) {
                // Only read: nothing of it is lost.
            }
        });
    } catch (const FileError&) {
        result.readFailure = ReadFailure::Unreadable;
    }
    return result;
}

}  // namespace jiajiemi
