// SPDX-License-Identifier: MIT
// Replacing a destination file whole through a temporary file and a rename, all of it
// through descriptors.
#include "protect/replace_file.h"

#include "protect/bytes.h"
#include "protect/descriptor.h"
#include "protect/flush_group.h"
#include "protect/keyed_file.h"
#include "protect/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jiajiemi {
namespace {

constexpr const char* AccessAcl = "system.posix_acl_access";
std::atomic<bool> namelessAllowed{true};

// The folder part and the last part of a path; no last part when it ends in "/".
std::pair<std::string, std::string> Split(const std::string& path) {
    const auto slash = path.rfind('/');
    if (slash == std::string::npos) return {".", path};
    return {slash == 0 ? "/" : path.substr(0, slash), path.substr(slash + 1)};
}

Descriptor OpenFolder(int at, const std::string& path) {
    int fd = ::openat(at, path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    // A folder that may be written and searched but not listed still takes a new file;
    // only its flush is then out of reach.
    if (fd < 0 && errno == EACCES) fd = ::openat(at, path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
    return Descriptor(fd);
}

// The folder given to this thread by ReplaceInFolder, or none.
thread_local int givenFolder = -1;
// The permission bits a new file may have on this thread (LimitNewFileMode).
thread_local mode_t modeLimit = 0777;

// The folder (open) and the name in it of the file that path really names: symbolic links
// in the last part are followed, dangling ones too, each from the folder's descriptor. In a
// folder given to the thread, the name is the path's last part there, never followed.
bool Locate(const std::string& path, Descriptor& folder, std::string& name) {
    auto [folderPath, last] = Split(path);
    name = std::move(last);
    if (givenFolder >= 0) {
        folder = Descriptor(::fcntl(givenFolder, F_DUPFD_CLOEXEC, 0));
        return folder && !name.empty();
    }
    folder = OpenFolder(AT_FDCWD, folderPath);
    if (!folder || name.empty()) return false;
    for (int depth = 0; depth < 40; ++depth) {
        std::string target(PATH_MAX, '\0');
        const ssize_t length = ::readlinkat(folder.get(), name.c_str(), target.data(), target.size());
        if (length < 0) return errno == EINVAL || errno == ENOENT;  // no link, or nothing there yet
        if (std::size_t(length) >= target.size()) return false;
        target.resize(std::size_t(length));
        auto [targetFolder, targetName] = Split(target);
        Descriptor next = OpenFolder(target.front() == '/' ? AT_FDCWD : folder.get(), targetFolder);
        if (!next || targetName.empty()) return false;
        folder = std::move(next);
        name = std::move(targetName);
    }
    return false;
}

enum class Found { Nothing, Usable, Refused };

struct Existing {
    Descriptor file;  // open for writing: the kernel's own answer to "may this user write it"
    struct stat info {};
};

// What is at name in folder, its links not followed: nothing; a regular file with one
// link that this user may write (then opened, for its attributes); or something else.
Found Inspect(int folder, const std::string& name, Existing& existing) {
    struct stat named {};
    if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0) return errno == ENOENT ? Found::Nothing : Found::Refused;
    // Other names of a file with several links would keep the old content.
    if (!S_ISREG(named.st_mode) || named.st_nlink != 1) return Found::Refused;
    // O_NONBLOCK: something swapped in meanwhile, a FIFO say, must not block the open, and
    // what was opened must be what was looked at.
    existing.file.reset(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!existing.file || ::fstat(existing.file.get(), &existing.info) != 0) return Found::Refused;
    if (!S_ISREG(existing.info.st_mode) || existing.info.st_nlink != 1 || existing.info.st_ino != named.st_ino ||
        existing.info.st_dev != named.st_dev)
        return Found::Refused;
    return Found::Usable;
}

std::string RandomSuffix() {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
    std::uint8_t bytes[6] = {};
    if (!FillRandom(bytes)) {
        // Never short once the system has started; an O_EXCL retry covers the rest.
        static std::atomic<unsigned> counter{0};
        for (std::uint8_t& byte : bytes) byte = static_cast<std::uint8_t>(++counter * 37u + unsigned(::getpid()));
    }
    std::string suffix;
    for (const std::uint8_t byte : bytes) suffix += Letters[byte % (sizeof Letters - 1)];
    return suffix;
}

// ".NAME.jiajiemi-XXXXXX", with as much of NAME as fits in a name: a long one is cut, at
// the start of a UTF-8 character, so that the temporary name is no longer than the longest
// name the folder takes.
std::string TemporaryName(const std::string& name) {
    const std::size_t room = NAME_MAX - 1 - TemporaryFileMarker.size() - 6;
    std::size_t keep = std::min(name.size(), room);
    while (keep > 0 && keep < name.size() && (static_cast<unsigned char>(name[keep]) & 0xc0) == 0x80) --keep;
    std::string temporary(1, '.');
    temporary.append(name, 0, keep);
    temporary.append(TemporaryFileMarker);
    temporary.append(RandomSuffix());
    return temporary;
}

std::string DescriptorPath(int fd) { return "/proc/self/fd/" + std::to_string(fd); }

// A file with no name in folder (O_TMPFILE), open for reading and writing by its owner
// alone: a process killed while writing it leaves nothing, and nobody else can open it.
// It is given a name through /proc/self/fd (a link from the bare descriptor needs a
// privilege), so without /proc, as on a file system without nameless files, there is none.
Descriptor CreateNameless(int folder) {
    Descriptor file(::openat(folder, ".", O_TMPFILE | O_RDWR | O_CLOEXEC, 0600));
    struct stat opened {}, throughProc {};
    if (!file || ::fstat(file.get(), &opened) != 0 || ::stat(DescriptorPath(file.get()).c_str(), &throughProc) != 0 ||
        opened.st_ino != throughProc.st_ino || opened.st_dev != throughProc.st_dev)
        return Descriptor();
    return file;
}

// Creates a named temporary file for name in folder, readable and writable by its owner
// alone from the first moment, and enters it in the table of those a signal removes.
Descriptor CreateNamed(int folder, const std::string& name, std::string& temporaryName, ino_t& inode, int& ticket) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        const NamingStep step;
        if (!step.began()) break;
        temporaryName = TemporaryName(name);
        Descriptor file(::openat(folder, temporaryName.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600));
        if (!file) {
            if (errno == EEXIST) continue;
            break;
        }
        struct stat info {};
        if (::fstat(file.get(), &info) == 0) {
            inode = info.st_ino;
            ticket = RememberTemporaryFile(folder, temporaryName.c_str(), inode);
            return file;
        }
        ::unlinkat(folder, temporaryName.c_str(), 0);
        break;
    }
    temporaryName.clear();
    return Descriptor();
}

// The umask, as /proc tells it without changing it (umask(2) alone would change it, for
// every thread, for a moment).
mode_t CurrentUmask() {
    if (const int fd = ::open("/proc/self/status", O_RDONLY | O_CLOEXEC); fd >= 0) {
        char text[4096];
        const ssize_t length = ::read(fd, text, sizeof text - 1);
        ::close(fd);
        if (length > 0) {
            text[length] = '\0';
            if (const char* line = std::strstr(text, "\nUmask:")) return mode_t(std::strtoul(line + 7, nullptr, 8)) & 0777;
        }
    }
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// The mode that a new file created 0666 in folder gets. A nameless file created so asks
// the kernel itself, the umask and the folder's default ACL applied as for any file (no
// one can open it, and it is gone with its descriptor). Where there are no nameless files
// it is worked out the way the kernel does it: a default ACL's owner, mask (else group)
// and other entries in place of the umask.
mode_t NewFileMode(int folder) {
    if (const int probe = ::openat(folder, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666); probe >= 0) {
        struct stat info {};
        const bool known = ::fstat(probe, &info) == 0;
        ::close(probe);
        if (known) return info.st_mode & 07777;
    }
    std::uint8_t acl[4096];
    ssize_t length = ::fgetxattr(folder, "system.posix_acl_default", acl, sizeof acl);
    if (length < 0 && errno == EBADF)  // a folder open only for its path
        length = ::getxattr(DescriptorPath(folder).c_str(), "system.posix_acl_default", acl, sizeof acl);
    if (length >= 4) {
        // A version word, then entries of tag (2 bytes), permissions (2) and id (4), little-endian.
        int owner = -1, group = -1, mask = -1, other = -1;
        for (ssize_t at = 4; at + 8 <= length; at += 8) {
            const unsigned tag = acl[at] | unsigned(acl[at + 1]) << 8;
            const int permissions = acl[at + 2] & 7;
            if (tag == 0x01) owner = permissions;
            if (tag == 0x04) group = permissions;
            if (tag == 0x10) mask = permissions;
            if (tag == 0x20) other = permissions;
        }
        if (owner >= 0 && group >= 0 && other >= 0)
            return mode_t(0666 & (owner << 6 | (mask >= 0 ? mask : group) << 3 | other));
    }
    return 0666 & ~CurrentUmask();
}

// Gives the temporary file the old file's owner and group as far as this user may set
// them: the group alone where the owner cannot be set, and a group the user is not in
// stays the user's. False when the owner is not the old file's: replacing another user's
// file would quietly make it ours.
bool KeepOwner(int file, const struct stat& old) {
    struct stat now {};
    if (::fstat(file, &now) != 0) return false;
    if ((now.st_uid != old.st_uid || now.st_gid != old.st_gid) && ::fchown(file, old.st_uid, old.st_gid) != 0 &&
        ::fchown(file, uid_t(-1), old.st_gid) != 0) {
        // neither could be set: the owner check below decides
    }
    return ::fstat(file, &now) == 0 && now.st_uid == old.st_uid;
}

// Copies the access ACL and the user.* attributes. Security labels, capabilities and the
// like belong to the new file as it was created. A file without an ACL stays without one:
// the entries that the temporary file took from the folder's default ACL are removed, or
// a replaced file would let in users who could not read it before.
bool CopyAttributes(int from, int to) {
    bool aclCopied = false;
    ssize_t size = ::flistxattr(from, nullptr, 0);
    if (size < 0 && errno != ENOTSUP) return false;
    std::string names(std::size_t(std::max<ssize_t>(size, 0)), '\0');
    if (size > 0) {
        size = ::flistxattr(from, names.data(), names.size());
        if (size < 0) return false;
        names.resize(std::size_t(size));
    }
    std::vector<char> value;
    for (std::size_t at = 0; at < names.size();) {
        const std::string attribute = names.c_str() + at;
        at += attribute.size() + 1;
        if (attribute != AccessAcl && attribute.rfind("user.", 0) != 0) continue;
        ssize_t length = ::fgetxattr(from, attribute.c_str(), nullptr, 0);
        if (length < 0) {
            if (errno == ENODATA) continue;  // removed meanwhile
            return false;
        }
        value.resize(std::size_t(length));
        length = ::fgetxattr(from, attribute.c_str(), value.data(), value.size());
        if (length < 0 || ::fsetxattr(to, attribute.c_str(), value.data(), std::size_t(length), 0) != 0) return false;
        aclCopied = aclCopied || attribute == AccessAcl;
    }
    return aclCopied || ::fremovexattr(to, AccessAcl) == 0 || errno == ENODATA || errno == ENOTSUP;
}

// Flushes a file or folder on its own, or with those of others in the progress's group.
bool Flush(int fd, const WorkProgress& progress) {
    if (FlushGroup* group = progress.flushGroup()) return group->Flush(fd);
    return ::fsync(fd) == 0;
}

}  // namespace

void AllowNamelessTemporaryFiles(bool allowed) { namelessAllowed.store(allowed); }

ReplaceInFolder::ReplaceInFolder(int folder) : before_(std::exchange(givenFolder, folder)) {}
ReplaceInFolder::~ReplaceInFolder() { givenFolder = before_; }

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

int PendingReplacement::OpenTemporary(int flags) const {
    if (temporary_ < 0) return -1;
    if (flags == 0) return ::fcntl(temporary_, F_DUPFD_CLOEXEC, 0);
    // Opened again through the descriptor, not by any name in the folder; the same file or none.
    Descriptor file(::open(DescriptorPath(temporary_).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | flags));
    struct stat opened {}, temporary {};
    if (!file || ::fstat(file.get(), &opened) != 0 || ::fstat(temporary_, &temporary) != 0 ||
        opened.st_ino != temporary.st_ino || opened.st_dev != temporary.st_dev)
        return -1;
    return file.release();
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
    // The flush may have taken long, waiting for the disk with the files of a whole run: the
    // file read may have been saved over meanwhile, and that save must not be undone.
    if (replaceOnly_ && (::fstatat(folder_, name_.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0 ||
                         StateOf(named) != *replaceOnly_)) {
        sourceChanged_ = true;
        return WriteOutcome::WriteFailed;
    }
    if (!Rename()) return errno == EEXIST ? WriteOutcome::OpenFailed : WriteOutcome::WriteFailed;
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
    if (keepTimes_ && existingFile >= 0) {
        const struct timespec times[2] = {existing.st_atim, existing.st_mtim};
        if (::futimens(temporary_, times) != 0) return WriteOutcome::WriteFailed;
    }
    // The file is flushed before it takes the destination's name, so that a crash never
    // leaves the name on a file whose content did not reach the disk.
    if (!Flush(temporary_, progress)) return WriteOutcome::WriteFailed;
    return WriteOutcome::Written;
}

// Copies the nameless temporary file into a new named one, private to its owner like the
// first, which then stands in its place; the nameless one goes with its descriptor.
bool PendingReplacement::NameByCopy() {
    std::string temporaryName;
    ino_t inode = 0;
    int ticket = -1;
    Descriptor named = CreateNamed(folder_, name_, temporaryName, inode, ticket);
    if (!named) return false;
    temporaryName_ = std::move(temporaryName);
    temporaryInode_ = inode;
    ticket_ = ticket;
    // From here on Discard removes the named file whatever happens.
    bool copied = false;
    try {
        std::vector<std::uint8_t> buffer(std::size_t(1) << 20);
        off_t at = 0;
        for (;;) {
            const ssize_t got = ::pread(temporary_, buffer.data(), buffer.size(), at);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) {
                copied = got == 0;
                break;
            }
            for (ssize_t put = 0; put < got;) {
                const ssize_t wrote = ::pwrite(named.get(), buffer.data() + put, std::size_t(got - put), at + put);
                if (wrote < 0 && errno == EINTR) continue;
                if (wrote <= 0) return false;
                put += wrote;
            }
            at += got;
        }
    } catch (const std::bad_alloc&) {
        return false;
    }
    if (!copied) return false;
    ::close(std::exchange(temporary_, named.release()));
    nameless_ = false;
    return true;
}

bool PendingReplacement::LinkTemporaryName() {
    const std::string from = DescriptorPath(temporary_);
    for (int attempt = 0; attempt < 100; ++attempt) {
        const NamingStep step;
        if (!step.began()) return false;
        const std::string name = TemporaryName(name_);
        if (::linkat(AT_FDCWD, from.c_str(), folder_, name.c_str(), AT_SYMLINK_FOLLOW) != 0) {
            if (errno == EEXIST) continue;
            return false;
        }
        temporaryName_ = name;
        ticket_ = RememberTemporaryFile(folder_, temporaryName_.c_str(), temporaryInode_);
        return true;
    }
    return false;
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
