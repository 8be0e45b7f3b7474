// SPDX-License-Identifier: MIT
// What the password change's own files share: the old record's reading and closing, and
// the new file's writing with read-back; no file outside them includes this.
#pragma once

#include "protect/descriptor.h"
#include "protect/digest_text.h"
#include "protect/plain_file.h"
#include "protect/record.h"
#include "protect/replace_file.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

namespace jiajiemi::rekey_parts {

// record_rekey_old.cpp

// The old file, opened once by its name (or in the thread's ReadInFolder); everything after
// is done through this descriptor.
class OldFile {
public:
    explicit OldFile(const std::string& path);

    int fd() const { return fd_.get(); }
    const FileState& state() const { return state_; }  // as it was when opened
    // Hands the descriptor over; fd() is -1 from then on.
    Descriptor Release() { return std::move(fd_); }

private:
    Descriptor fd_;
    FileState state_;
};

// Opens the old record through oldFile, to be read as it lies on disk: Passed, or why not.
RecordCheck OpenOldRecord(const std::string& path, const OldFile& oldFile, std::unique_ptr<PlainFile>& old);

// Reads up to count bytes from the file's position; fewer only at its end.
std::size_t ReadUpTo(PlainFile& file, std::uint8_t* buffer, std::size_t count);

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
OldHeader ReadOldHeader(PlainFile& old, std::string_view oldPassword, std::int64_t fileSize);

// Whether the old file was written, as its state tells, since it was opened.
bool ChangedSinceOpened(const OldFile& oldFile);

// Once the new file has taken its place (written): lets the old file go, a large one on a
// thread of its own.
void LetOldGo(WriteOutcome written, std::unique_ptr<PlainFile>& old, OldFile& oldFile);

// record_rekey_new.cpp

// The new file is written in blocks of this size, at positions that are multiples of it,
// and so are the buffers it is written from: what writing straight to the disk asks.
constexpr std::size_t DiskBlock = 4096;

inline std::size_t RoundUp(std::size_t count, std::size_t unit) { return (count + unit - 1) / unit * unit; }

// The temporary file the new record is written into, each piece read back as it is written.
class NewRecordFile {
public:
    // Opens the replacement's temporary file for writing, where it has one.
    explicit NewRecordFile(const PendingReplacement& replacement);

    bool isOpen() const { return out_.get() >= 0; }
    // Written straight to the disk: in whole DiskBlocks, from buffers that start on one.
    bool direct() const { return direct_; }
    // readBack: room for a piece, DiskBlock-aligned; fileEnd: the file's length as the pass
    // writes it.
    void Prepare(std::uint8_t* readBack, std::size_t fileEnd);
    // Writes bytes at the file position at (a multiple of DiskBlock), from a DiskBlock-aligned
    // buffer, and reads them back; throws FileError when the file does not hold them.
    void WriteAndReadBack(const std::uint8_t* bytes, std::size_t count, std::size_t at);
    // Cuts the file to length; false when it cannot be.
    bool CutTo(std::size_t length);
    void Close() { out_.reset(); }

private:
    Descriptor out_;
    bool direct_ = false;
    std::uint8_t* readBack_ = nullptr;
    std::size_t fileEnd_ = 0;
};

}  // namespace jiajiemi::rekey_parts
