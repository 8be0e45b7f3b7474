// SPDX-License-Identifier: MIT
// The temporary files being written (Windows half): each is marked for deletion by the
// system from its creation, so that a process that dies leaves none; the table lets a
// console event mark again the one whose mark was taken off for its renaming.
#pragma once

#include <windows.h>

#include <mutex>

namespace jiajiemi {

// Marks the file open at handle (borrowed; open with DELETE access) to be deleted when its
// last handle closes, or not.
bool MarkForDeletion(HANDLE handle, bool deleted);

// Enters the temporary file open at handle (borrowed) in the table; a ticket for
// ForgetTemporaryFile, or -1 when the table is full (the file then still goes when the
// process ends, unless it dies between its mark's removal and its renaming).
int RememberTemporaryFile(HANDLE handle);
// Takes the file out of the table: call it once it is renamed or its handle is closing.
void ForgetTemporaryFile(int ticket);

// Held while a temporary file's deletion mark is off and it takes its name: a console event
// waits for it, and then finds the file either marked again or in its place.
std::mutex& NamingLock();

}  // namespace jiajiemi
