// SPDX-License-Identifier: MIT
// The temporary files that are being written, and their removal when a signal (on
// Windows, a console event: Ctrl-C, Ctrl-Break, the console closed, log-off, shut-down)
// ends the process. The table of them is each system's own (posix/temporary_table.h, and
// on Windows each temporary file is marked for deletion by the system from its creation).
#pragma once

namespace jiajiemi {

// Room for one temporary file per file being written at once, with many workers.
inline constexpr int TemporaryFileSlots = 256;

// Removes every temporary file being written, for a process that is about to end however
// it ends; safe in a signal handler and at exit.
void RemoveTemporaryFilesNow();

// Makes SIGINT, SIGTERM, SIGHUP and SIGQUIT remove every temporary file being written
// before they end the process as they would have (the shell then sees 128 plus the
// signal; SIGQUIT still dumps core where that is on). On Windows the console's events do
// the same, ending the process with the code of the signal that means the same: Ctrl-C
// 130 (SIGINT), Ctrl-Break 131 (SIGQUIT), the console closed 129 (SIGHUP), log-off and
// shut-down 143 (SIGTERM). A signal that was ignored when this
// is called stays ignored. SIGXFSZ is ignored from then on: a write past the file-size
// limit fails (EFBIG) and goes the way of every failed write, its temporary file removed
// and the failure told, instead of ending the process silently with the file left.
// Call it once, early in main.
void RemoveTemporaryFilesOnSignals();

// While a stop handler is set, the first SIGINT, SIGTERM or SIGHUP (on Windows, Ctrl-C or
// Ctrl-Break: a console closing, a log-off or a shut-down leaves no time to stop, and
// Windows ends a process as its handler returns) calls it (in the signal
// handler: it may only store to lock-free atomics) instead of ending the process: a run
// of many files then stops on its own, each file at work left as it was, and tells what it
// did. The handler is taken out as it is called, so a second such signal ends the process
// as above. nullptr takes it out.
void SetStopHandler(void (*stop)(int signal));

}  // namespace jiajiemi
