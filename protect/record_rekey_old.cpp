// SPDX-License-Identifier: MIT
// The old record of a password change: its file opened once, its header read and checked,
// and its last descriptor closed once the new file has its place.
#include "protect/record_rekey.h"
#include "protect/record_rekey_parts.h"

#include "protect/bytes.h"
#include "protect/file_calls.h"
#include "protect/key_stream.h"
#include "protect/keyed_file.h"
#include "protect/record_header.h"
#include "protect/secret.h"

#include <array>
#include <cerrno>
#include <cstdint>
#include <exception>
#include <thread>
#include <utility>

namespace jiajiemi {
namespace {

// A replaced file at least this large closes its last descriptor on a thread of its own.
constexpr std::int64_t CloseInBackgroundFrom = std::int64_t(64) << 20;

// Closes file on a thread of its own, and returns at once; where no thread (or no memory
// for one) can be had, closes it here.
void CloseInBackground(Descriptor file) {
    try {
        std::thread([fd = file.get()] { Descriptor{fd}; }).detach();
        file.release();
    } catch (const std::exception&) {
    }
}

// A file object on a copy of fd (which stays the caller's), through password's keystream.
std::unique_ptr<PlainFile> Adopt(int fd, const std::string& name, std::string_view password) {
    const int own = DuplicateFile(fd);
    if (own < 0) throw FileError(errno, "dup: " + name);
    std::unique_ptr<PlainFile> file = MakeFile(password, ProtectedFilePlainPrefix);
    file->adopt(own, name);
    return file;
}

}  // namespace

namespace rekey_parts {

OldFile::OldFile(const std::string& path) {
    if (!path.empty()) fd_.reset(OpenRegularForReading(path));
    if (!fd_) return;
    if (const std::optional<FileState> state = StateOfFile(fd_.get()))
        state_ = *state;
    else
        fd_.reset();
}

RecordCheck OpenOldRecord(const std::string& path, const OldFile& oldFile, std::unique_ptr<PlainFile>& old) {
    if (oldFile.fd() < 0) return RecordCheck::OpenFailed;
    // Positions are 32-bit: a larger file is no record this system wrote, and cannot be read.
    if (oldFile.state().stamp.size > std::int64_t(INT32_MAX)) {
        return RecordCheck::Unreadable;
    }
    try {
        old = Adopt(oldFile.fd(), path, {});
    } catch (const FileError&) {
        return RecordCheck::OpenFailed;
    }
    return RecordCheck::Passed;
}

std::size_t ReadUpTo(PlainFile& file, std::uint8_t* buffer, std::size_t count) {
    std::size_t done = 0;
    while (done < count) {
        const auto got = std::size_t(file.read(buffer + done, std::int32_t(count - done)));
        if (got == 0) break;
        done += got;
    }
    return done;
}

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

bool ChangedSinceOpened(const OldFile& oldFile) {
    const std::optional<FileState> now = StateOfFile(oldFile.fd());
    return now && *now != oldFile.state();
}

void LetOldGo(WriteOutcome written, std::unique_ptr<PlainFile>& old, OldFile& oldFile) {
    // The old file has left its folder. The file system frees its blocks when its last
    // descriptor closes, and on some (online discard without a journal) that close waits
    // for the disk as long as removing the file would. The new file is on disk by now: a
    // large old file is closed on a thread of its own, and the user is told at once.
    if (written == WriteOutcome::Written || written == WriteOutcome::FolderNotFlushed) {
        old.reset();
        if (oldFile.state().stamp.size >= CloseInBackgroundFrom) CloseInBackground(oldFile.Release());
    }
}

}  // namespace rekey_parts

using namespace rekey_parts;

bool OpensWith(const std::string& path, std::string_view password) {
    const OldFile file(path);
    if (file.fd() < 0) return false;
    try {
        const std::unique_ptr<PlainFile> record = Adopt(file.fd(), path, {});
        const RecordCheck check = ReadOldHeader(*record, password, file.state().stamp.size).check;
        return check != RecordCheck::NotProtected && check != RecordCheck::WrongPassword &&
               check != RecordCheck::Unreadable;
    } catch (const FileError&) {
        return false;
    }
}

}  // namespace jiajiemi
