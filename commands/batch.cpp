// SPDX-License-Identifier: MIT
// Many files at once: the walk, content deciding, and the one-file commands run over the
// files on worker threads, each through a surface of its own.
#include "commands/batch.h"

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
#include <mutex>
#include <thread>
#include <utility>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

std::string BaseName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && trimmed.back() == '/') trimmed.pop_back();
    const std::size_t slash = trimmed.rfind('/');
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return folder.back() == '/' ? folder + name : folder + "/" + name;
}

// A temporary file that a replacement stopped by a kill left behind: ".NAME.jiajiemi-XXXXXX".
bool IsLeftTemporary(const std::string& name) {
    return name.size() > 1 && name[0] == '.' && name.find(TemporaryFileMarker) != std::string::npos;
}

bool ReadAll(int fd, std::uint8_t* into, std::size_t count) {
    while (count > 0) {
        const ssize_t got = ::read(fd, into, count);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return false;
        into += got;
        count -= std::size_t(got);
    }
    return true;
}

// The kind of name in the folder (AT_FDCWD for a path), by its type and its first bytes.
EntryKind ClassifyAt(int folder, const std::string& name, bool followLinks, std::int64_t* size) {
    struct stat info {};
    const int statFlags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(folder, name.c_str(), &info, statFlags) != 0)
        return errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unreadable;
    if (size) *size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : -1;
    if (!S_ISREG(info.st_mode)) return EntryKind::NotRegular;
    if (IsLeftTemporary(BaseName(name))) return EntryKind::Temporary;
    // O_NONBLOCK: a FIFO put in the file's place meanwhile is not waited on.
    const int openFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const Descriptor file(::openat(folder, name.c_str(), openFlags));
    if (file.get() < 0) return errno == ENOENT ? EntryKind::Missing : EntryKind::Unreadable;
    if (::fstat(file.get(), &info) != 0) return EntryKind::Unreadable;
    if (!S_ISREG(info.st_mode)) return EntryKind::NotRegular;
    if (size) *size = std::int64_t(info.st_size);
    if (info.st_size < ContentOffset) {
        // Too short for a header: plain, once it is known to be readable at all.
        std::uint8_t byte = 0;
        return info.st_size == 0 || ::read(file.get(), &byte, 1) >= 0 ? EntryKind::Plain : EntryKind::Unreadable;
    }
    std::uint8_t header[ContentOffset];
    if (!ReadAll(file.get(), header, sizeof header)) return EntryKind::Unreadable;
    const std::uint32_t magic = std::uint32_t(header[0]) | std::uint32_t(header[1]) << 8 |
                                std::uint32_t(header[2]) << 16 | std::uint32_t(header[3]) << 24;
    return magic == std::uint32_t(ProtectedFileMagic) ? EntryKind::Protected : EntryKind::Plain;
}

// The kind of an entry by its type alone, for a walk that does not read the files.
EntryKind KindByType(const struct stat& info, const std::string& name) {
    if (!S_ISREG(info.st_mode)) return EntryKind::NotRegular;
    return IsLeftTemporary(name) ? EntryKind::Temporary : EntryKind::Plain;
}

class Walker {
public:
    Walker(bool recursive, bool classify, const std::function<bool(const BatchEntry&)>& visit, FolderId skip)
        : recursive_(recursive), classify_(classify), visit_(visit), skip_(skip) {}

    // False once visit asked to stop.
    bool Name(const std::string& name) {
        BatchEntry entry;
        entry.path = name;
        entry.relative = BaseName(name);
        entry.named = true;
        struct stat info {};
        if (::stat(name.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
            if (!recursive_) {
                entry.kind = EntryKind::FolderUnreadable;
                return visit_(entry);
            }
            const Descriptor folder(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0) {
                entry.kind = EntryKind::FolderUnreadable;
                return visit_(entry);
            }
            return Folder(folder.get(), name, std::string());
        }
        entry.kind = ClassifyAt(AT_FDCWD, name, true, &entry.size);
        if (!classify_ && entry.kind == EntryKind::Protected) entry.kind = EntryKind::Plain;
        return visit_(entry);
    }

private:
    bool Folder(int folder, const std::string& path, const std::string& relative) {
        FolderId id;
        if (struct stat info {}; ::fstat(folder, &info) == 0) id = {info.st_dev, info.st_ino, true};
        std::vector<std::string> names;
        {
            const int copy = ::dup(folder);
            DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
            if (!listing) {
                if (copy >= 0) ::close(copy);
                return visit_({path, relative, EntryKind::FolderUnreadable, -1, false, {}});
            }
            errno = 0;
            while (const dirent* found = ::readdir(listing)) {
                const std::string name = found->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            const bool failed = errno != 0;
            ::closedir(listing);
            if (failed) return visit_({path, relative, EntryKind::FolderUnreadable, -1, false, {}});
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            BatchEntry entry{Join(path, name), relative.empty() ? name : relative + "/" + name, EntryKind::Plain, -1,
                             false, id};
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since it was listed: nothing to do
                entry.kind = EntryKind::Unreadable;
                if (!visit_(entry)) return false;
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                if (skip_.set && info.st_dev == skip_.device && info.st_ino == skip_.inode) continue;
                const Descriptor inner(
                    ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner.get() < 0) {
                    entry.kind = EntryKind::FolderUnreadable;
                    if (!visit_(entry)) return false;
                    continue;
                }
                if (!Folder(inner.get(), entry.path, entry.relative)) return false;
                continue;
            }
            if (classify_) {
                entry.kind = ClassifyAt(folder, name, false, &entry.size);
                if (entry.kind == EntryKind::Missing) continue;
            } else {
                entry.kind = KindByType(info, name);
                if (S_ISREG(info.st_mode)) entry.size = std::int64_t(info.st_size);
            }
            if (!visit_(entry)) return false;
        }
        return true;
    }

    bool recursive_;
    bool classify_;
    const std::function<bool(const BatchEntry&)>& visit_;
    FolderId skip_;
};

FolderId FolderOf(const std::string& path) {
    FolderId id;
    struct stat info {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.set = true;
    }
    return id;
}

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// A name given, its link followed.
bool IsRegularFile(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

// A path the walk finds, not followed when it is a link.
bool IsRegularAt(const std::string& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0 && S_ISREG(info.st_mode);
}

}  // namespace

bool ModeTakes(BatchMode mode, EntryKind kind) {
    switch (kind) {
    case EntryKind::Plain: return mode == BatchMode::Encrypt;
    case EntryKind::Protected: return mode != BatchMode::Encrypt;
    case EntryKind::Unreadable:
    case EntryKind::Missing: return true;
    case EntryKind::NotRegular:
    case EntryKind::Temporary:
    case EntryKind::FolderUnreadable: return false;
    }
    return false;
}

EntryKind ClassifyFile(const std::string& path, bool followLinks, std::int64_t* size) {
    return ClassifyAt(AT_FDCWD, path, followLinks, size);
}

void WalkNames(const std::vector<std::string>& names, bool recursive, bool classify,
               const std::function<bool(const BatchEntry&)>& visit, const std::string& skipFolder) {
    Walker walker(recursive, classify, visit, FolderOf(skipFolder));
    for (const std::string& name : names)
        if (!walker.Name(name)) return;
}

std::vector<BatchEntry> ListEntries(const std::vector<std::string>& names, bool recursive) {
    std::vector<BatchEntry> entries;
    WalkNames(names, recursive, true, [&](const BatchEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

namespace {

// Whether the entry at path (links followed) is the folder one or lies under it.
bool WithinFolder(const std::string& path, const struct stat& folder) {
    std::error_code error;
    std::filesystem::path at = std::filesystem::canonical(path, error);
    if (error) return false;
    for (;;) {
        struct stat info {};
        if (::stat(at.c_str(), &info) == 0 && info.st_dev == folder.st_dev && info.st_ino == folder.st_ino) return true;
        if (at == at.root_path() || at.empty()) return false;
        at = at.parent_path();
    }
}

// A name given twice, or one that lies in a folder given too: its files would be taken
// twice, at the same time on two workers, and in place the second would take the first's
// output for its source.
std::optional<BatchNamesProblem> Overlap(const std::vector<std::string>& names, bool recursive) {
    for (std::size_t a = 0; a < names.size(); ++a) {
        struct stat first {};
        if (::stat(names[a].c_str(), &first) != 0) continue;
        for (std::size_t b = 0; b < names.size(); ++b) {
            if (a == b) continue;
            struct stat second {};
            if (::stat(names[b].c_str(), &second) != 0) continue;
            const bool same = first.st_dev == second.st_dev && first.st_ino == second.st_ino;
            if (same && a < b) return BatchNamesProblem{BatchNamesProblem::Kind::SameFile, names[a], names[b], {}};
            if (!same && recursive && S_ISDIR(second.st_mode) && WithinFolder(names[a], second))
                return BatchNamesProblem{BatchNamesProblem::Kind::InFolderNamed, names[a], names[b], {}};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<BatchNamesProblem> CheckBatchNames(const std::vector<std::string>& names, bool recursive,
                                                 const std::string& outDir) {
    using Kind = BatchNamesProblem::Kind;
    if (names.empty()) return BatchNamesProblem{Kind::NoNames, {}, {}, {}};
    for (const std::string& name : names) {
        if (name.empty()) return BatchNamesProblem{Kind::EmptyName, {}, {}, {}};
        if (!recursive && IsFolder(name)) return BatchNamesProblem{Kind::FolderNotRecursive, name, {}, {}};
    }
    if (outDir.empty()) return Overlap(names, recursive);
    struct stat info {};
    if (::stat(outDir.c_str(), &info) == 0 && !S_ISDIR(info.st_mode))
        return BatchNamesProblem{Kind::OutNotFolder, outDir, {}, {}};

    // Two sources land on one name when a relative path one of them gives is a regular file
    // under the other too. Each name's walk is checked against every later name by looking
    // the path up there, so no list of either walk is kept.
    std::optional<BatchNamesProblem> clash;
    for (std::size_t first = 0; first < names.size() && !clash; ++first) {
        const std::string& a = names[first];
        WalkNames({a}, recursive, false, [&](const BatchEntry& entry) {
            if (entry.kind != EntryKind::Plain) return true;
            for (std::size_t second = first + 1; second < names.size(); ++second) {
                const std::string& b = names[second];
                const bool bIsFolder = IsFolder(b);
                const bool same = bIsFolder ? IsRegularAt(Join(b, entry.relative))
                                            : BaseName(b) == entry.relative && IsRegularFile(b);
                if (same) {
                    clash = BatchNamesProblem{Kind::SameDestination, entry.path,
                                              bIsFolder ? Join(b, entry.relative) : b, Join(outDir, entry.relative)};
                    return false;
                }
            }
            return true;
        }, outDir);
    }
    return clash;
}

std::string BatchNamesMessage(const BatchNamesProblem& problem) {
    using Kind = BatchNamesProblem::Kind;
    std::string text;
    const auto add = [&text](std::string_view piece) { text += piece; };
    switch (problem.kind) {
    case Kind::NoNames: add(messages::NoNamesGiven); break;
    case Kind::EmptyName: add(messages::EmptyNameGiven); break;
    case Kind::FolderNotRecursive:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedFolderAfter);
        break;
    case Kind::SameFile:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedAnd), add(problem.other);
        add(messages::NamedSameAfter);
        break;
    case Kind::InFolderNamed:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedInFolder), add(problem.other);
        add(messages::NamedInFolderAfter);
        break;
    case Kind::OutNotFolder:
        add(messages::OutNotFolderBefore), add(problem.path), add(messages::OutNotFolderAfter);
        break;
    case Kind::SameDestination:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedAnd), add(problem.other);
        add(messages::NamedSameDestination), add(problem.destination), add(messages::NamedAfter);
        break;
    }
    return text;
}

std::optional<std::string> PasswordProblem(const std::string& password) {
    if (PasswordBytes(password)) return std::nullopt;
    return std::string(messages::PasswordNotEncodable);
}

std::string BatchSummary::Line() const {
    std::string line = std::string(messages::SummaryDone) + std::to_string(done) + std::string(messages::SummarySkipped) +
                       std::to_string(skipped) + std::string(messages::SummaryFailed) + std::to_string(failed);
    if (cancelled > 0) line += std::string(messages::SummaryCancelled) + std::to_string(cancelled);
    return line;
}

std::string BatchSummary::StoppedLine(std::size_t notDone) const {
    return std::string(messages::SummaryStopped) + std::to_string(done) + std::string(messages::SummarySkipped) +
           std::to_string(skipped) + std::string(messages::SummaryFailed) + std::to_string(failed) +
           std::string(messages::SummaryUnprocessed) + std::to_string(notDone);
}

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
            case FileResult::Skipped: ++summary.skipped; break;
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
    BatchSurface(BatchRun::State& state, std::size_t worker, const BatchEntry& entry, std::string destination)
        : state_(state), worker_(worker), entry_(entry), destination_(std::move(destination)) {}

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
        // From here on the command's replacement writes in that open folder.
        inFolder_.emplace(folder_.get());
        return true;
    }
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
        std::error_code ignored;
        std::filesystem::create_directories(outDir, ignored);  // named by the user: links followed
        Descriptor folder = openFolder(AT_FDCWD, outDir.c_str(), 0);
        for (const std::filesystem::path& part : relative.parent_path()) {
            if (folder.get() < 0) break;
            if (::mkdirat(folder.get(), part.c_str(), 0777) != 0 && errno != EEXIST) return false;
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
    FileDialogSettings saveDialog_{FileDialogKind::Save};
    std::string message_;
    bool skippedExisting_ = false;
};

std::string SkipLine(const BatchEntry& entry, BatchMode mode) {
    std::string_view why = messages::SkippedNotRegularAfter;
    if (entry.kind == EntryKind::Temporary) why = messages::SkippedTemporaryAfter;
    if (entry.kind == EntryKind::Protected) why = messages::SkippedProtectedAfter;
    if (entry.kind == EntryKind::Plain) why = messages::SkippedNotProtectedAfter;
    static_cast<void>(mode);
    return std::string(messages::SkippedBefore) + entry.path + std::string(why);
}

std::string FailedLine(const std::string& path, const std::string& message) {
    return path + std::string(messages::FailedSeparator) + message;
}

// The folder the walk found a file in, opened again one folder at a time from the folder
// given (whose links are followed, as the user named it), without following a link, and
// only while it is still the folder walked; none otherwise.
Descriptor OpenWalkedFolder(const BatchEntry& entry) {
    const std::string& path = entry.path;
    const std::string& relative = entry.relative;
    if (!entry.folder.set || relative.empty() || path.size() <= relative.size() ||
        path.compare(path.size() - relative.size(), relative.size(), relative) != 0)
        return Descriptor();
    Descriptor folder(::open(path.substr(0, path.size() - relative.size()).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    for (const std::filesystem::path& part : std::filesystem::path(relative).parent_path()) {
        if (!folder) break;
        folder.reset(::openat(folder.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    struct stat info {};
    if (!folder || ::fstat(folder.get(), &info) != 0 || !(FolderId{info.st_dev, info.st_ino, true} == entry.folder))
        return Descriptor();
    return folder;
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
    // A file the walk found is read, and replaced in place, only through the folder it was
    // found in: someone who may write in the tree cannot steer the run out of it by putting
    // a link where a folder or the file was after the walk went by.
    Descriptor folder;
    std::optional<ReadInFolder> readInFolder;
    std::optional<ReplaceInFolder> replaceInFolder;
    if (!entry.named && entry.kind != EntryKind::FolderUnreadable) {
        folder = OpenWalkedFolder(entry);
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
    if (entry.kind != EntryKind::FolderUnreadable) {
        // Told again from the content now: the file may have changed since it was listed.
        std::int64_t size = -1;
        entry.kind = folder ? ClassifyAt(folder.get(), BaseName(entry.path), false, &size)
                            : ClassifyFile(entry.path, entry.named, &size);
        if (size >= 0 && entry.size < 0) {
            const std::lock_guard guard(state.lock);
            state.totalBytes += std::uint64_t(size);
            state.overall.Expect(std::uint64_t(size));
            entry.size = size;
        }
    }
    report.entry = entry;
    if (entry.kind == EntryKind::FolderUnreadable) {
        report.result = FileResult::Failed;
        report.line = FailedLine(entry.path, std::string(messages::FolderUnreadable));
        state.Report(report);
        return;
    }
    if (!ModeTakes(request.mode, entry.kind)) {
        report.result = FileResult::Skipped;
        report.line = SkipLine(entry, request.mode);
        state.Report(report);
        return;
    }
    // A rekey run stopped part way and started again carries on: a file that the new
    // password opens and the current one does not was done before.
    if (request.mode == BatchMode::Rekey && entry.kind == EntryKind::Protected) {
        const std::optional<SecretText> oldBytes = PasswordBytes(request.password);
        const std::optional<SecretText> newBytes = PasswordBytes(request.newPassword);
        if (oldBytes && newBytes && OpensWith(entry.path, *newBytes) && !OpensWith(entry.path, *oldBytes)) {
            report.result = FileResult::Skipped;
            report.line = std::string(messages::SkippedBefore) + entry.path + std::string(messages::SkippedNewPasswordAfter);
            state.Report(report);
            return;
        }
    }

    {
        const std::lock_guard guard(state.lock);
        BatchRun::State::Working& w = state.working[worker];
        w.entry = &report.entry;
        w.share = 0;
        w.begun = ++state.begunCount;
    }
    {
        const std::lock_guard guard(state.reporting);
        if (state.callbacks.started) state.callbacks.started(report.entry);
    }
    const std::string destination = request.mode == BatchMode::Verify || request.mode == BatchMode::Rekey || request.inPlace
                                        ? entry.path
                                        : Join(request.outDir, entry.relative);
    report.destination = destination;
    BatchSurface surface(state, worker, report.entry, destination);
    CommandOutcome outcome = CommandOutcome::Cancelled;
    switch (request.mode) {
    case BatchMode::Encrypt: outcome = RunEncryptCommand(surface); break;
    case BatchMode::Decrypt: outcome = RunDecryptCommand(surface); break;
    case BatchMode::Verify: outcome = RunVerifyCommand(surface); break;
    case BatchMode::Rekey: outcome = RunRekeyCommand(surface); break;
    }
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

}  // namespace

BatchRun::BatchRun(BatchRequest request) : request_(std::move(request)) {}

BatchRun::~BatchRun() {
    Wipe(request_.password.data(), request_.password.size());
    Wipe(request_.newPassword.data(), request_.newPassword.size());
}

BatchSummary BatchRun::Run(const std::vector<std::string>& names, bool measureFirst, const BatchCallbacks& callbacks,
                           WorkProgress& progress) {
    state_ = std::make_unique<State>(request_, callbacks, progress, JobsFor(request_));
    current_.store(state_.get());
    const std::string skip = request_.inPlace ? std::string() : request_.outDir;
    if (measureFirst) {
        std::uint64_t bytes = 0;
        std::size_t files = 0;
        WalkNames(names, request_.recursive, false, [&](const BatchEntry& entry) {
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
        WalkNames(names, request_.recursive, false, [&](const BatchEntry& entry) {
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
    std::uint64_t earliest = 0;
    for (const State::Working& w : state->working) {
        if (!w.entry) continue;
        ++now.filesAtWork;
        if (earliest == 0 || w.begun < earliest) {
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
