// SPDX-License-Identifier: MIT
// Folders by handle (Windows half): a folder is opened with backup semantics, a name in an
// open folder by NtCreateFile relative to its handle, never following a reparse point there
// (a symbolic link or a junction is opened as itself, and told as a link); a folder is
// listed by its handle. A link is followed only for a name given by its path.
#include "protect/folders.h"

#include "protect/windows/handles.h"
#include "protect/windows/wide_text.h"

#include <winternl.h>

#include <cerrno>
#include <utility>

namespace jiajiemi {

const std::string_view PathSeparators = "/\\";

namespace {

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// Access to a folder whose names are listed, or that is only reached and written in.
constexpr DWORD ListAccess = FILE_LIST_DIRECTORY | FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;
constexpr DWORD WriteInAccess = FILE_TRAVERSE | FILE_READ_ATTRIBUTES | SYNCHRONIZE;

NameInfo Failed(DWORD error) {
    NameInfo told;
    told.kind = error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? NameKind::Missing : NameKind::Unreadable;
    told.error = ErrnoOf(error);
    return told;
}

NameInfo InfoOfHandle(HANDLE handle) {
    BY_HANDLE_FILE_INFORMATION info{};
    if (!::GetFileInformationByHandle(handle, &info)) return Failed(::GetLastError());
    NameInfo told;
    StateOfHandle(handle, told.state);
    // Windows files have access lists, not mode bits: every bit, as nothing limits them here.
    told.permissions = 0777;
    if (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
        told.kind = NameKind::Link;
    else if (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
        told.kind = NameKind::Folder;
    else if (::GetFileType(handle) != FILE_TYPE_DISK)
        told.kind = NameKind::Other;
    else
        told.kind = NameKind::Regular;
    return told;
}

// The path of name in the open folder, for a name whose link is to be followed: only a
// path lets Windows follow a reparse point.
std::wstring PathInFolder(int folder, const std::string& name) {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = ::GetFinalPathNameByHandleW(HandleOf(folder), path.data(), DWORD(path.size()),
                                                         FILE_NAME_NORMALIZED | VOLUME_NAME_DOS);
        if (length == 0) return {};
        if (length < path.size()) {
            path.resize(length);
            break;
        }
        path.resize(length + 1);
    }
    if (path.empty() || path.back() != L'\\') path += L'\\';
    return path + WideFromUtf8(name);
}

// Opens name in folder (ByPath: a path) with the access and options given; a reparse point at
// the name opened as itself unless links are followed.
HANDLE OpenName(int folder, const std::string& name, Links links, ACCESS_MASK access, ULONG share, ULONG options) {
    if (folder != ByPath && links == Links::NotFollowed)
        return OpenInFolder(HandleOf(folder), WideFromUtf8(name), access, share, FILE_OPEN, options);
    const std::wstring path = folder == ByPath ? WidePath(name) : PathInFolder(folder, name);
    if (path.empty()) return INVALID_HANDLE_VALUE;
    const DWORD flags = FILE_FLAG_BACKUP_SEMANTICS | (links == Links::NotFollowed ? FILE_FLAG_OPEN_REPARSE_POINT : 0);
    return ::CreateFileW(path.c_str(), access, share, nullptr, OPEN_EXISTING, flags, nullptr);
}

// A descriptor that owns handle, or none with errno set from the thread's last error.
Descriptor Owned(HANDLE handle) {
    if (handle == INVALID_HANDLE_VALUE) {
        errno = ErrnoOf(::GetLastError());
        return Descriptor();
    }
    const int fd = DescriptorOf(handle);
    if (fd < 0) errno = EMFILE;
    return Descriptor(fd);
}

}  // namespace

NameInfo InfoOfName(int folder, const std::string& name, Links links) {
    HANDLE handle = OpenName(folder, name, links, FILE_READ_ATTRIBUTES, ShareAll, 0);
    if (handle == INVALID_HANDLE_VALUE) return Failed(::GetLastError());
    const NameInfo told = InfoOfHandle(handle);
    ::CloseHandle(handle);
    return told;
}

NameInfo InfoOfOpen(int fd) { return InfoOfHandle(HandleOf(fd)); }

bool NameExists(const std::string& path) {
    const int folder = GivenReadFolder();
    if (folder < 0) return InfoOfName(ByPath, path, Links::NotFollowed).kind != NameKind::Missing;
    std::string folderPart, name;
    SplitPath(path, folderPart, name);
    return InfoOfName(folder, name, Links::NotFollowed).kind != NameKind::Missing;
}

bool PatternMatches(const std::string& pattern) {
    // Windows matches '*' and '?' in a path's last part.
    std::wstring wide = WideFromUtf8(pattern);
    for (wchar_t& c : wide)
        if (c == L'/') c = L'\\';
    WIN32_FIND_DATAW found{};
    HANDLE search = ::FindFirstFileExW(wide.c_str(), FindExInfoBasic, &found, FindExSearchNameMatch, nullptr, 0);
    if (search == INVALID_HANDLE_VALUE) return false;
    bool any = false;
    do {
        const std::wstring_view name = found.cFileName;
        any = name != L"." && name != L"..";
    } while (!any && ::FindNextFileW(search, &found));
    ::FindClose(search);
    return any;
}

Descriptor OpenFolder(int folder, const std::string& name, Links links, FolderUse use) {
    HANDLE handle = OpenName(folder, name, links, ListAccess, ShareAll, FILE_DIRECTORY_FILE);
    if (handle == INVALID_HANDLE_VALUE && use == FolderUse::WriteIn && ::GetLastError() == ERROR_ACCESS_DENIED)
        handle = OpenName(folder, name, links, WriteInAccess, ShareAll, FILE_DIRECTORY_FILE);
    Descriptor opened = Owned(handle);
    if (!opened) return opened;
    const NameInfo info = InfoOfOpen(opened.get());
    if (info.kind != NameKind::Folder) {
        errno = info.kind == NameKind::Link ? ELOOP : ENOTDIR;
        return Descriptor();
    }
    return opened;
}

int MakeFolder(int folder, const std::string& name, unsigned /*permissions: the parent's access list*/) {
    if (folder == ByPath)
        return ::CreateDirectoryW(WidePath(name).c_str(), nullptr) ? 0 : ErrnoOf(::GetLastError());
    HANDLE made = OpenInFolder(HandleOf(folder), WideFromUtf8(name), FILE_LIST_DIRECTORY, ShareAll, FILE_CREATE,
                               FILE_DIRECTORY_FILE, FILE_ATTRIBUTE_DIRECTORY);
    if (made == INVALID_HANDLE_VALUE) return ErrnoOf(::GetLastError());
    ::CloseHandle(made);
    return 0;
}

Descriptor OpenFileForReading(int folder, const std::string& name, Links links) {
    // Others may go on reading, writing and renaming it: only its first bytes are read.
    return Owned(OpenName(folder, name, links, GENERIC_READ, ShareAll, FILE_NON_DIRECTORY_FILE));
}

bool ListFolder(int folder, std::vector<FolderEntry>& entries) {
    const HANDLE handle = HandleOf(folder);
    // Room for a few hundred names per call; each entry is aligned to 8 bytes.
    alignas(8) static thread_local unsigned char buffer[64 * 1024];
    FILE_INFO_BY_HANDLE_CLASS asked = FileIdBothDirectoryRestartInfo;
    for (;;) {
        if (!::GetFileInformationByHandleEx(handle, asked, buffer, sizeof buffer)) {
            const DWORD error = ::GetLastError();
            if (error == ERROR_NO_MORE_FILES) return true;
            errno = ErrnoOf(error);
            return false;
        }
        asked = FileIdBothDirectoryInfo;
        for (std::size_t at = 0;;) {
            const auto* found = reinterpret_cast<const FILE_ID_BOTH_DIR_INFO*>(buffer + at);
            const std::wstring_view wide(found->FileName, found->FileNameLength / sizeof(wchar_t));
            if (wide != L"." && wide != L"..") {
                NameKind kind = NameKind::Regular;
                if (found->FileAttributes & FILE_ATTRIBUTE_REPARSE_POINT)
                    kind = NameKind::Link;
                else if (found->FileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    kind = NameKind::Folder;
                entries.push_back({Utf8FromWide(wide), kind});
            }
            if (found->NextEntryOffset == 0) break;
            at += found->NextEntryOffset;
        }
    }
}

}  // namespace jiajiemi
