// SPDX-License-Identifier: MIT
// The replacement's temporary file: made nameless (O_TMPFILE) or named, opened again
// through /proc, linked to a name, or copied into a named one where it cannot be.
#include "protect/replace_file.h"
#include "protect/posix/replace_file_parts.h"

#include "protect/bytes.h"
#include "protect/posix/temporary_table.h"
#include "protect/temporary_files.h"

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <fcntl.h>
#include <new>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace jiajiemi {
namespace {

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

}  // namespace

namespace replace_parts {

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

}  // namespace replace_parts

using namespace replace_parts;

int PendingReplacement::OpenTemporary(bool aroundCache) const {
    if (temporary_ < 0) return -1;
    if (!aroundCache) return ::fcntl(temporary_, F_DUPFD_CLOEXEC, 0);
    // Opened again through the descriptor, not by any name in the folder; the same file or none.
    Descriptor file(::open(DescriptorPath(temporary_).c_str(), O_RDWR | O_CLOEXEC | O_NOCTTY | O_DIRECT));
    struct stat opened {}, temporary {};
    if (!file || ::fstat(file.get(), &opened) != 0 || ::fstat(temporary_, &temporary) != 0 ||
        opened.st_ino != temporary.st_ino || opened.st_dev != temporary.st_dev)
        return -1;
    return file.release();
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

}  // namespace jiajiemi
