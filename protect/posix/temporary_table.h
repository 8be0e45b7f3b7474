// SPDX-License-Identifier: MIT
// The table of temporary files that an ending signal removes (POSIX half): the replacement
// enters each file it names, and takes it out once it is renamed or removed.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace jiajiemi {

// Marks the file name in the open folder, the file with inode there, as a temporary file
// that an ending signal removes (only while that name still holds that inode). Returns a
// ticket for ForgetTemporaryFile, or -1 when none is free (then a signal leaves the file
// behind, as a kill does). folder stays open until it is forgotten.
int RememberTemporaryFile(int folder, const char* name, ino_t inode);
// Ends what RememberTemporaryFile began: call it once the file is renamed or removed, and
// before its folder is closed. -1 is ignored.
void ForgetTemporaryFile(int ticket);

// A step that gives a temporary file a name and enters it in the table (or renames it and
// takes it out), so that an ending signal that comes meanwhile, on any thread, finds the
// table as it is after the step: the handler waits for every step under way to end, and a
// step that would begin once a signal is being handled does not begin. The ending signals
// stay blocked in the thread that takes the step, for its handler would wait for itself.
// began() is false when an ending signal came first: then nothing may be created.
class NamingStep {
public:
    NamingStep();
    ~NamingStep();
    NamingStep(const NamingStep&) = delete;
    NamingStep& operator=(const NamingStep&) = delete;
    bool began() const { return began_; }

private:
    bool began_ = false;
    sigset_t savedMask_{};  // the thread's mask before the step
};

}  // namespace jiajiemi
