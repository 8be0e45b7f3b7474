// SPDX-License-Identifier: MIT
// Changing the password of a protected file in one pass: the old record is read and
// checked while its content is enciphered under the new password into the file that
// replaces it, and the content is never anywhere in plain but in memory, a piece at a time.
#pragma once

#include "protect/record.h"
#include "protect/replace_file.h"
#include "protect/work_progress.h"

#include <string>
#include <string_view>

namespace jiajiemi {

struct RecordRekeying {
    // The old file under the old password: every check as decrypt makes them. Nothing is
    // written unless it is Passed.
    RecordCheck check = RecordCheck::OpenFailed;
    // Only when check is Passed: how the new file took the old one's place.
    WriteOutcome written = WriteOutcome::WriteFailed;
    // The file changed, or another file took its name, while it was read or before the new
    // file could take its place: it was left as it is now (written is WriteFailed), so that
    // nobody's later change is undone. Also when a content written over while it was read
    // no longer matched its digest (check is then Tampered).
    bool changed = false;
};

// Gives the protected file at path (its symbolic links followed) newPassword in place of
// oldPassword (both the passwords' bytes, as digested). The file is read once: its magic,
// its password and its content digest are checked while the content is enciphered under
// the new password into a temporary file beside it. That file is the protected file a
// direct encryption of the content under newPassword gives, byte for byte (the content
// digest, known from the check, is stored as it was). Each piece of it is read back as it
// is written, from the disk itself where the file system lets the file be written straight
// to it, and must hold what was written, its header last. It keeps the old file's owner,
// group, mode, ACL, extended attributes and dates, and is on disk with its folder before
// this returns. Anything short of that leaves the old file as it was. A large old file may
// still be closing on a thread of its own then, while the file system frees its blocks.
// Counts the bytes read and written in progress; stops with WorkCancelled on a cancel,
// leaving the old file as it was.
RecordRekeying RekeyProtectedFile(const std::string& path, std::string_view oldPassword,
                                  std::string_view newPassword, WorkProgress& progress = Unwatched());

// Whether the file at path is a protected file that password opens: its magic and its
// stored password digest as they should be (the password's bytes, as digested). Reads its
// header alone, so it says nothing of the content.
bool OpensWith(const std::string& path, std::string_view password);

}  // namespace jiajiemi
