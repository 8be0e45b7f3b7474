// SPDX-License-Identifier: MIT
// The run of a batch: the files walked or listed queued for worker threads, the places on
// the processor they take turns at, the watch that passes a cancel and the bytes done on,
// and the run's progress.
#include "commands/batch_run_state.h"

#include "protect/parallel.h"
#include "protect/secret.h"
#include "protect/temporary_files.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <system_error>
#include <thread>
#include <utility>

namespace jiajiemi {

using namespace batch_parts;

// A worker holds one temporary file at a time, and a placeholder at most beside it.
static_assert(2 * (MaxJobs + FilesAwaitingDisk) <= unsigned(TemporaryFileSlots));

namespace {
// Whether this worker thread holds one of the run's places on the processor.
thread_local bool holdsProcessor = false;
}  // namespace

void BatchRun::State::EnterProcessor() {
    std::unique_lock guard(processorLock);
    processorFreed.wait(guard, [&] { return processorFree > 0; });
    --processorFree;
    holdsProcessor = true;
}

void BatchRun::State::LeaveProcessor() {
    if (!std::exchange(holdsProcessor, false)) return;
    {
        const std::lock_guard guard(processorLock);
        ++processorFree;
    }
    processorFreed.notify_one();
}

void BatchRun::State::Watch() {
    const std::lock_guard guard(lock);
    const bool cancel = overall.CancelAsked();
    for (Working& w : working) {
        if (!w.progress) continue;
        if (cancel) w.progress->Cancel();
        if (w.progress->Measured()) w.share = std::max(w.share, w.progress->Fraction());
    }
    const std::uint64_t done = DoneBytes();
    if (done > advanced) {
        try {
            overall.Advance(done - advanced);
        } catch (const WorkCancelled&) {
        }
        advanced = done;
    }
}

void BatchRun::State::Report(const FileReport& report) {
    {
        const std::lock_guard guard(lock);
        switch (report.result) {
        case FileResult::Done: ++summary.done; break;
        case FileResult::Skipped:
            ++summary.skipped;
            if (report.entry.kind == EntryKind::Temporary) ++summary.leftTemporary;
            break;
        case FileResult::Failed: ++summary.failed; break;
        case FileResult::Cancelled: ++summary.cancelled; break;
        }
        if (report.entry.size > 0) finishedBytes += std::uint64_t(report.entry.size);
        ++filesFinished;
    }
    const std::lock_guard guard(reporting);
    if (callbacks.finished) callbacks.finished(report);
}

namespace {

// A thread that passes a cancel on, and the bytes done, every 50 ms while the run works.
class Watcher {
public:
    explicit Watcher(BatchRun::State& state) : state_(state) {}
    ~Watcher() { Stop(); }
    void Start() {
        thread_ = std::thread([this] {
            std::unique_lock guard(lock_);
            do {
                guard.unlock();
                state_.Watch();
                guard.lock();
            } while (!ended_.wait_for(guard, std::chrono::milliseconds(50), [&] { return !watching_; }));
        });
    }
    void Stop() {
        {
            const std::lock_guard guard(lock_);
            watching_ = false;
        }
        ended_.notify_all();
        if (thread_.joinable()) thread_.join();
    }

private:
    BatchRun::State& state_;
    std::mutex lock_;
    std::condition_variable ended_;
    bool watching_ = true;
    std::thread thread_;
};

unsigned JobsFor(const BatchRequest& request) {
    const unsigned wanted = request.jobs > 0 ? request.jobs : unsigned(Cores());
    return std::clamp(wanted, 1u, MaxJobs);
}

// Runs feed (which queues entries through push and returns when it has no more) against
// the workers and the watcher, and returns the summary.
BatchSummary RunFed(BatchRun::State& state, const std::function<void(const std::function<bool(BatchEntry)>&)>& feed) {
    const std::size_t threads = state.working.size();
    const std::size_t queueLimit = threads * 2;
    std::vector<std::thread> workers;
    // With a file at work on each core, one file's work has no core to spread to.
    const bool coresFilled = state.jobs >= Cores();
    const auto workOn = [&state, coresFilled](std::size_t worker, BatchEntry entry) {
        std::optional<StayOnThisThread> stay;
        if (coresFilled) stay.emplace();
        state.EnterProcessor();
        WorkOn(state, worker, std::move(entry));
        state.LeaveProcessor();
    };
    const auto work = [&state, &workOn](std::size_t worker) {
        for (;;) {
            BatchEntry entry;
            {
                std::unique_lock guard(state.lock);
                state.queued.wait(guard, [&] { return !state.queue.empty() || state.walkEnded; });
                if (state.queue.empty()) return;
                entry = std::move(state.queue.front());
                state.queue.pop_front();
            }
            state.roomLeft.notify_one();
            workOn(worker, std::move(entry));
        }
    };
    Watcher watcher(state);
    try {
        for (std::size_t k = 0; k < threads; ++k) workers.emplace_back(work, k);
        watcher.Start();
    } catch (const std::system_error&) {
        // No more threads to be had: those that started do the work.
    }
    const auto push = [&](BatchEntry entry) {
        std::unique_lock guard(state.lock);
        state.roomLeft.wait(guard, [&] { return state.queue.size() < queueLimit || state.overall.CancelAsked(); });
        if (state.overall.CancelAsked()) return false;
        state.queue.push_back(std::move(entry));
        state.queued.notify_one();
        return true;
    };
    if (workers.empty()) {
        // Not even one worker: the caller's thread works on each entry as it comes.
        feed([&](BatchEntry entry) {
            workOn(0, std::move(entry));
            return !state.overall.CancelAsked();
        });
    } else {
        feed(push);
    }
    {
        const std::lock_guard guard(state.lock);
        state.walkEnded = true;
    }
    state.queued.notify_all();
    for (std::thread& worker : workers) worker.join();
    watcher.Stop();
    state.Watch();
    const std::lock_guard guard(state.lock);
    state.ended = true;
    return state.summary;
}

}  // namespace

BatchRun::BatchRun(BatchRequest request) : request_(std::move(request)) {}

BatchRun::~BatchRun() {
    Wipe(request_.password.data(), request_.password.size());
    Wipe(request_.newPassword.data(), request_.newPassword.size());
}

BatchSummary BatchRun::Run(const std::vector<std::string>& names, bool measureFirst, const BatchCallbacks& callbacks,
                           WorkProgress& progress) {
    state_ = std::make_unique<State>(request_, callbacks, progress, JobsFor(request_));
    {
        std::vector<std::string> sourceFolders;
        if (!request_.outDir.empty())
            for (const std::string& name : names) sourceFolders.push_back(SourceFolderOf(name));
        PrepareOutFolder(*state_, sourceFolders);
    }
    current_.store(state_.get());
    const std::vector<FolderId> skip = state_->outFolders;
    if (measureFirst) {
        std::uint64_t bytes = 0;
        std::size_t files = 0;
        WalkSkipping(names, request_.recursive, false, [&](const BatchEntry& entry) {
            if (entry.size > 0) bytes += std::uint64_t(entry.size);
            ++files;
            return !progress.CancelAsked();
        }, skip);
        const std::lock_guard guard(state_->lock);
        state_->totalBytes = bytes;
        state_->filesTotal = files;
        progress.Expect(bytes);
    }
    const auto feed = [&](const std::function<bool(BatchEntry)>& push) {
        WalkSkipping(names, request_.recursive, false, [&](const BatchEntry& entry) {
            if (!measureFirst && entry.size > 0) {
                const std::lock_guard guard(state_->lock);
                state_->totalBytes += std::uint64_t(entry.size);
                progress.Expect(std::uint64_t(entry.size));
            }
            return push(entry);
        }, skip);
    };
    return RunFed(*state_, feed);
}

BatchSummary BatchRun::Run(const std::vector<BatchEntry>& entries, const BatchCallbacks& callbacks,
                           WorkProgress& progress) {
    state_ = std::make_unique<State>(request_, callbacks, progress, JobsFor(request_));
    {
        std::vector<std::string> sourceFolders;
        if (!request_.outDir.empty())
            for (const BatchEntry& entry : entries)
                sourceFolders.push_back(entry.named ? SourceFolderOf(entry.path)
                                                    : entry.path.substr(0, entry.path.size() - entry.relative.size()));
        PrepareOutFolder(*state_, sourceFolders);
    }
    current_.store(state_.get());
    {
        std::uint64_t bytes = 0;
        for (const BatchEntry& entry : entries)
            if (entry.size > 0) bytes += std::uint64_t(entry.size);
        const std::lock_guard guard(state_->lock);
        state_->totalBytes = bytes;
        state_->filesTotal = entries.size();
        progress.Expect(bytes);
    }
    const auto feed = [&](const std::function<bool(BatchEntry)>& push) {
        std::size_t next = 0;
        while (next < entries.size() && push(entries[next])) ++next;
        // Those never queued after a cancel are reported as not begun.
        for (; next < entries.size(); ++next) {
            FileReport report;
            report.entry = entries[next];
            report.result = FileResult::Cancelled;
            state_->Report(report);
        }
    };
    return RunFed(*state_, feed);
}

BatchProgress BatchRun::Progress() const {
    BatchProgress now;
    const State* state = current_.load();
    if (!state) return now;
    const std::lock_guard guard(state->lock);
    now.doneBytes = state->DoneBytes();
    now.totalBytes = state->totalBytes;
    now.filesFinished = state->filesFinished;
    now.filesTotal = state->filesTotal;
    now.ended = state->ended;
    // The file named is the one the run waits for: the most bytes still to do, and of those
    // the one begun first. Small files that wait for the disk together with others, begun
    // a moment before a large one, are not what holds the run up.
    std::uint64_t mostLeft = 0;
    std::uint64_t earliest = 0;
    for (const State::Working& w : state->working) {
        if (!w.entry) continue;
        ++now.filesAtWork;
        const std::uint64_t size = w.entry->size > 0 ? std::uint64_t(w.entry->size) : 0;
        const std::uint64_t left = size - std::min(size, std::uint64_t(w.share * double(size)));
        if (now.currentFile.empty() || left > mostLeft || (left == mostLeft && w.begun < earliest)) {
            mostLeft = left;
            earliest = w.begun;
            now.currentFile = w.entry->path;
        }
    }
    return now;
}

double BatchProgress::Fraction() const {
    if (totalBytes == 0) return ended ? 1.0 : 0.0;
    const double fraction = std::min(1.0, double(doneBytes) / double(totalBytes));
    // Below the last thousandth until the end, so that neither a bar of a thousand steps
    // nor a percentage shows the whole early.
    return ended ? fraction : std::min(fraction, 0.999);
}

}  // namespace jiajiemi
