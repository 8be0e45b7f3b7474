// SPDX-License-Identifier: MIT
// Writing a protected file: the content streamed from memory or from a source file into
// a new record that replaces the destination only once it is whole.
#include "protect/record.h"
#include "protect/secret.h"

#include "protect/digest_text.h"
#include "protect/parallel.h"
#include "protect/seal_tagging.h"
#include "protect/typed_io.h"

#include <algorithm>
#include <functional>
#include <optional>
#include <vector>
#include <sys/stat.h>

namespace jiajiemi {
namespace {


// Reads up to count bytes of a content into buffer and returns how many, fewer only at
// its end; throws FileError when the content cannot be read.
using ContentReader = std::function<std::size_t(std::uint8_t* buffer, std::size_t count)>;

// Writes a whole record, taking its content from read. The content goes first, to its own
// place, and the length and header after it, once the content's digest is known: in a
// temporary file nobody sees the order, and the bytes are those of a straight run.
//
// In place, the content is sealed as it is read, and the record written must pass a check
// against that seal before it replaces anything: its magic and password digest as they
// should be, its stored digest the one written, its content of the same length and tag.
// Without random bytes for a seal's key, the check digests the content written instead.
// And it replaces only the source, as it was when its reading began (source): a source
// saved over meanwhile keeps that save, and readFailure says Changed.
WriteOutcome WriteRecord(const std::string& path, std::string_view password, const ContentReader& read,
                         std::size_t expectedLength, ReadFailure& readFailure, WorkProgress& progress,
                         Replacing replacing, InPlace inPlace = InPlace::No, const FileState* source = nullptr) {
    const SecretText passwordDigest(ComputeDigestText(password));
    PendingReplacement replacement(path, password, ProtectedFilePlainPrefix, replacing);
    if (!replacement.file()) return WriteOutcome::OpenFailed;
    std::optional<RecordSeal> seal;
    std::optional<SealTagging> tag;
    if (inPlace == InPlace::Yes) {
        replacement.KeepTimes();
        if (source) replacement.ReplaceOnly(*source);
        seal.emplace();
        if (seal->key) tag.emplace(**seal->key);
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
            std::vector<FollowPiece> followers{
                [&](std::span<const std::uint8_t> slot, std::size_t) { digest.Update(slot.data(), slot.size()); },
                [&](std::span<const std::uint8_t> slot, std::size_t) {
                    file.write(slot.data(), std::int32_t(slot.size()));
                    progress.Advance(slot.size());
                }};
            if (tag)
                followers.push_back(
                    [&](std::span<const std::uint8_t> slot, std::size_t) { tag->Update(slot.data(), slot.size()); });
            // The digest and the writing (which enciphers) follow the reading on threads of
            // their own; a read or write error stops all three.
            length = ProduceAndFollow(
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
                followers);
        } catch (const WorkCancelled&) {
            throw;  // the replacement removes its temporary file on the way out
        } catch (...) {  // a read or write error, or no memory for the ring
            return false;
        }
        const DigestText contentDigest = digest.Finish();
        try {
            file.seek(ContentLengthOffset, SeekOrigin::Begin);
            if (!WriteData(file, {std::int32_t(length)})) return false;
            file.seek(0, SeekOrigin::Begin);
        } catch (const FileError&) {
            return false;
        }
        if (seal && tag) {
            seal->sealed = true;
            seal->storedDigest = contentDigest;
            seal->contentLength = length;
            seal->tag = tag->Finish();
        }
        return WriteData(file, {ProtectedFileMagic}) && WriteText(file, {passwordDigest.view()}) &&
               WriteText(file, {contentDigest});
    }(*replacement.file());

    std::function<bool(int)> check;
    if (seal) {
        check = [&](int fd) {
            RecordSeal* against = seal->sealed ? &*seal : nullptr;
            return PassProtectedFile(fd, path, password, nullptr, progress, against).check == RecordCheck::Passed;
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
        source.open(sourcePath, 1);
        if (source.stamp().size > std::int64_t(ContentLimit)) return ReadFailure::TooLarge;
        return ReadFailure::None;
    } catch (const FileError&) {
        struct stat info {};
        const bool other = ::stat(sourcePath.c_str(), &info) == 0 && !S_ISREG(info.st_mode);
        return other ? ReadFailure::NotRegularFile : ReadFailure::Unreadable;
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
                throw FileError(ESTALE, "changed while read: " + sourcePath);
            }
            return got;
        }, std::size_t(before.stamp.size), result.readFailure, progress, replacing, inPlace, &before);
    } catch (const FileError&) {
        result.readFailure = ReadFailure::Unreadable;
    }
    return result;
}

}  // namespace jiajiemi
