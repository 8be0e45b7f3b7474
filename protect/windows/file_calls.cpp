// SPDX-License-Identifier: MIT
// The file layer's calls on open files (Windows half).
#include "protect/file_calls.h"

#include "protect/plain_file.h"
#include "protect/whole_file.h"
#include "protect/windows/handles.h"
#include "protect/windows/wide_text.h"

#include <cerrno>

namespace jiajiemi {

int DuplicateFile(int fd) {
    HANDLE copy = nullptr;
    if (!::DuplicateHandle(::GetCurrentProcess(), HandleOf(fd), ::GetCurrentProcess(), &copy, 0, FALSE,
                           DUPLICATE_SAME_ACCESS))
        return -1;
    return DescriptorOf(copy);
}

// At a position given with each call; the handle's own pointer moves, which nothing here
// relies on (PlainFile keeps a position of its own).
std::size_t ReadAt(int fd, void* buffer, std::size_t count, std::int64_t at) {
    auto* bytes = static_cast<std::uint8_t*>(buffer);
    std::size_t got = 0;
    while (got < count) {
        OVERLAPPED where{};
        const std::uint64_t position = std::uint64_t(at) + got;
        where.Offset = DWORD(position);
        where.OffsetHigh = DWORD(position >> 32);
        DWORD n = 0;
        const DWORD ask = DWORD(std::min<std::size_t>(count - got, std::size_t(1) << 30));
        if (!::ReadFile(HandleOf(fd), bytes + got, ask, &n, &where) || n == 0) break;
        got += n;
    }
    return got;
}

void WriteAt(int fd, const void* bytes, std::size_t count, std::int64_t at) {
    const auto* from = static_cast<const std::uint8_t*>(bytes);
    std::size_t done = 0;
    while (done < count) {
        OVERLAPPED where{};
        const std::uint64_t position = std::uint64_t(at) + done;
        where.Offset = DWORD(position);
        where.OffsetHigh = DWORD(position >> 32);
        DWORD n = 0;
        const DWORD ask = DWORD(std::min<std::size_t>(count - done, std::size_t(1) << 30));
        if (!::WriteFile(HandleOf(fd), from + done, ask, &n, &where)) throw FileError(ErrnoOf(::GetLastError()), "write");
        if (n == 0) throw FileError(EIO, "write");
        done += n;
    }
}

bool CutFile(int fd, std::int64_t length) {
    FILE_END_OF_FILE_INFO end{};
    end.EndOfFile.QuadPart = length;
    return ::SetFileInformationByHandle(HandleOf(fd), FileEndOfFileInfo, &end, sizeof end) != 0;
}

std::int64_t SizeOfFile(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data)) return -1;
    return std::int64_t((std::uint64_t(data.nFileSizeHigh) << 32) | data.nFileSizeLow);
}

bool IsOtherThanRegularFile(const std::string& path) {
    const DWORD attributes = ::GetFileAttributesW(WidePath(path).c_str());
    return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
}

// Windows' cache writes behind on its own.
void StartWritingToDisk(int, std::int64_t, std::int64_t) {}

// Unbuffered writes would need every write and its memory aligned to the volume's sectors
// and a file cut to length through another handle: the cache's way is taken.
int OpenAroundCache(const PendingReplacement&, std::size_t) { return -1; }

std::size_t MemoryPageSize() {
    SYSTEM_INFO info{};
    ::GetSystemInfo(&info);
    return info.dwPageSize;
}

void GiveBackPages(void* first, std::size_t count) { ::VirtualAlloc(first, count, MEM_RESET, PAGE_READWRITE); }

}  // namespace jiajiemi
