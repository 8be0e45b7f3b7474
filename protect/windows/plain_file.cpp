// SPDX-License-Identifier: MIT
// PlainFile over Windows' file calls: the file's HANDLE sits behind a C runtime descriptor,
// read and written with ReadFile and WriteFile at a position the file keeps itself, so that
// another descriptor of the same file (which shares the handle's own pointer) moves nothing.
#include "protect/plain_file.h"

#include "protect/file_calls.h"
#include "protect/parallel.h"
#include "protect/windows/handles.h"
#include "protect/windows/wide_text.h"

#include <winternl.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <io.h>
#include <utility>

namespace jiajiemi {
namespace {

[[noreturn]] void Fail(const char* what, const std::string& path, int error) {
    throw FileError(error, std::string(what) + " " + path);
}
[[noreturn]] void FailLast(const char* what, const std::string& path) { Fail(what, path, ErrnoOf(::GetLastError())); }

// The folder given to this thread by ReadInFolder, or none.
thread_local int readFolder = -1;

struct OpenWay {
    DWORD access = 0;
    bool create = false;
    bool truncate = false;
};

bool WayOf(int openMode, OpenWay& way) {
    switch (openMode) {
    case 1: way = {GENERIC_READ, false, false}; return true;
    case 2: way = {GENERIC_WRITE, false, false}; return true;
    case 3: way = {GENERIC_READ | GENERIC_WRITE, false, false}; return true;
    case 4: way = {GENERIC_WRITE, true, true}; return true;
    case 5: way = {GENERIC_WRITE, true, false}; return true;
    case 6: way = {GENERIC_READ | GENERIC_WRITE, true, false}; return true;
    default: return false;
    }
}

// Opens path for PlainFile::open: by its whole path, or under a ReadInFolder by its last
// part in that folder, a link or junction there opened as itself (and then refused, as not
// a regular file).
HANDLE OpenNamed(const std::string& path, const OpenWay& way, DWORD share) {
    // FILE_READ_ATTRIBUTES: the checks below ask for the file's kind and size, also of a
    // file opened for writing only.
    const DWORD access = way.access | FILE_READ_ATTRIBUTES;
    if (readFolder >= 0) {
        std::string folder, name;
        SplitPath(path, folder, name);
        return OpenInFolder(HandleOf(readFolder), WideFromUtf8(name), access, share,
                            way.create ? FILE_OPEN_IF : FILE_OPEN, FILE_NON_DIRECTORY_FILE);
    }
    return ::CreateFileW(WidePath(path).c_str(), access, share, nullptr, way.create ? OPEN_ALWAYS : OPEN_EXISTING,
                         FILE_ATTRIBUTE_NORMAL, nullptr);
}

}  // namespace

ReadInFolder::ReadInFolder(int folder) : before_(std::exchange(readFolder, folder)) {}
ReadInFolder::~ReadInFolder() { readFolder = before_; }
int GivenReadFolder() { return readFolder; }

std::optional<FileState> StateOfFile(int fd) {
    FileState state;
    if (!StateOfHandle(HandleOf(fd), state)) return std::nullopt;
    return state;
}

int OpenRegularForReading(const std::string& path) {
    HANDLE handle = OpenNamed(path, {GENERIC_READ, false, false}, ShareOf(ShareWithReadersOnly));
    BY_HANDLE_FILE_INFORMATION info{};
    if (handle == INVALID_HANDLE_VALUE) return -1;
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        ::CloseHandle(handle);
        return -1;
    }
    return DescriptorOf(handle);
}

PlainFile::~PlainFile() {
    awaitBackgroundFlush();
    if (flushWork_) ::CloseThreadpoolWork(PTP_WORK(flushWork_));
    if (fd_ >= 0) ::_close(fd_);
}

void PlainFile::open(const std::string& path, int openMode, int shareMode) {
    OpenWay way;
    awaitBackgroundFlush();
    if (!WayOf(openMode, way)) Fail("bad open mode for", path, EINVAL);
    path_ = path;
    HANDLE handle = OpenNamed(path, way, ShareOf(shareMode));
    if (handle == INVALID_HANDLE_VALUE) FailLast("open", path);
    const int fd = DescriptorOf(handle);
    if (fd < 0) Fail("open", path, EMFILE);
    // Only a regular file on a disk: no folder, device, pipe or link.
    BY_HANDLE_FILE_INFORMATION info{};
    if (::GetFileType(handle) != FILE_TYPE_DISK || !::GetFileInformationByHandle(handle, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
        const int error = (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? EISDIR : EINVAL;
        ::_close(fd);
        Fail("not a regular file:", path, error);
    }
    // Truncated only once it is known to be a regular file, and only when not empty.
    if (way.truncate && (info.nFileSizeHigh != 0 || info.nFileSizeLow != 0) && !::SetEndOfFile(handle)) {
        const int error = ErrnoOf(::GetLastError());
        ::_close(fd);
        Fail("open", path, error);
    }
    fd_ = fd;
    offset_ = 0;  // every open leaves the position at 0
}

void PlainFile::adopt(int fd, const std::string& path) {
    awaitBackgroundFlush();
    if (fd_ >= 0) ::_close(fd_);
    fd_ = fd;
    path_ = path;
    offset_ = -1;
}

off_t PlainFile::Offset() {
    if (offset_ < 0) {
        LARGE_INTEGER at{};
        if (::SetFilePointerEx(HandleOf(fd_), LARGE_INTEGER{}, &at, FILE_CURRENT)) offset_ = at.QuadPart;
    }
    return off_t(offset_);
}

namespace {

OVERLAPPED At(std::int64_t position) {
    OVERLAPPED where{};
    where.Offset = DWORD(std::uint64_t(position));
    where.OffsetHigh = DWORD(std::uint64_t(position) >> 32);
    return where;
}

}  // namespace

std::int32_t PlainFile::position() {
    Offset();
    if (offset_ < 0) Fail("position of", path_, EIO);
    if (offset_ > INT32_MAX) Fail("position beyond 2^31 in", path_, EFBIG);
    return std::int32_t(offset_);
}

std::int32_t PlainFile::seek(std::int32_t offset, SeekOrigin origin) {
    std::int64_t from = 0;
    if (origin == SeekOrigin::Current) {
        from = Offset();
        if (from < 0) FailLast("seek in", path_);
    } else if (origin == SeekOrigin::End) {
        LARGE_INTEGER size{};
        if (!::GetFileSizeEx(HandleOf(fd_), &size)) FailLast("seek in", path_);
        from = size.QuadPart;
    }
    if (from + offset < 0) Fail("seek in", path_, EINVAL);
    offset_ = from + offset;
    if (offset_ > INT32_MAX) Fail("position beyond 2^31 in", path_, EFBIG);
    return std::int32_t(offset_);
}

void PlainFile::setLength(std::int32_t length) {
    if (length < 0) Fail("negative length for", path_, EINVAL);
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    if (!::SetFileInformationByHandle(HandleOf(fd_), FileEndOfFileInfo, &end, sizeof end))
        FailLast("set length of", path_);
    seek(length, SeekOrigin::Begin);
}

FileStamp PlainFile::stamp() { return state().stamp; }

FileState PlainFile::state() {
    FileState state;
    if (!StateOfHandle(HandleOf(fd_), state)) FailLast("status of", path_);
    return state;
}

std::int32_t PlainFile::length() {
    LARGE_INTEGER size{};
    if (!::GetFileSizeEx(HandleOf(fd_), &size)) FailLast("length of", path_);
    if (size.QuadPart > INT32_MAX) Fail("2^31 bytes or more:", path_, EFBIG);
    return std::int32_t(size.QuadPart);
}

std::int32_t PlainFile::read(void* buffer, std::int32_t count) { return readPlain(buffer, count); }

void PlainFile::write(const void* buffer, std::int32_t count) { writePlain(buffer, count); }

std::int32_t PlainFile::readPlain(void* buffer, std::int32_t count) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    if (Offset() < 0) FailLast("read", path_);
    std::int32_t done = 0;
    while (done < count) {
        DWORD got = 0;
        OVERLAPPED where = At(offset_ + done);
        if (!::ReadFile(HandleOf(fd_), bytes + done, DWORD(count - done), &got, &where)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_HANDLE_EOF) break;
            offset_ = -1;
            // Another program holds a range of the file locked: its bytes cannot be read.
            Fail("read", path_, ErrnoOf(error));
        }
        if (got == 0) break;
        done += std::int32_t(got);
    }
    offset_ += done;
    return done;
}

// Windows' cache reads ahead on its own; it has no call that gives a file's pages back.
bool PlainFile::releaseAfterReading() { return false; }

void PlainFile::writeBackAsWritten() {
    writeBack_ = true;
    writtenInAll_ = unflushed_ = 0;
}

void PlainFile::writePlain(const void* buffer, std::int32_t count) {
    const auto* bytes = static_cast<const std::uint8_t*>(buffer);
    if (Offset() < 0) FailLast("write", path_);
    std::int32_t done = 0;
    while (done < count) {
        DWORD put = 0;
        OVERLAPPED where = At(offset_ + done);
        if (!::WriteFile(HandleOf(fd_), bytes + done, DWORD(count - done), &put, &where)) {
            offset_ = -1;
            FailLast("write", path_);
        }
        if (put == 0) {
            offset_ = -1;
            Fail("write", path_, ENOSPC);
        }
        done += std::int32_t(put);
    }
    offset_ += done;
    if (writeBack_ && done > 0) startWriteBack(done);
}

// The cache writes behind on its own, but lazily: a disk (a virtual machine's host above
// all) may then get a large file's every byte at the last flush. Flushed in the background
// for every quarter of what was written so far (at least 4 MiB, at most 32 MiB), the last
// flush has a small part of the file left, however large the file.
void PlainFile::startWriteBack(std::int32_t written) {
    unflushed_ += written;
    writtenInAll_ += written;
    flushInBackground();
}

// The flushes run as work of the system's thread pool, which keeps its threads from one
// flush to the next: a thread of its own for each flush (some 40 for 1 GiB) cost a new
// thread's start every time, under wine about 1.4 MiB of fresh memory for its stack.
void PlainFile::flushInBackground() {
    constexpr std::int64_t MinStretch = std::int64_t(4) << 20, MaxStretch = std::int64_t(32) << 20;
    const std::int64_t stretch = std::clamp<std::int64_t>(writtenInAll_ / 4, MinStretch, MaxStretch);
    if (unflushed_ < stretch || backgroundFlushing_.load()) return;
    // A run that keeps every core busy with files of its own leaves the flushes to the end.
    if (WorkStaysOnThisThread()) return;
    if (!flushWork_) {
        // Declared in a member, the callback may reach the file's own fields.
        const PTP_WORK_CALLBACK flushFile = [](PTP_CALLBACK_INSTANCE, void* context, PTP_WORK) {
            auto* file = static_cast<PlainFile*>(context);
            if (!::FlushFileBuffers(HandleOf(file->fd_)) && file->backgroundFlushError_.load() == 0)
                file->backgroundFlushError_.store(ErrnoOf(::GetLastError()));
            file->backgroundFlushing_.store(false);
        };
        flushWork_ = ::CreateThreadpoolWork(flushFile, this, nullptr);
        if (!flushWork_) return;  // no work to be had: the last flush does it all
    }
    backgroundFlushing_.store(true);
    ::SubmitThreadpoolWork(PTP_WORK(flushWork_));
    unflushed_ = 0;
}

void PlainFile::awaitBackgroundFlush() {
    if (flushWork_) ::WaitForThreadpoolWorkCallbacks(PTP_WORK(flushWork_), FALSE);
}

void PlainFile::flush() {
    awaitBackgroundFlush();
    // A failed write is reported to one flush, which may have been one in the background.
    if (const int error = backgroundFlushError_.exchange(0)) Fail("flush", path_, error);
    if (!::FlushFileBuffers(HandleOf(fd_))) FailLast("flush", path_);
}

void PlainFile::close() {
    awaitBackgroundFlush();
    if (fd_ < 0) return;
    offset_ = -1;
    const int fd = std::exchange(fd_, -1);
    if (const int error = backgroundFlushError_.exchange(0)) {
        ::_close(fd);
        Fail("flush", path_, error);
    }
    if (::_close(fd) != 0) Fail("close", path_, EIO);
}

}  // namespace jiajiemi
