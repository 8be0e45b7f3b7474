// SPDX-License-Identifier: MIT
// The temporary files that are being written, and their removal when a signal ends the process.
#pragma once

#include <csignal>
#include <sys/types.h>

namespace jiajiemi {

// Room for one temporary file per file being written at once, with many workers.
inline constexpr int TemporaryFileSlots = 256;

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

// Removes every temporary file being written, for a process that is about to end however
// it ends; safe in a signal handler and at exit.
void RemoveTemporaryFilesNow();

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every temporary file being written
// before they end the process as they would have (the shell then sees 128 plus the
// signal; SIGQUIT still dumps core where that is on). A signal that was ignored when this
// is called stays ignored. SIGXFSZ is ignored from then on: a write past the file-size
// limit fails (EFBIG) and goes the way of every failed write, its temporary file removed
// and the failure told, instead of ending the process silently with the file left.
// Call it once, early in main.
void RemoveTemporaryFilesOnSignals();

// While a stop handler is set, the first SIGINT, SIGTERM or SIGHUP calls it (in the signal
// handler: it may only store to lock-free atomics) instead of ending the process: a run
// of many files then stops on its own, each file at work left as it was, and tells what it
// did. The handler is taken out as it is called, so a second such signal ends the process
// as above. nullptr takes it out.
void SetStopHandler(void (*stop)(int signal));

}  // namespace jiajiemi
