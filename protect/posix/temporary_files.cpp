// SPDX-License-Identifier: MIT
// A fixed table of the temporary files being written, which a signal handler can read.
#include "protect/posix/temporary_table.h"
#include "protect/temporary_files.h"

#include <atomic>
#include <climits>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <pthread.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

// The handler may not allocate or lock, so the table is fixed: a slot is taken with one
// atomic exchange and is read by the handler only while it says Live.
enum SlotState : int { Free, Filling, Live };

struct Slot {
    std::atomic<int> state{Free};
    int folder = -1;
    ino_t inode = 0;
    char name[NAME_MAX + 1] = {};
};

Slot slots[TemporaryFileSlots];

// SIGPIPE too: a run whose output was cut off ("| head") ends as one that was stopped.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT, SIGPIPE};

// Naming steps under way, and whether an ending signal is being handled. Each side writes
// its own and then reads the other's (all sequentially consistent), so at least one of
// them sees the other: either the handler waits for the step, or the step does not begin.
std::atomic<int> stepsUnderWay{0};
std::atomic<bool> ending{false};

void WaitForNamingSteps() {
    // A step is a link or a rename and an entry in the table. Bounded all the same: a
    // folder on a server that stopped answering must not keep the process from ending.
    const timespec pause{0, 1'000'000};
    for (int waited = 0; stepsUnderWay.load() > 0 && waited < 10'000; ++waited) ::nanosleep(&pause, nullptr);
}

std::atomic<void (*)(int)> stopHandler{nullptr};
static_assert(std::atomic<void (*)(int)>::is_always_lock_free);

void RemoveAndEnd(int signal) {
    if (signal == SIGINT || signal == SIGTERM || signal == SIGHUP) {
        if (void (*const stop)(int) = stopHandler.exchange(nullptr)) {
            stop(signal);
            return;
        }
    }
    ending.store(true);
    WaitForNamingSteps();
    RemoveTemporaryFilesNow();
    // The default action then ends the process by the signal, once the handler returns
    // and the signal is no longer blocked.
    std::signal(signal, SIG_DFL);
    ::raise(signal);
}

}  // namespace

int RememberTemporaryFile(int folder, const char* name, ino_t inode) {
    if (std::strlen(name) > NAME_MAX) return -1;
    for (int k = 0; k < TemporaryFileSlots; ++k) {
        int expected = Free;
        if (!slots[k].state.compare_exchange_strong(expected, Filling)) continue;
        slots[k].folder = folder;
        slots[k].inode = inode;
        std::strcpy(slots[k].name, name);
        slots[k].state.store(Live);
        return k;
    }
    return -1;
}

void ForgetTemporaryFile(int ticket) {
    if (ticket >= 0 && ticket < TemporaryFileSlots) slots[ticket].state.store(Free);
}

NamingStep::NamingStep() {
    sigset_t blocked;
    sigemptyset(&blocked);
    for (const int signal : EndingSignals) sigaddset(&blocked, signal);
    ::pthread_sigmask(SIG_BLOCK, &blocked, &savedMask_);
    stepsUnderWay.fetch_add(1);
    began_ = !ending.load();
    if (!began_) stepsUnderWay.fetch_sub(1);
}

NamingStep::~NamingStep() {
    if (began_) stepsUnderWay.fetch_sub(1);
    ::pthread_sigmask(SIG_SETMASK, &savedMask_, nullptr);
}

void RemoveTemporaryFilesNow() {
    for (Slot& slot : slots) {
        if (slot.state.load() != Live) continue;
        // Only our file: a name that someone else's file holds by now stays theirs.
        struct stat info {};
        if (::fstatat(slot.folder, slot.name, &info, AT_SYMLINK_NOFOLLOW) == 0 && info.st_ino == slot.inode)
            ::unlinkat(slot.folder, slot.name, 0);
    }
}

void SetStopHandler(void (*stop)(int signal)) { stopHandler.store(stop); }

void RemoveTemporaryFilesOnSignals() {
    std::signal(SIGXFSZ, SIG_IGN);
    struct sigaction action {};
    action.sa_handler = RemoveAndEnd;
    sigfillset(&action.sa_mask);  // no second signal cuts into the removal
    for (const int signal : EndingSignals) {
        struct sigaction old {};
        if (::sigaction(signal, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;  // nohup, a background job
        ::sigaction(signal, &action, nullptr);
    }
}

}  // namespace jiajiemi
