// SPDX-License-Identifier: MIT
// What the files of a batch's run share: the state its workers share, the one-file work
// and the folders a file is read from and written to; no file outside the run includes this.
#pragma once

#include "commands/batch_parts.h"
#include "protect/descriptor.h"
#include "protect/flush_group.h"

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace jiajiemi {

// What the workers of a run share: the queue of entries, the files at work and their
// progress, the counts, the places on the processor, the flushes made together, and the
// one lock under which the callbacks are called.
class BatchRun::State {
public:
    struct Working {
        const BatchEntry* entry = nullptr;
        WorkProgress* progress = nullptr;  // the command's progress while it works
        double share = 0;                  // the largest fraction seen of this file
        std::uint64_t begun = 0;           // when it began, in the order files began
    };

    State(const BatchRequest& request, const BatchCallbacks& callbacks, WorkProgress& overall, unsigned jobs)
        : request(request), callbacks(callbacks), overall(overall), jobs(jobs), processorFree(jobs),
          working(jobs + FilesAwaitingDisk) {}

    const BatchRequest& request;
    const BatchCallbacks& callbacks;
    WorkProgress& overall;

    // The request's jobs are the files worked on at once. A file that has only to wait for
    // the disk gives its place up to the next one, and waits with the others that came to
    // the same point, so that one flush serves them all: there are more workers than places.
    // The places are counted under a lock of their own rather than by a semaphore, whose
    // waiters spin: many threads wait for them.
    const unsigned jobs;
    std::mutex processorLock;
    std::condition_variable processorFreed;
    unsigned processorFree;
    FlushGroup flushes{[this] { LeaveProcessor(); }};
    // Waits for a place, and gives the place this thread holds back (none: nothing).
    void EnterProcessor();
    void LeaveProcessor();

    mutable std::mutex lock;             // everything below
    // Each wakes one thread: a worker for an entry queued, the walk for room made.
    std::condition_variable queued;      // an entry in the queue, or the end of the walk
    std::condition_variable roomLeft;    // room in the queue
    std::deque<BatchEntry> queue;
    bool walkEnded = false;
    std::vector<Working> working;        // one per worker thread
    std::uint64_t begunCount = 0;
    std::uint64_t finishedBytes = 0;
    std::uint64_t totalBytes = 0;
    std::size_t filesFinished = 0;
    std::size_t filesTotal = 0;
    bool ended = false;                  // every file reported
    std::uint64_t advanced = 0;          // bytes given to overall so far
    BatchSummary summary;

    std::set<FileId> taken;              // the files begun: each is taken once per run
    // Set before the workers start: the out folder and every folder made for it, which
    // nothing of the run is taken from, and the mode bits the folders made under it may have.
    std::vector<FolderId> outFolders;
    unsigned outFolderLimit = 0777;

    std::mutex reporting;                // one callback at a time

    std::uint64_t DoneBytes() const {
        std::uint64_t done = finishedBytes;
        for (const Working& w : working)
            if (w.entry && w.entry->size > 0) done += std::uint64_t(w.share * double(w.entry->size));
        return done;
    }

    // Passes a cancel on to the commands at work, and the bytes done on to overall.
    void Watch();
    // Counts the file's result and tells the finished callback.
    void Report(const FileReport& report);
};


namespace batch_parts {

// batch_file.cpp

// Works one entry through its command, or skips it, and reports it.
void WorkOn(BatchRun::State& state, std::size_t worker, BatchEntry entry);

// batch_folders.cpp

// The folder a name given lies in, or the folder itself when it is one.
std::string SourceFolderOf(const std::string& name);
// Makes the out folder, and the folders above it that are missing, before anything is
// walked, so that the walk knows them and never enters them (an out folder inside a folder
// walked); each made open to nobody one of the source folders was not open to.
void PrepareOutFolder(BatchRun::State& state, const std::vector<std::string>& sourceFolders);
// The folder the walk found a file in, opened again one folder at a time from the folder
// given (whose links are followed, as the user named it), without following a link, and
// only while it is still the folder walked; none otherwise. Gives the modes of the
// folders below the folder given on the way, and whether one of the folders is an out
// folder of the run (a list made before the out folder was).
Descriptor OpenWalkedFolder(const BatchEntry& entry, const std::vector<FolderId>& outFolders,
                            std::vector<unsigned>& modes, bool& inOutFolder);
// The folder under the out folder that the file at relative lands in, made and opened one
// folder at a time from the out folder down, each opened without following a link; its
// folders made open to nobody the source's folders (sourceFolderModes, in order) were not
// open to. None when a folder cannot be made or opened; name is the file's name in it.
Descriptor OpenOutFolder(const BatchRun::State& state, const std::string& relative,
                         const std::vector<unsigned>& sourceFolderModes, std::string& name);

}  // namespace batch_parts
}  // namespace jiajiemi
