// SPDX-License-Identifier: MIT
// PlainFile: an open regular file read and written at 32-bit byte positions with the
// system's own calls and no buffering of its own, and FileError, the one error of the file
// layer. Each system's half is in posix/plain_file.cpp or windows/plain_file.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <optional>
#include <string>
#include <system_error>
#include <sys/stat.h>
#include <sys/types.h>
#include <thread>

namespace jiajiemi {

// A failed operating-system call inside the file layer: errno and what failed.
class FileError : public std::system_error {
public:
    FileError(int error, const std::string& what) : std::system_error(error, std::generic_category(), what) {}
};

// The share mode of a file read to be encrypted, decrypted or checked: others may read it
// meanwhile, not write it, so that a file another program is writing is refused rather
// than half-read (where the system keeps share modes: Windows).
inline constexpr int ShareWithReadersOnly = 3;

enum class SeekOrigin { Begin, Current, End };

// What tells whether a file changed: its size and its modification time.
struct FileStamp {
    std::int64_t size = 0;
    std::int64_t modifiedNs = 0;
    bool operator==(const FileStamp&) const = default;
};

// Which file it is, and its stamp: what a file replaced by its other form must still be
// when the new form takes its name.
struct FileState {
    std::uint64_t device = 0;  // on Windows, the volume's serial number
    std::uint64_t inode = 0;   // on Windows, the file's index on its volume
    FileStamp stamp;
    bool operator==(const FileState&) const = default;
};
FileState StateOf(const struct stat& info);
// The state of the file open at fd; nullopt when it cannot be asked.
std::optional<FileState> StateOfFile(int fd);

// While one lives on this thread, the files opened by path on it (PlainFile::open, and the
// protected file a password change reads) are opened in the folder given (open; its
// descriptor is borrowed) under the last part of the path, the rest of the path unused, and
// a symbolic link at that name is not followed. For a caller that opened the folder itself
// without following links (a batch's walk), so that nothing is looked up by name again.
class ReadInFolder {
public:
    explicit ReadInFolder(int folder);
    ~ReadInFolder();
    ReadInFolder(const ReadInFolder&) = delete;
    ReadInFolder& operator=(const ReadInFolder&) = delete;

private:
    int before_;
};

// open(2) of path with flags (and mode, for a file created), or, under a ReadInFolder, of
// its last part in that folder.
int OpenPath(const std::string& path, int flags, mode_t mode = 0);
// lstat(2) of path, or, under a ReadInFolder, of its last part in that folder: a path too
// long for the system (a tree thousands of folders deep) is still found there.
int StatPath(const std::string& path, struct stat* info);

// An open file whose bytes pass unchanged. Each read or write is one pass to the
// operating system, with no buffering of its own. Positions, counts and lengths are
// 32-bit; a file of 2^31 bytes or more makes length() and position() fail.
class PlainFile {
public:
    PlainFile() = default;
    PlainFile(const PlainFile&) = delete;
    PlainFile& operator=(const PlainFile&) = delete;
    virtual ~PlainFile();  // release: closes the handle if it is still open

    // Opens path with the access and disposition of openMode (1 to 6). Only regular files
    // (or links to them) are opened, so a FIFO cannot block and a directory is refused.
    // shareMode (1 to 4) says what other openers may do meanwhile: on Windows it is the
    // system's to keep (an open that conflicts fails); POSIX has no such thing.
    void open(const std::string& path, int openMode, int shareMode = 1);
    // Takes over fd, an open regular file, as if open had opened it; path is only for
    // error messages. The file closes fd from now on.
    void adopt(int fd, const std::string& path);

    std::int32_t position();
    std::int32_t seek(std::int32_t offset, SeekOrigin origin);
    void setLength(std::int32_t length);
    std::int32_t length();
    FileStamp stamp();  // any size, also 2^31 bytes or more
    FileState state();
    virtual std::int32_t read(void* buffer, std::int32_t count);
    virtual void write(const void* buffer, std::int32_t count);
    void flush();
    void close();

    const std::string& path() const { return path_; }

    // From the current position on, the system's cache pages of what is read are given
    // back as soon as it is read. Meant for a large file that is read once while a new file
    // is written: the new file's pages then come from these instead of from fresh memory,
    // which on a virtual machine whose host takes free memory back costs up to a second per
    // GiB. The file is not changed; a later read of it comes from the disk. Never fails;
    // false where the system has no call for it (Windows): the pages then stay.
    bool releaseAfterReading();

    // From now on, the system starts writing each stretch of what is written to the disk as
    // soon as it is written, without waiting for it, and every few MiB a thread of its own
    // flushes what was written so far. A later flush then has little left to do,
    // and the disk works while the caller computes. A failure of such a flush is reported by
    // the next flush or close.
    void writeBackAsWritten();

protected:
    std::int32_t readPlain(void* buffer, std::int32_t count);
    void writePlain(const void* buffer, std::int32_t count);

private:
    void startWriteBack(std::int32_t written);
    void flushInBackground();
    void awaitBackgroundFlush();

    int fd_ = -1;
    // The descriptor's offset as this file's own calls left it, known without asking the
    // system, which costs a call for every position a record's writing asks for; -1 when
    // not known (just opened, or a call failed part way).
    std::int64_t offset_ = -1;
    off_t Offset();  // the offset, asked of the system when not known
    std::int64_t releaseFrom_ = -1;  // where the pages not yet given back begin; -1: keep all
    bool writeBack_ = false;
    std::int64_t writtenFrom_ = 0;  // the stretch written since the last writeback started
    std::int64_t writtenTo_ = 0;
    std::int64_t writtenInAll_ = 0;  // bytes written since writeBackAsWritten
    std::int64_t unflushed_ = 0;     // of those, since the last background flush began
    std::jthread backgroundFlush_;  // the flush under way (POSIX)
    [[maybe_unused]] void* flushWork_ = nullptr;     // the thread pool's work that flushes, made at its first use (Windows)
    std::atomic<bool> backgroundFlushing_{false};
    std::atomic<int> backgroundFlushError_{0};
    std::string path_;
};

}  // namespace jiajiemi
