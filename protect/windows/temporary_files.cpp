// SPDX-License-Identifier: MIT
// The temporary files being written and the console's events (Windows half).
#include "protect/temporary_files.h"

#include "protect/windows/temporary_table.h"

#include <array>
#include <atomic>
#include <csignal>

namespace jiajiemi {
namespace {

std::mutex tableLock;
std::array<HANDLE, TemporaryFileSlots> table{};  // under tableLock
std::mutex namingLock;
std::atomic<void (*)(int)> stopHandler{nullptr};

// The signal a console event means, for the exit code the shell sees (128 plus it).
int SignalOf(DWORD event) {
    switch (event) {
    case CTRL_C_EVENT: return SIGINT;
    case CTRL_BREAK_EVENT: return 3;   // SIGQUIT
    case CTRL_CLOSE_EVENT: return 1;   // SIGHUP
    default: return SIGTERM;           // log-off, shut-down
    }
}

BOOL WINAPI OnConsoleEvent(DWORD event) {
    const int signal = SignalOf(event);
    // A run of many files stops on its own, unless the console is going away.
    if (event == CTRL_C_EVENT || event == CTRL_BREAK_EVENT) {
        if (void (*stop)(int) = stopHandler.exchange(nullptr)) {
            stop(signal);
            return TRUE;
        }
    }
    RemoveTemporaryFilesNow();
    // Ended at once, the other threads where they are: ExitProcess would run the DLLs' and
    // the C runtime's ending after them, which may wait for a lock one of them held.
    // Handles close as the process ends, and the marked files go with them.
    ::TerminateProcess(::GetCurrentProcess(), UINT(128 + signal));
    ::ExitProcess(UINT(128 + signal));  // only were the termination refused
}

}  // namespace

bool MarkForDeletion(HANDLE handle, bool deleted) {
    FILE_DISPOSITION_INFO disposition{};
    disposition.DeleteFile = deleted ? TRUE : FALSE;
    return ::SetFileInformationByHandle(handle, FileDispositionInfo, &disposition, sizeof disposition) != 0;
}

int RememberTemporaryFile(HANDLE handle) {
    const std::lock_guard lock(tableLock);
    for (std::size_t i = 0; i < table.size(); ++i)
        if (table[i] == nullptr) {
            table[i] = handle;
            return int(i);
        }
    return -1;
}

void ForgetTemporaryFile(int ticket) {
    if (ticket < 0) return;
    const std::lock_guard lock(tableLock);
    table[std::size_t(ticket)] = nullptr;
}

std::mutex& NamingLock() { return namingLock; }

void RemoveTemporaryFilesNow() {
    // A console event comes on a thread of its own: it may wait for a renaming under way.
    const std::lock_guard naming(namingLock);
    const std::lock_guard lock(tableLock);
    for (HANDLE handle : table)
        if (handle != nullptr) MarkForDeletion(handle, true);
}

void SetStopHandler(void (*stop)(int signal)) { stopHandler.store(stop); }

void RemoveTemporaryFilesOnSignals() { ::SetConsoleCtrlHandler(OnConsoleEvent, TRUE); }

}  // namespace jiajiemi
