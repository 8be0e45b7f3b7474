// SPDX-License-Identifier: MIT
#include "protect/windows/handles.h"

#include "protect/plain_file.h"

#include <winternl.h>

#include <cerrno>
#include <fcntl.h>
#include <io.h>

namespace jiajiemi {

// A negative descriptor maps straight to INVALID_HANDLE_VALUE without asking the C runtime.
HANDLE HandleOf(int fd) {
    if (fd < 0) return INVALID_HANDLE_VALUE;
    return reinterpret_cast<HANDLE>(::_get_osfhandle(fd));
}

// Ownership of handle passes in on every path: when _open_osfhandle fails, the handle is closed
// here, so a caller never closes it after a call. _O_NOINHERIT keeps child processes from getting
// the descriptor.
int DescriptorOf(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE || handle == nullptr) return -1;
    const int fd = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY | _O_NOINHERIT);
    if (fd < 0) ::CloseHandle(handle);
    return fd;
}

// Any code not listed becomes EIO; ERROR_SHARING_VIOLATION, for example, gives EBUSY.
int ErrnoOf(DWORD error) {
    switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_BAD_NETPATH: return ENOENT;
    case ERROR_ACCESS_DENIED:
    case ERROR_WRITE_PROTECT: return EACCES;
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION: return EBUSY;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS: return EEXIST;
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL: return ENOSPC;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY: return ENOMEM;
    case ERROR_DIRECTORY: return ENOTDIR;
    case ERROR_FILENAME_EXCED_RANGE: return ENAMETOOLONG;
    case ERROR_NOT_SAME_DEVICE: return EXDEV;
    case ERROR_INVALID_PARAMETER: return EINVAL;
    default: return EIO;
    }
}

HANDLE OpenInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, ULONG attributes) {
    // Only one part is accepted. The 32767 limit keeps the byte length within UNICODE_STRING's
    // USHORT: 32767 × 2 = 65534, below 65535.
    if (name.empty() || name.size() > 32767 || name.find_first_of(L"\\/") != std::wstring_view::npos ||
        name == L"." || name == L"..") {
        ::SetLastError(ERROR_INVALID_NAME);
        return INVALID_HANDLE_VALUE;
    }
    UNICODE_STRING text;
    text.Buffer = const_cast<wchar_t*>(name.data());
    text.Length = USHORT(name.size() * sizeof(wchar_t));
    text.MaximumLength = text.Length;
    OBJECT_ATTRIBUTES object;
    // The name is resolved relative to the folder handle, case-insensitively as Win32 paths are.
    InitializeObjectAttributes(&object, &text, OBJ_CASE_INSENSITIVE, folder, nullptr);
    IO_STATUS_BLOCK status{};
    HANDLE handle = INVALID_HANDLE_VALUE;
    // FILE_SYNCHRONOUS_IO_NONALERT needs SYNCHRONIZE access, so it is always added.
    // FILE_OPEN_REPARSE_POINT is always added, so a link or junction at the name is opened as
    // itself.
    const NTSTATUS result = ::NtCreateFile(&handle, access | SYNCHRONIZE, &object, &status, nullptr, attributes, share,
                                           disposition, options | FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT,
                                           nullptr, 0);
    // A negative NTSTATUS is a failure. It is turned into a Win32 error so callers read
    // GetLastError as they do after CreateFileW.
    if (result < 0) {
        ::SetLastError(::RtlNtStatusToDosError(result));
        return INVALID_HANDLE_VALUE;
    }
    return handle;
}

bool StateOfHandle(HANDLE handle, FileState& state) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return false;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.stamp.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    const std::uint64_t written =
        (std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns steps since 1601, so this gives nanoseconds from that epoch, not from
    // 1970.
    state.stamp.modifiedNs = std::int64_t(written) * 100;
    return true;
}

DWORD ShareOf(int shareMode) {
    // Renaming and removing stay open to others in every mode, as on POSIX: a file read
    // while its new form is written must let that new form take its name.
    switch (shareMode) {
    case 2: return FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    case 3: return FILE_SHARE_READ | FILE_SHARE_DELETE;
    case 4: return FILE_SHARE_DELETE;
    // Mode 1, and any mode outside 2 to 4, shares everything.
    default: return FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;
    }
}

// Trailing separators are dropped unless only one character is left. "C:\a\b\" gives folder "C:\a"
// and name "b". "C:\x" gives "C:\" and "x". "C:x" gives "C:" and "x". "/" gives folder "/" and an
// empty name.
void SplitPath(std::string_view path, std::string& folder, std::string& name) {
    std::size_t end = path.size();
    while (end > 1 && (path[end - 1] == '/' || path[end - 1] == '\\')) --end;
    const std::string_view whole = path.substr(0, end);
    const std::size_t cut = whole.find_last_of("/\\");
    std::size_t folderLength = 0, nameFrom = 0;
    if (cut == std::string_view::npos) {
        // "C:name" is a name in drive C's current folder.
        if (whole.size() >= 2 && whole[1] == ':') folderLength = nameFrom = 2;
    } else {
        nameFrom = cut + 1;
        // "C:\" and "\" keep their separator: the root, not the drive's current folder.
        const bool root = cut == 0 || (cut == 2 && whole[1] == ':');
        folderLength = root ? cut + 1 : cut;
    }
    folder = folderLength == 0 ? std::string(".") : std::string(whole.data(), folderLength);
    name = std::string(whole.data() + nameFrom, whole.size() - nameFrom);
}

}  // namespace jiajiemi
