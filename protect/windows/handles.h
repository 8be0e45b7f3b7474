// SPDX-License-Identifier: MIT
// What the Windows half of the file layer shares: a file's HANDLE behind its descriptor,
// Windows' errors as errno values, and files opened in an open folder by handle.
#pragma once

#include <windows.h>

#include <cstdint>
#include <string>
#include <string_view>

namespace jiajiemi {

// The HANDLE of a descriptor; INVALID_HANDLE_VALUE for none.
HANDLE HandleOf(int fd);
// A descriptor that owns handle from now on (closing it closes the handle); -1, with the
// handle closed, when none can be had.
int DescriptorOf(HANDLE handle);

// The folder given to this thread by ReadInFolder (its descriptor), or -1 for none.
int GivenReadFolder();

// The errno value that says what a Windows error code says, for FileError's messages.
int ErrnoOf(DWORD error);

// Opens name in the open folder (its handle), name being one part (no '\'), never following
// a link or junction at it (one is opened as itself). access, share and disposition as
// NtCreateFile takes them (FILE_OPEN, FILE_CREATE, FILE_OPEN_IF); options are added to
// FILE_SYNCHRONOUS_IO_NONALERT | FILE_OPEN_REPARSE_POINT. INVALID_HANDLE_VALUE with the
// thread's last error set on failure.
HANDLE OpenInFolder(HANDLE folder, std::wstring_view name, ACCESS_MASK access, ULONG share, ULONG disposition,
                    ULONG options, ULONG attributes = FILE_ATTRIBUTE_NORMAL);

// The file's identity and stamp as FileState holds them: volume serial, file index, size
// and last write time; false when it cannot be asked.
struct FileState;
bool StateOfHandle(HANDLE handle, FileState& state);

// FILE_SHARE_* of a share mode 1 to 4: who else may read and write while it is open
// (renaming and removing are always open to others).
DWORD ShareOf(int shareMode);

// The folder part and the last part of a UTF-8 path ('/' or '\' between parts); the folder
// is "." for a bare name.
void SplitPath(std::string_view path, std::string& folder, std::string& name);

}  // namespace jiajiemi
