// SPDX-License-Identifier: MIT
// The run of a batch: the one-file commands over the files walked or listed, on worker
// threads, each file through a surface of its own, with one report per file.
#include "commands/batch_parts.h"

#include "commands/command_surface.h"
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "commands/rekey_command.h"
#include "commands/messages.h"
#include "protect/descriptor.h"
#include "protect/flush_group.h"
#include "protect/parallel.h"
#include "protect/password_bytes.h"
#include "protect/record.h"
#include "protect/record_rekey.h"
#include "protect/replace_file.h"
#include "protect/secret.h"
#include "protect/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <filesystem>
#include <set>
#include <mutex>
#include <thread>
#include <utility>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {

using namespace batch_parts;

// A worker holds one temporary file at a time, and a placeholder at most beside it.
static_assert(2 * (MaxJobs + FilesAwaitingDisk) <= unsigned(TemporaryFileSlots));

namespace {
// Whether this worker thread holds one of the run's places on the processor.
thread_local bool holdsProcessor = false;
}  // namespace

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
    void EnterProcessor() {
        std::unique_lock guard(processorLock);
        processorFreed.wait(guard, [&] { return processorFree > 0; });
        --processorFree;
        holdsProcessor = true;
    }
    void LeaveProcessor() {
        if (!std::exchange(holdsProcessor, false)) return;
        {
            const std::lock_guard guard(processorLock);
            ++processorFree;
        }
        processorFreed.notify_one();
    }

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
    mode_t outFolderLimit = 0777;

    std::mutex reporting;                // one callback at a time

    std::uint64_t DoneBytes() const {
        std::uint64_t done = finishedBytes;
        for (const Working& w : working)
            if (w.entry && w.entry->size > 0) done += std::uint64_t(w.share * double(w.entry->size));
        return done;
    }

    // Passes a cancel on to the commands at work, and the bytes done on to overall.
    void Watch() {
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

    void Report(const FileReport& report) {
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
};

namespace {

// The surface of one file of a batch: the command reads the file's name and the run's
// password, confirms the destination known ahead, asks nothing, and its one message is kept
// as the file's line. Its work runs on the worker's thread, watched by the run.
class BatchSurface final : public CommandSurface {
public:
    BatchSurface(BatchRun::State& state, std::size_t worker, const BatchEntry& entry, std::string destination,
                 std::optional<FileState> told, mode_t sourceMode, std::vector<mode_t> sourceFolderModes)
        : state_(state), worker_(worker), entry_(entry), destination_(std::move(destination)), told_(told),
          sourceMode_(sourceMode), sourceFolderModes_(std::move(sourceFolderModes)) {}

    std::string FileNameText() override { return entry_.path; }
    std::string PasswordText() override { return state_.request.password; }
    FileDialogSettings& SaveDialog() override { return saveDialog_; }
    bool OpenSaveDialog() override {
        const BatchRequest& request = state_.request;
        saveDialog_.fileName = destination_;
        if (request.inPlace) return true;
        if (!OpenOutFolder()) {
            message_ = std::string(request.mode == BatchMode::Encrypt ? messages::EncryptedCreateFailed
                                                                      : messages::DecryptedCreateFailed);
            return false;
        }
        struct stat info {};
        if (!request.force && ::fstatat(folder_.get(), name_.c_str(), &info, AT_SYMLINK_NOFOLLOW) == 0) {
            if (request.skipExisting) {
                skippedExisting_ = true;
                message_ = std::string(messages::SkippedBefore) + entry_.path + std::string(messages::SkippedExistsAfter);
                return false;
            }
            message_ = std::string(messages::DestinationExistsBefore) + destination_ +
                       std::string(messages::DestinationExistsAfter);
            return false;
        }
        // From here on the command's replacement writes in that open folder, and the file
        // written there is open to nobody its source was not open to.
        inFolder_.emplace(folder_.get());
        modeLimit_.emplace(sourceMode_ & 0777);
        return true;
    }
    std::optional<FileState> SourceExpected() override { return told_; }
    std::optional<std::string> DestinationKnownAhead() override { return destination_; }
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> NewPasswordText() override { return state_.request.newPassword; }
    std::optional<std::string> AskPasswordAgain() override {
        return state_.request.mode == BatchMode::Rekey ? state_.request.newPassword : state_.request.password;
    }
    bool ReplaceAsked() override { return state_.request.force || state_.request.inPlace; }
    // In place the file keeps its dates, and encrypt checks what it wrote before the rename.
    bool InPlace() override { return state_.request.inPlace && state_.request.mode != BatchMode::Verify; }
    void ShowMessage(const std::string& text, MessageStyle) override { message_ = text; }
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override {
        {
            const std::lock_guard guard(state_.lock);
            if (state_.overall.CancelAsked()) progress.Cancel();
            state_.working[worker_].progress = &progress;
        }
        progress.FlushTogether(&state_.flushes);
        struct Unwatch {
            BatchRun::State& state;
            std::size_t worker;
            ~Unwatch() {
                const std::lock_guard guard(state.lock);
                BatchRun::State::Working& w = state.working[worker];
                if (w.progress && w.progress->Measured()) w.share = std::max(w.share, w.progress->Fraction());
                w.progress = nullptr;
            }
        } unwatch{state_, worker_};
        work();
    }

    const std::string& message() const { return message_; }
    bool skippedExisting() const { return skippedExisting_; }

private:
    // Under an out folder, the file's folder is made and opened one folder at a time from
    // the out folder down, each opened without following a link: someone who may write in
    // the out folder cannot steer a file elsewhere by putting a link where a folder of the
    // relative path belongs. The command's replacement then writes through that open
    // folder (ReplaceInFolder), where a link at the file's own name is refused too. A
    // folder that may be written but not read is opened for its path alone, as the
    // replacement opens one. False when a folder cannot be made or opened.
    bool OpenOutFolder() {
        const auto openFolder = [](int at, const char* path, int flags) {
            int fd = ::openat(at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | flags);
            if (fd < 0 && errno == EACCES) fd = ::openat(at, path, O_PATH | O_DIRECTORY | O_CLOEXEC | flags);
            return Descriptor(fd);
        };
        const std::filesystem::path relative(entry_.relative);
        const std::string& outDir = state_.request.outDir;
        // The run made the out folder before it began; named by the user: links followed.
        Descriptor folder = openFolder(AT_FDCWD, outDir.c_str(), 0);
        std::size_t level = 0;
        for (const std::filesystem::path& part : relative.parent_path()) {
            if (folder.get() < 0) break;
            // A folder made here is open to nobody its source folder was not open to.
            const mode_t source = level < sourceFolderModes_.size() ? sourceFolderModes_[level] : state_.outFolderLimit;
            ++level;
            if (::mkdirat(folder.get(), part.c_str(), source & 0777) != 0 && errno != EEXIST) return false;
            folder = openFolder(folder.get(), part.c_str(), O_NOFOLLOW);
        }
        if (folder.get() < 0) return false;
        folder_ = std::move(folder);
        name_ = relative.filename().string();
        return true;
    }

    BatchRun::State& state_;
    std::size_t worker_;
    const BatchEntry& entry_;
    std::string destination_;
    Descriptor folder_;          // the file's folder under the out folder, once made
    std::string name_;           // the file's name in it
    std::optional<ReplaceInFolder> inFolder_;  // after folder_: ends before it is closed
    std::optional<FileState> told_;            // the source as its kind was told
    mode_t sourceMode_;
    std::vector<mode_t> sourceFolderModes_;    // of the folders of its relative path, in order
    std::optional<LimitNewFileMode> modeLimit_;
    FileDialogSettings saveDialog_{FileDialogKind::Save};
    std::string message_;
    bool skippedExisting_ = false;
};


// The folder the walk found a file in, opened again one folder at a time from the folder
// given (whose links are followed, as the user named it), without following a link, and
// only while it is still the folder walked; none otherwise. Gives the modes of the
// folders below the folder given on the way, and whether one of the folders is an out
// folder of the run (a list made before the out folder was).
Descriptor OpenWalkedFolder(const BatchEntry& entry, const std::vector<FolderId>& outFolders,
                            std::vector<mode_t>& modes, bool& inOutFolder) {
    const std::string& path = entry.path;
    const std::string& relative = entry.relative;
    if (!entry.folder.set || relative.empty() || path.size() <= relative.size() ||
        path.compare(path.size() - relative.size(), relative.size(), relative) != 0)
        return Descriptor();
    const auto isOut = [&](int fd, mode_t* mode) {
        struct stat info {};
        if (::fstat(fd, &info) != 0) return false;
        if (mode) *mode = info.st_mode & 07777;
        return std::find(outFolders.begin(), outFolders.end(), FolderId{info.st_dev, info.st_ino, true}) != outFolders.end();
    };
    Descriptor folder(::open(path.substr(0, path.size() - relative.size()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder && isOut(folder.get(), nullptr)) inOutFolder = true;
    for (const std::filesystem::path& part : std::filesystem::path(relative).parent_path()) {
        if (!folder) break;
        folder.reset(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        mode_t mode = 0;
        if (folder && isOut(folder.get(), &mode)) inOutFolder = true;
        modes.push_back(mode);
    }
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !(FolderId{info.st_dev, info.st_ino, true} == entry.folder))
        return Descriptor();
    return folder;
}

// Why the run does not take a file it has told the kind of, as the file's skip line:
// a password file, a file taken already under another name, a kind the mode does not take,
// a file a rekey stopped part way did before. Nothing when it is taken: it is then marked
// as taken.
std::optional<std::string> WhyNotTaken(BatchRun::State& state, const BatchEntry& entry, const Classified& told) {
    const BatchRequest& request = state.request;
    const auto line = [&](std::string_view why) { return std::string(messages::SkippedBefore) + entry.path + std::string(why); };
    if (told.state) {
        // A file a password was read from is never written, nor taken as a file of the run.
        const FileId id{told.state->device, told.state->inode};
        if (std::find(request.keep.begin(), request.keep.end(), id) != request.keep.end())
            return line(messages::SkippedPasswordFileAfter);
        // A file reached twice (a second name, a folder mounted twice) is taken once.
        if (ModeTakes(request.mode, entry.kind)) {
            const std::lock_guard guard(state.lock);
            if (!state.taken.insert(id).second) return line(messages::SkippedTakenAfter);
        }
    }
    if (!ModeTakes(request.mode, entry.kind)) return SkipLine(entry, request.mode);
    // A rekey run stopped part way and started again carries on: a file that the new
    // password opens and the current one does not was done before.
    if (request.mode == BatchMode::Rekey && entry.kind == EntryKind::Protected) {
        const std::optional<SecretText> oldBytes = PasswordBytes(request.password);
        const std::optional<SecretText> newBytes = PasswordBytes(request.newPassword);
        if (oldBytes && newBytes && OpensWith(entry.path, *newBytes) && !OpensWith(entry.path, *oldBytes))
            return line(messages::SkippedNewPasswordAfter);
    }
    return std::nullopt;
}

// The file is at work on this worker from now on: the run's progress counts it, and the
// started callback is told.
void MarkBegun(BatchRun::State& state, std::size_t worker, const BatchEntry& entry) {
    {
        const std::lock_guard guard(state.lock);
        BatchRun::State::Working& w = state.working[worker];
        w.entry = &entry;
        w.share = 0;
        w.begun = ++state.begunCount;
    }
    const std::lock_guard guard(state.reporting);
    if (state.callbacks.started) state.callbacks.started(entry);
}

// The mode's one-file command, run through the file's surface.
CommandOutcome RunCommand(BatchMode mode, BatchSurface& surface) {
    CommandOutcome outcome = CommandOutcome::Cancelled;
    switch (mode) {
    case BatchMode::Encrypt: outcome = RunEncryptCommand(surface); break;
    case BatchMode::Decrypt: outcome = RunDecryptCommand(surface); break;
    case BatchMode::Verify: outcome = RunVerifyCommand(surface); break;
    case BatchMode::Rekey: outcome = RunRekeyCommand(surface); break;
    }
    return outcome;
}

// Works one entry through its command, or skips it, and reports it.
void WorkOn(BatchRun::State& state, std::size_t worker, BatchEntry entry) {
    const BatchRequest& request = state.request;
    FileReport report;
    if (state.overall.CancelAsked()) {
        report.entry = std::move(entry);
        report.result = FileResult::Cancelled;
        state.Report(report);
        return;
    }
    const auto skip = [&](std::string_view why) {
        report.entry = entry;
        report.result = FileResult::Skipped;
        report.line = std::string(messages::SkippedBefore) + entry.path + std::string(why);
        state.Report(report);
    };
    // A file the walk found is read, and replaced in place, only through the folder it was
    // found in: someone who may write in the tree cannot steer the run out of it by putting
    // a link where a folder or the file was after the walk went by.
    Descriptor folder;
    std::optional<ReadInFolder> readInFolder;
    std::optional<ReplaceInFolder> replaceInFolder;
    std::vector<mode_t> folderModes;
    if (!entry.named && entry.kind != EntryKind::FolderUnreadable) {
        bool inOutFolder = false;
        folder = OpenWalkedFolder(entry, state.outFolders, folderModes, inOutFolder);
        if (inOutFolder) return skip(messages::SkippedInOutFolderAfter);
        if (!folder) {
            report.entry = std::move(entry);
            report.result = FileResult::Failed;
            report.line = FailedLine(report.entry.path, std::string(messages::FolderChanged));
            state.Report(report);
            return;
        }
        readInFolder.emplace(folder.get());
        if (request.inPlace || request.mode == BatchMode::Rekey) replaceInFolder.emplace(folder.get());
    }
    // Told again from the content now: the file may have changed since it was listed. The
    // command then reads only the file told, as it was (SourceExpected).
    Classified told;
    const auto tell = [&] {
        return folder ? ClassifyFully(folder.get(), BaseName(entry.path), false)
                      : ClassifyFully(AT_FDCWD, entry.path, entry.named);
    };
    if (entry.kind != EntryKind::FolderUnreadable) {
        told = tell();
        entry.kind = told.kind;
        if (told.size >= 0 && entry.size < 0) {
            const std::lock_guard guard(state.lock);
            state.totalBytes += std::uint64_t(told.size);
            state.overall.Expect(std::uint64_t(told.size));
            entry.size = told.size;
        }
    }
    report.entry = entry;
    // The temporary file of another run at work in the same folder, gone by the time its
    // turn came: there is nothing to tell of it, as of a file gone before the walk saw it.
    if (!entry.named && entry.kind == EntryKind::Missing && IsLeftTemporary(BaseName(entry.path))) {
        report.result = FileResult::Skipped;
        state.Report(report);
        return;
    }
    if (entry.kind == EntryKind::FolderUnreadable) {
        report.result = FileResult::Failed;
        const bool outOfDescriptors = entry.error == EMFILE || entry.error == ENFILE;
        report.line = FailedLine(entry.path, std::string(outOfDescriptors ? messages::TooManyOpenFiles
                                                                          : messages::FolderUnreadable));
        state.Report(report);
        return;
    }
    if (std::optional<std::string> line = WhyNotTaken(state, entry, told)) {
        report.result = FileResult::Skipped;
        report.line = std::move(*line);
        state.Report(report);
        return;
    }

    MarkBegun(state, worker, report.entry);
    const std::string destination = request.mode == BatchMode::Verify || request.mode == BatchMode::Rekey || request.inPlace
                                        ? entry.path
                                        : Join(request.outDir, entry.relative);
    report.destination = destination;
    BatchSurface surface(state, worker, report.entry, destination, told.state, told.mode, std::move(folderModes));
    const CommandOutcome outcome = RunCommand(request.mode, surface);
    {
        const std::lock_guard guard(state.lock);
        state.working[worker] = {};
    }
    if (surface.skippedExisting()) {
        report.result = FileResult::Skipped;
        report.line = surface.message();
    } else if (outcome == CommandOutcome::Succeeded) {
        report.result = FileResult::Done;
        report.line = surface.message();
    } else if (outcome == CommandOutcome::Cancelled && surface.message().empty()) {
        report.result = FileResult::Cancelled;
    } else {
        report.result = FileResult::Failed;
        report.line = FailedLine(entry.path, surface.message());
        // Another file under the name now, or this one changed, into what this mode does
        // not take (another run got to it first): skipped as what it is now. Only where
        // the command found the source other than told, never after it wrote anything.
        const bool sourceOther = outcome == CommandOutcome::SourceUnreadable || outcome == CommandOutcome::NotProtected ||
                                 outcome == CommandOutcome::SourceMissing;
        if (told.state && sourceOther) {
            const Classified now = tell();
            if (now.state && !(*now.state == *told.state) && !ModeTakes(request.mode, now.kind)) {
                report.entry.kind = now.kind;
                report.result = FileResult::Skipped;
                report.line = SkipLine(report.entry, request.mode);
            }
        }
    }
    state.Report(report);
}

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
    std::mutex watchLock;
    std::condition_variable watchEnd;
    bool watching = true;
    std::thread watcher;
    try {
        for (std::size_t k = 0; k < threads; ++k) workers.emplace_back(work, k);
        watcher = std::thread([&] {
            std::unique_lock guard(watchLock);
            do {
                guard.unlock();
                state.Watch();
                guard.lock();
            } while (!watchEnd.wait_for(guard, std::chrono::milliseconds(50), [&] { return !watching; }));
        });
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
    {
        const std::lock_guard guard(watchLock);
        watching = false;
    }
    watchEnd.notify_all();
    if (watcher.joinable()) watcher.join();
    state.Watch();
    const std::lock_guard guard(state.lock);
    state.ended = true;
    return state.summary;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The folder a name given lies in, or the folder itself when it is one.
std::string SourceFolderOf(const std::string& name) {
    if (IsFolder(name)) return name;
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return ".";
    return slash == 0 ? "/" : name.substr(0, slash);
}

// Makes the out folder, and the folders above it that are missing, before anything is
// walked, so that the walk knows them and never enters them (an out folder inside a folder
// walked); each made open to nobody one of the source folders was not open to.
void PrepareOutFolder(BatchRun::State& state, const std::vector<std::string>& sourceFolders) {
    const BatchRequest& request = state.request;
    if (request.inPlace || request.outDir.empty() || request.mode == BatchMode::Verify ||
        request.mode == BatchMode::Rekey)
        return;
    mode_t limit = 0777;
    std::set<std::string> seen;
    for (const std::string& folder : sourceFolders) {
        if (!seen.insert(folder).second) continue;
        struct stat info {};
        if (::stat(folder.c_str(), &info) == 0) limit &= info.st_mode;
    }
    state.outFolderLimit = limit & 0777;
    const std::string& out = request.outDir;
    for (std::size_t end = out.find('/', 1);; end = out.find('/', end + 1)) {
        const std::string part = out.substr(0, end);
        struct stat info {};
        if (!part.empty() && ::stat(part.c_str(), &info) != 0 && errno == ENOENT &&
            ::mkdir(part.c_str(), state.outFolderLimit) == 0 && ::stat(part.c_str(), &info) == 0)
            state.outFolders.push_back({info.st_dev, info.st_ino, true});
        if (end == std::string::npos) break;
    }
    if (const FolderId id = FolderOf(out); id.set && std::find(state.outFolders.begin(), state.outFolders.end(), id) == state.outFolders.end())
        state.outFolders.push_back(id);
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
