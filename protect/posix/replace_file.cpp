// SPDX-License-Identifier: MIT
// Replacing a destination file whole, in steps: the destination checked, the temporary file
// got ready and flushed, renamed into its place, and the folder flushed.
#include "protect/replace_file.h"
#include "protect/posix/replace_file_parts.h"

#include "protect/descriptor.h"
#include "protect/flush_group.h"
#include "protect/keyed_file.h"
#include "protect/posix/temporary_table.h"
#include "protect/temporary_files.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace jiajiemi {

using namespace replace_parts;

namespace {

std::atomic<bool> namelessAllowed{true};

// Waits for the lock of the file to be replaced in place, so that runs of this tool that
// read the same file take turns from their last check of its name to their rename: the
// first replaces it, the next finds the name holding another file and leaves it. A lock
// that some other program holds for long is waited for a moment only, and a file system
// without locks has no turns to take. Whether the lock was taken.
bool TakeTurn(int oldFile) {
    constexpr int Tries = 200;  // 10 ms apart: about two seconds
    for (int tries = 0; tries < Tries; ++tries) {
        if (::flock(oldFile, LOCK_EX | LOCK_NB) == 0) return true;
        if (errno != EWOULDBLOCK && errno != EINTR) return false;
        ::usleep(10000);
    }
    return false;
}
// The permission bits a new file may have on this thread (LimitNewFileMode).
thread_local mode_t modeLimit = 0777;

// Flushes a file or folder on its own, or with those of others in the progress's group.
bool Flush(int fd, const WorkProgress& progress) {
    if (FlushGroup* group = progress.flushGroup()) return group->Flush(fd);
    return ::fsync(fd) == 0;
}

}  // namespace

void AllowNamelessTemporaryFiles(bool allowed) { namelessAllowed.store(allowed); }

LimitNewFileMode::LimitNewFileMode(mode_t limit) : before_(std::exchange(modeLimit, mode_t(modeLimit & limit & 0777))) {}
LimitNewFileMode::~LimitNewFileMode() { modeLimit = before_; }

PendingReplacement::PendingReplacement(const std::string& destination, std::string_view password,
                                       std::int32_t plainPrefix, Replacing replacing)
    : replacing_(replacing), modeLimit_(modeLimit) {
    if (destination.empty()) return;
    // The file object first: without memory for it nothing is taken that a constructor
    // that throws would leave behind, and the destination counts as one that cannot be written.
    std::unique_ptr<PlainFile> file;
    try {
        file = MakeFile(password, plainPrefix);
    } catch (const std::bad_alloc&) {
        return;
    }
    Descriptor folder;
    std::string name;
    if (!Locate(destination, folder, name)) return;
    Existing existing;
    const Found found = Inspect(folder.get(), name, existing);
    if (found == Found::Refused || (found == Found::Usable && replacing == Replacing::Forbidden)) return;

    Descriptor temporary;
    if (namelessAllowed.load()) temporary = CreateNameless(folder.get());
    nameless_ = bool(temporary);
    if (nameless_) {
        struct stat info {};
        if (::fstat(temporary.get(), &info) != 0) return;
        temporaryInode_ = info.st_ino;
    } else {
        temporary = CreateNamed(folder.get(), name, temporaryName_, temporaryInode_, ticket_);
    }
    folder_ = folder.release();
    name_ = std::move(name);
    if (!temporary) return;

    // An owner that cannot be kept is found out before anything is written.
    if (found == Found::Usable && !KeepOwner(temporary.get(), existing.info)) return;
    const int copy = ::fcntl(temporary.get(), F_DUPFD_CLOEXEC, 0);
    if (copy < 0) return;
    file->adopt(copy, nameless_ ? name_ : temporaryName_);
    file->writeBackAsWritten();
    temporary_ = temporary.release();
    file_ = std::move(file);
}

PendingReplacement::~PendingReplacement() {
    Discard();
    if (folder_ >= 0) ::close(folder_);
}

void PendingReplacement::Discard() {
    file_.reset();
    if (temporary_ >= 0) ::close(std::exchange(temporary_, -1));
    if (!temporaryName_.empty()) {
        // Only our own file: the name may hold someone else's by now.
        struct stat named {};
        if (::fstatat(folder_, temporaryName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == temporaryInode_)
            ::unlinkat(folder_, temporaryName_.c_str(), 0);
    }
    temporaryName_.clear();
    ForgetTemporaryFile(std::exchange(ticket_, -1));
}

WriteOutcome PendingReplacement::Finish(bool written, const WorkProgress& progress,
                                        const std::function<bool(int)>& checkWritten) {
    if (!file_) return WriteOutcome::OpenFailed;
    const WriteOutcome outcome = written ? PutInPlace(progress, checkWritten) : WriteOutcome::WriteFailed;
    Discard();
    return outcome;
}

WriteOutcome PendingReplacement::PutInPlace(const WorkProgress& progress,
                                            const std::function<bool(int)>& checkWritten) {
    try {
        file_->close();
    } catch (const FileError&) {
        return WriteOutcome::WriteFailed;
    }
    // Its buffers are not kept while the file waits for the disk with others of a run.
    file_.reset();
    // What the destination is now decides, not what it was at the start: with replacing
    // allowed, one that came to be meanwhile is replaced as one that was there from the start.
    Existing existing;
    const Found found = Inspect(folder_, name_, existing);
    if (found == Found::Refused || (found == Found::Usable && replacing_ == Replacing::Forbidden))
        return WriteOutcome::OpenFailed;
    if (replaceOnly_ && (found != Found::Usable || StateOf(existing.info) != *replaceOnly_)) {
        sourceChanged_ = true;
        return WriteOutcome::WriteFailed;
    }
    // A new file's mode is asked of the folder only now, when it is known that there is no
    // old file to take it from (a file replaced in place costs no probe).
    const mode_t mode = found == Found::Usable ? existing.info.st_mode & 07777 : NewFileMode(folder_);
    const int oldFile = found == Found::Usable ? existing.file.get() : -1;
    if (const WriteOutcome ready = GetReady(oldFile, existing.info, mode, progress, checkWritten);
        ready != WriteOutcome::Written)
        return ready;

    // The last moment a cancel can still leave everything as it was.
    progress.ThrowIfCancelled();
    if (nameless_) {
        if (replacing_ == Replacing::Forbidden) {
            // A link to the destination's name fails when the name is taken: nothing to rename.
            if (::linkat(AT_FDCWD, DescriptorPath(temporary_).c_str(), folder_, name_.c_str(), AT_SYMLINK_FOLLOW) == 0)
                return FlushFolder(progress);
            if (errno == EEXIST) return WriteOutcome::OpenFailed;
        } else if (LinkTemporaryName()) {
            nameless_ = false;
        }
    }
    if (nameless_) {
        // The finished file cannot be given a name (no /proc to link it from, a link refused):
        // its content goes into a named temporary file instead, which is got ready as this
        // one was and takes the destination's place the way named ones do.
        if (!NameByCopy()) return WriteOutcome::WriteFailed;
        if (const WriteOutcome ready = GetReady(oldFile, existing.info, mode, progress, checkWritten);
            ready != WriteOutcome::Written)
            return ready;
        progress.ThrowIfCancelled();
    }
    // Someone who may write in the folder may have put something else under the temporary
    // name; it is theirs, and it must not become the destination.
    struct stat named {};
    if (::fstatat(folder_, temporaryName_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_ino != temporaryInode_)
        return WriteOutcome::WriteFailed;
    // Two runs that read the same file may both get here: the last check and the rename are
    // one turn, taken under the old file's lock.
    const bool turnTaken = replaceOnly_ && oldFile >= 0 && TakeTurn(oldFile);
    // The flush may have taken long, waiting for the disk with the files of a whole run: the
    // file read may have been saved over meanwhile, and that save must not be undone.
    if (replaceOnly_ && (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                         StateOf(named) != *replaceOnly_)) {
        sourceChanged_ = true;
        return WriteOutcome::WriteFailed;
    }
    const bool renamed = Rename();
    const int renameError = errno;
    if (turnTaken) ::flock(oldFile, LOCK_UN);
    if (!renamed) return renameError == EEXIST ? WriteOutcome::OpenFailed : WriteOutcome::WriteFailed;
    return FlushFolder(progress);
}

// Gives the finished temporary file what the destination was (owner, ACL and attributes of
// the existing file, when there is one to replace: open as existingFile) and mode, reads it back when asked, and flushes it.
WriteOutcome PendingReplacement::GetReady(int existingFile, const struct stat& existing, mode_t mode,
                                          const WorkProgress& progress, const std::function<bool(int)>& checkWritten) {
    if (existingFile >= 0) {
        if (!KeepOwner(temporary_, existing)) return WriteOutcome::OpenFailed;
        if (!CopyAttributes(existingFile, temporary_)) return WriteOutcome::WriteFailed;
        // A group that could not be kept (the user is not in it) must not inherit the old
        // group's access: its members are other people.
        struct stat now {};
        if (::fstat(temporary_, &now) != 0) return WriteOutcome::WriteFailed;
        if (now.st_gid != existing.st_gid) mode &= ~mode_t(S_IRWXG | S_ISGID);
    }
    // Never more open than the limit of the thread that began the replacement; nor
    // set-user-ID or set-group-ID then, which the source's owner never gave the copy.
    if (modeLimit_ != 0777) mode &= modeLimit_;
    // The mode comes after the owner, which would clear set-user-ID and set-group-ID bits.
    // A new file was created 0600, which leaves named users of a default ACL a mask of
    // nothing; the mode that a plain create would have given gives the mask back.
    if (::fchmod(temporary_, mode) != 0) return WriteOutcome::WriteFailed;
    if (checkWritten) {
        Descriptor reading(::fcntl(temporary_, F_DUPFD_CLOEXEC, 0));
        if (!reading || !checkWritten(reading.get())) return WriteOutcome::WriteFailed;
    }
    // The times go last: reading the file back may have moved its access time.
    if (keepTimes_ && existingFile >= 0 && !replace_parts::KeepTimes(temporary_, existing)) return WriteOutcome::WriteFailed;
    // The file is flushed before it takes the destination's name, so that a crash never
    // leaves the name on a file whose content did not reach the disk.
    if (!Flush(temporary_, progress)) return WriteOutcome::WriteFailed;
    return WriteOutcome::Written;
}

// The new name is on disk only with its folder. A folder that may be written but not read
// is open only for its path, and cannot be flushed by itself: the whole file system it is
// on is, from the file's descriptor, whose fsync then has the disk flush its cache after
// the metadata that syncfs writes last.
WriteOutcome PendingReplacement::FlushFolder(const WorkProgress& progress) {
    if (Flush(folder_, progress)) return WriteOutcome::Written;
    if ((errno == EBADF || errno == EINVAL) && ::syncfs(temporary_) == 0 && ::fsync(temporary_) == 0)
        return WriteOutcome::Written;
    return WriteOutcome::FolderNotFlushed;
}

// The temporary name becomes the destination's, and leaves the table in the same step.
bool PendingReplacement::Rename() {
    const NamingStep step;
    if (!step.began()) return false;
    const char* from = temporaryName_.c_str();
    const char* to = name_.c_str();
    bool renamed = false;
    if (replacing_ == Replacing::Allowed) {
        renamed = ::renameat(folder_, from, folder_, to) == 0;
    } else if (::renameat2(folder_, from, folder_, to, RENAME_NOREPLACE) == 0) {
        renamed = true;
    } else if (errno == EINVAL || errno == ENOSYS) {
        // A file system that cannot rename without replacing: a new link fails as well when
        // the name is taken, and the temporary name goes afterwards.
        if (::linkat(folder_, from, folder_, to, 0) == 0) {
            ::unlinkat(folder_, from, 0);
            renamed = true;
        } else if (errno != EEXIST) {
            renamed = RenameOverPlaceholder();
        }
    }
    if (renamed) {
        temporaryName_.clear();
        ForgetTemporaryFile(std::exchange(ticket_, -1));
    }
    return renamed;
}

// Neither a rename that does not replace nor a second link (some FUSE file systems): the
// destination's name is taken first by an empty file of ours, created O_EXCL so that it
// fails when the name is someone else's, and the temporary file is renamed over it. A
// writer who comes meanwhile finds the name taken, as they would find the finished file.
// The placeholder is ours alone until the rename replaces it: if the name holds another
// file by then (someone removed ours from a folder they may write), it is left to them.
bool PendingReplacement::RenameOverPlaceholder() {
    const char* to = name_.c_str();
    Descriptor placeholder(::openat(folder_, to, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
    struct stat ours {};
    if (!placeholder || ::fstat(placeholder.get(), &ours) != 0) return false;
    const int ticket = RememberTemporaryFile(folder_, to, ours.st_ino);
    struct stat named {};
    bool renamed = false;
    if (::fstatat(folder_, to, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == ours.st_ino) {
        renamed = ::renameat(folder_, temporaryName_.c_str(), folder_, to) == 0;
        if (!renamed && ::fstatat(folder_, to, &named, AT_SYMLINK_NOFOLLOW) == 0 && named.st_ino == ours.st_ino)
            ::unlinkat(folder_, to, 0);
    }
    ForgetTemporaryFile(ticket);
    if (!renamed) errno = EIO;
    return renamed;
}

WriteOutcome ReplaceFile(const std::string& destination, std::string_view password, std::int32_t plainPrefix,
                         const std::function<bool(PlainFile&)>& write, Replacing replacing,
                         const WorkProgress& progress) {
    PendingReplacement replacement(destination, password, plainPrefix, replacing);
    if (!replacement.file()) return WriteOutcome::OpenFailed;
    return replacement.Finish(write(*replacement.file()), progress);
}

}  // namespace jiajiemi
