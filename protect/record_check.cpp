// SPDX-License-Identifier: MIT
// Checking a protected file: magic, password and content, with the content read once
// through one pipeline into memory, into a file, or nowhere.
#include "protect/record.h"

#include "protect/digest_text.h"
#include "protect/file_calls.h"
#include "protect/keyed_file.h"
#include "protect/parallel.h"
#include "protect/seal_tagging.h"
#include "protect/typed_io.h"

#include <sodium.h>

#include <algorithm>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

namespace jiajiemi {
namespace {

bool SameTag(const SealTag& a, const SealTag& b) { return ::crypto_verify_16(a.data(), b.data()) == 0; }

// Where a content goes while it is read and digested.
class ContentSink {
public:
    virtual ~ContentSink() = default;
    // The bytes the content is read into: room for all of it, or a ring of whole pieces.
    virtual std::span<std::uint8_t> Buffer(std::size_t length, std::size_t piece) = 0;
    // What follows the reading with each piece, on a thread of its own, if anything.
    virtual std::optional<FollowPiece> Follower() { return std::nullopt; }
    // The content could not be read whole: it counts as empty.
    virtual void Discard() {}
    // Whether the file's cache pages go back as it is read: worth it when a new file is
    // made of the content meanwhile or soon, not when the file is only checked, perhaps
    // to be read again at once.
    virtual bool ReleaseInput() const { return true; }
};

// The content held whole in memory.
class HeldContent final : public ContentSink {
public:
    explicit HeldContent(ByteString& content) : content_(content) {}
    std::span<std::uint8_t> Buffer(std::size_t length, std::size_t) override {
        content_.resize(length);
        return content_;
    }
    void Discard() override {
        content_.clear();
        content_.shrink_to_fit();
    }

private:
    ByteString& content_;
};

// The content passed through a ring, on to a file or nowhere. A failing destination turns
// written false and is left alone from then on, while the reading and the digest go on:
// the checks decide the outcome before any write does.
class PassedContent final : public ContentSink {
public:
    PassedContent(PlainFile* destination, bool& written, WorkProgress& progress)
        : destination_(destination), written_(written), progress_(progress) {}
    std::span<std::uint8_t> Buffer(std::size_t, std::size_t piece) override {
        ring_.resize(RingPiecesFor(RingPieces) * piece);
        return ring_;
    }
    std::optional<FollowPiece> Follower() override {
        if (!destination_) return std::nullopt;
        return [this](std::span<const std::uint8_t> slot, std::size_t) {
            if (!written_) return;
            try {
                destination_->write(slot.data(), std::int32_t(slot.size()));
            } catch (const FileError&) {
                written_ = false;
            }
            progress_.Advance(slot.size());
        };
    }
    bool ReleaseInput() const override { return destination_ != nullptr; }
    // Emptied, the destination holds what a reading would hold, even after a write failed.
    void Discard() override {
        if (!destination_) return;
        try {
            destination_->setLength(0);
            destination_->seek(0, SeekOrigin::Begin);
            written_ = true;
        } catch (const FileError&) {
            written_ = false;
        }
    }

private:
    PlainFile* destination_;
    bool& written_;
    WorkProgress& progress_;
    ByteString ring_;
};

// A content that could not be read for a reason that says nothing about the file: a read
// error, or no memory. It must never pass for a changed file.
struct ContentUnreadable {};

// How a content's pieces come from its file: as read() gives them, or read as stored and
// then changed by a stage (deciphered and digested in one pass) on a thread of its own.
struct ContentReading {
    KeyedFile* asStored = nullptr;
    std::optional<ChangePiece> stage;
};

// Whether a content is deciphered and digested in one pass, on one thread, rather than
// deciphered as it is read and digested by a follower of its own. The one pass takes less
// processor time in all where this processor interleaves the two well (the choice measured
// at start-up), but its thread takes longer than either of the two apart: it only pays
// where the busy threads of the two ways would outnumber the cores: a run whose files each
// stay on one thread, or, on two cores, a content written to a file that takes fresh memory
// for its cache (where the input's pages cannot be given back as it is read), which keeps a
// core busy of its own.
bool DecipherInOnePassWithTheDigest(bool writerTakesFreshPages) {
    if (DecipherDigestingChoice().chosen != DecipherDigestingWay::Interleaved) return false;
    const std::size_t busyThreadsApart = writerTakesFreshPages ? 3 : 2;  // reading, digest, writing
    return WorkStaysOnThisThread() || Cores() < busyThreadsApart;
}

// Reads the content, length bytes from the file's position on, into sink, while each of
// followers (the checks) follows the reading piece by piece on a core of its own, after
// reading's stage when it has one, and returns its length. No length (a length field cut
// off, or one beyond the end of the file) and a content cut short by the end of the file
// count as empty and give no length; a read error or a lack of memory throws
// ContentUnreadable.
std::optional<std::size_t> ReadContent(PlainFile& file, std::optional<std::uint32_t> length, ContentSink& sink,
                                       const ContentReading& reading, std::vector<FollowPiece> followers,
                                       WorkProgress& progress) {
    std::size_t read = 0;
    if (length) {
        try {
            const std::size_t piece = std::clamp<std::size_t>(*length, MinContentPiece, ContentPiece);
            const std::span<std::uint8_t> buffer = sink.Buffer(*length, piece);
            std::optional<FollowPiece> follower = sink.Follower();
            const bool destinationFollows = follower.has_value();
            if (follower) followers.push_back(std::move(*follower));
            // Read once, and written once more when passed on to a file.
            progress.Expect(std::uint64_t(*length) * (destinationFollows ? 2 : 1));
            std::vector<ChangePiece> stages;
            if (reading.stage) stages.push_back(*reading.stage);
            read = ProduceChangeAndFollow(*length, piece, buffer, [&](std::span<std::uint8_t> slot, std::size_t) {
                const auto count = std::int32_t(slot.size());
                const auto got = std::size_t(reading.asStored ? reading.asStored->readAsStored(slot.data(), count)
                                                              : file.read(slot.data(), count));
                progress.Advance(got);
                return got;
            }, stages, followers);
        } catch (const WorkCancelled&) {
            throw;
        } catch (const std::exception&) {  // a read error, or no memory for the buffer
            sink.Discard();
            throw ContentUnreadable();
        }
    }
    if (!length || read != *length) {
        sink.Discard();
        return std::nullopt;
    }
    return read;
}

// Checks an open protected file, read from its start, in the order magic, password,
// content; with a seal, as PassProtectedFile says.
RecordCheck CheckRecord(std::unique_ptr<PlainFile> file, std::string_view password, ContentSink& sink,
                        WorkProgress& progress, RecordSeal* seal) {

    // The header is read once and checked from memory: a read error anywhere in it is a
    // file that cannot be read, never a wrong magic or password. What a short file holds of
    // it is checked as far as it goes.
    // It holds the password's digest text: zeroed when the check ends.
    Wiped<std::array<std::uint8_t, ContentOffset>> headerBytes;
    const std::uint8_t* const header = headerBytes->data();
    std::int32_t got = 0;
    std::int32_t fileLength = 0;
    try {
        got = file->read(headerBytes->data(), ContentOffset);
        fileLength = file->length();
    } catch (const FileError&) {
        return RecordCheck::Unreadable;
    }
    if (got < PasswordDigestOffset || std::int32_t(Load32Le(header)) != ProtectedFileMagic)
        return RecordCheck::NotProtected;
    // Each stored digest text is 32 hexadecimal characters, and nothing else can equal one:
    // a field that ends early or holds other bytes differs from every digest.
    const auto field = [&](std::int32_t offset) {
        const std::int32_t stored = std::clamp(got - offset, 0, std::int32_t(DigestTextLength));
        return std::string_view(reinterpret_cast<const char*>(header + offset), std::size_t(stored));
    };
    if (field(PasswordDigestOffset) != SecretText(ComputeDigestText(password)).view()) return RecordCheck::WrongPassword;
    const std::string storedContent(field(ContentDigestOffset));
    // A length beyond the end of the file is refused before any memory is reserved for it.
    std::optional<std::uint32_t> contentLength;
    if (got == ContentOffset) {
        const std::uint32_t stored = Load32Le(header + ContentLengthOffset);
        if (std::int64_t(stored) <= std::int64_t(fileLength) - ContentOffset) contentLength = stored;
    }
    // Read once: a large file gives its cache pages back as it is read, where the system can.
    bool writerTakesFreshPages = false;
    try {
        if (sink.ReleaseInput() && fileLength >= std::int32_t(ContentPiece))
            writerTakesFreshPages = sink.Follower() && !file->releaseAfterReading();
    } catch (const FileError&) {
    }
    const bool again = seal && seal->sealed;
    if (again && storedContent != seal->storedDigest) return RecordCheck::Tampered;

    DigestContext digest;
    digest.Start();
    std::optional<SealTagging> tag;
    std::vector<FollowPiece> checks;
    if (seal && seal->key) {
        tag.emplace(**seal->key);
        checks.push_back([&](std::span<const std::uint8_t> slot, std::size_t) { tag->Update(slot.data(), slot.size()); });
    }
    ContentReading reading;
    auto* const keyed = dynamic_cast<KeyedFile*>(file.get());
    if (!again && keyed && DecipherInOnePassWithTheDigest(writerTakesFreshPages)) {
        reading.asStored = keyed;
        reading.stage = [&digest, keyed](std::span<std::uint8_t> slot, std::size_t first) {
            keyed->keys().DecipherDigesting(keyed->plainPrefix(), std::int64_t(ContentOffset) + std::int64_t(first),
                                            slot.data(), slot.size(), digest);
        };
    } else if (!again) {
        checks.insert(checks.begin(), [&](std::span<const std::uint8_t> slot, std::size_t) {
            digest.Update(slot.data(), slot.size());
        });
    }
    std::optional<std::size_t> length;
    try {
        length = ReadContent(*file, contentLength, sink, reading, std::move(checks), progress);
    } catch (const ContentUnreadable&) {
        return RecordCheck::Unreadable;
    }
    if (again) {
        const bool same = length == seal->contentLength && SameTag(tag->Finish(), seal->tag);
        return same ? RecordCheck::Passed : RecordCheck::Tampered;
    }

    const DigestText found = length ? digest.Finish() : ComputeDigestText(std::string_view());
    if (storedContent != found) return RecordCheck::Tampered;
    if (tag) {
        seal->sealed = true;
        seal->storedDigest = storedContent;
        seal->contentLength = length;
        seal->tag = tag->Finish();
    }
    return RecordCheck::Passed;
}

// Opens a protected file and checks it; tells, in opened, what the file was when it was
// opened.
RecordCheck CheckRecord(const std::string& path, std::string_view password, ContentSink& sink, WorkProgress& progress,
                        RecordSeal* seal = nullptr, std::optional<FileState>* opened = nullptr) {
    if (path.empty()) return RecordCheck::OpenFailed;
    std::unique_ptr<PlainFile> file = MakeFile(password, ProtectedFilePlainPrefix);
    try {
        file->open(path, 1, ShareWithReadersOnly);
    } catch (const FileError&) {
        return RecordCheck::OpenFailed;
    }
    try {
        if (opened) *opened = file->state();
    } catch (const FileError&) {
        return RecordCheck::Unreadable;
    }
    return CheckRecord(std::move(file), password, sink, progress, seal);
}

}  // namespace

RecordReading ReadProtectedFile(const std::string& path, std::string_view password, WorkProgress& progress) {
    RecordReading reading;
    HeldContent held(reading.content);
    reading.check = CheckRecord(path, password, held, progress);
    if (reading.check != RecordCheck::Passed) held.Discard();
    return reading;
}

RecordSeal::RecordSeal() {
    if (Wiped<SealKey> drawn; FillRandom(*drawn)) key = drawn;
}

RecordPassing PassProtectedFile(const std::string& path, std::string_view password, PlainFile* destination,
                                WorkProgress& progress, RecordSeal* seal) {
    RecordPassing passing;
    PassedContent passed(destination, passing.written, progress);
    passing.check = CheckRecord(path, password, passed, progress, seal, &passing.read);
    return passing;
}

RecordPassing PassProtectedFile(int fd, const std::string& name, std::string_view password, PlainFile* destination,
                                WorkProgress& progress, RecordSeal* seal) {
    RecordPassing passing;
    PassedContent passed(destination, passing.written, progress);
    std::unique_ptr<PlainFile> file = MakeFile(password, ProtectedFilePlainPrefix);
    const int own = DuplicateFile(fd);
    if (own < 0) return passing;  // OpenFailed
    file->adopt(own, name);
    try {
        file->seek(0, SeekOrigin::Begin);
    } catch (const FileError&) {
        passing.check = RecordCheck::Unreadable;
        return passing;
    }
    passing.check = CheckRecord(std::move(file), password, passed, progress, seal);
    return passing;
}

}  // namespace jiajiemi
