// SPDX-License-Identifier: MIT
// Folders by descriptor (POSIX half): openat, fstatat and readdir on the folders' own
// descriptors.
#include "protect/folders.h"

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <glob.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {

static_assert(ByPath == AT_FDCWD);

const std::string_view PathSeparators = "/";

namespace {

NameKind KindOf(mode_t mode) {
    if (S_ISREG(mode)) return NameKind::Regular;
    if (S_ISDIR(mode)) return NameKind::Folder;
    if (S_ISLNK(mode)) return NameKind::Link;
    return NameKind::Other;
}

NameInfo InfoOfStat(const struct stat& info) {
    NameInfo told;
    told.kind = KindOf(info.st_mode);
    told.state = StateOf(info);
    told.permissions = info.st_mode & 07777;
    return told;
}

NameInfo Failed(int error) {
    NameInfo told;
    told.kind = error == ENOENT || error == ENOTDIR ? NameKind::Missing : NameKind::Unreadable;
    told.error = error;
    return told;
}

}  // namespace

NameInfo InfoOfName(int folder, const std::string& name, Links links) {
    struct stat info {};
    if (::fstatat(folder, name.c_str(), &info, links == Links::Followed ? 0 : AT_SYMLINK_NOFOLLOW) != 0)
        return Failed(errno);
    return InfoOfStat(info);
}

NameInfo InfoOfOpen(int fd) {
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Failed(errno);
    return InfoOfStat(info);
}

bool NameExists(const std::string& path) {
    struct stat info {};
    return StatPath(path, &info) == 0;
}

bool PatternMatches(const std::string& pattern) {
    // Only '*' and '?' are wild: '[' and '\' stand for themselves.
    std::string escaped;
    for (char c : pattern) {
        if (c == '[' || c == '\\') escaped += '\\';
        escaped += c;
    }
    glob_t matches{};
    const bool found = ::glob(escaped.c_str(), 0, nullptr, &matches) == 0 && matches.gl_pathc > 0;
    ::globfree(&matches);
    return found;
}

Descriptor OpenFolder(int folder, const std::string& name, Links links, FolderUse use) {
    const int flags = O_DIRECTORY | O_CLOEXEC | (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    int fd = ::openat(folder, name.c_str(), O_RDONLY | flags);
    // A folder that may be written but not read is opened for its path alone, as the
    // replacement opens one.
    if (fd < 0 && errno == EACCES && use == FolderUse::WriteIn) fd = ::openat(folder, name.c_str(), O_PATH | flags);
    return Descriptor(fd);
}

int MakeFolder(int folder, const std::string& name, unsigned permissions) {
    return ::mkdirat(folder, name.c_str(), mode_t(permissions & 07777)) == 0 ? 0 : errno;
}

Descriptor OpenFileForReading(int folder, const std::string& name, Links links) {
    // O_NONBLOCK: a FIFO put in the file's place meanwhile is not waited on.
    const int flags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (links == Links::NotFollowed ? O_NOFOLLOW : 0);
    return Descriptor(::openat(folder, name.c_str(), flags));
}

bool ListFolder(int folder, std::vector<FolderEntry>& entries) {
    // The listing reads through a descriptor of its own, which closedir closes.
    const int copy = ::dup(folder);
    DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
    if (!listing) {
        const int error = errno;
        if (copy >= 0) ::close(copy);
        errno = error;
        return false;
    }
    errno = 0;
    while (const dirent* found = ::readdir(listing)) {
        const std::string name = found->d_name;
        if (name == "." || name == "..") continue;
        NameKind kind = NameKind::Other;
        switch (found->d_type) {
        case DT_REG: kind = NameKind::Regular; break;
        case DT_DIR: kind = NameKind::Folder; break;
        case DT_LNK: kind = NameKind::Link; break;
        case DT_UNKNOWN: kind = InfoOfName(folder, name, Links::NotFollowed).kind; break;
        default: break;
        }
        entries.push_back({name, kind});
        errno = 0;
    }
    const int error = errno;
    ::closedir(listing);
    errno = error;
    return error == 0;
}

}  // namespace jiajiemi
