// SPDX-License-Identifier: MIT
// Finding the file a replacement takes the place of: its folder and name, links followed
// from descriptors, and what stands at the name now.
#include "protect/replace_file.h"
#include "protect/posix/replace_file_parts.h"

#include <cerrno>
#include <climits>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace jiajiemi {
namespace {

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

}  // namespace

namespace replace_parts {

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

Found Inspect(int folder, const std::string& name, Existing& existing) {
    // A file renamed over the name while it is looked at and opened (another run replacing
    // it, a program saving it) is looked at again: what the name holds then is what counts.
    constexpr int Looks = 3;
    for (int look = 1;; ++look) {
        struct stat named {};
        if (::fstatat(folder, name.c_str(), &named, AT_SYMLINK_NOFOLLOW) != 0)
            return errno == ENOENT ? Found::Nothing : Found::Refused;
        // Other names of a file with several links would keep the old content.
        if (!S_ISREG(named.st_mode) || named.st_nlink != 1) return Found::Refused;
        // O_NONBLOCK: something swapped in meanwhile, a FIFO say, must not block the open, and
        // what was opened must be what was looked at.
        existing.file.reset(::openat(folder, name.c_str(), O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
        if (!existing.file || ::fstat(existing.file.get(), &existing.info) != 0) return Found::Refused;
        // Renamed over after the open, the file opened has no name left.
        const bool same = existing.info.st_ino == named.st_ino && existing.info.st_dev == named.st_dev &&
                          existing.info.st_nlink != 0;
        if (!same && look < Looks) continue;
        if (!same || !S_ISREG(existing.info.st_mode) || existing.info.st_nlink != 1) return Found::Refused;
        return Found::Usable;
    }
}

}  // namespace replace_parts

ReplaceInFolder::ReplaceInFolder(int folder) : before_(std::exchange(givenFolder, folder)) {}
ReplaceInFolder::~ReplaceInFolder() { givenFolder = before_; }

}  // namespace jiajiemi
