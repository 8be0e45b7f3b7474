// SPDX-License-Identifier: MIT
// What a name holds, told by its type and its first bytes, never by its name, and which
// kinds each mode takes.
#include "commands/batch_parts.h"

#include "protect/descriptor.h"
#include "protect/record.h"

#include <cerrno>
#include <cstdint>
#include <string>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {
namespace batch_parts {

Classified ClassifyFully(int folder, const std::string& name, bool followLinks) {
    Classified told;
    struct stat info {};
    const int statFlags = followLinks ? 0 : AT_SYMLINK_NOFOLLOW;
    if (::fstatat(folder, name.c_str(), &info, statFlags) != 0) {
        told.kind = errno == ENOENT || errno == ENOTDIR ? EntryKind::Missing : EntryKind::Unreadable;
        return told;
    }
    told.size = S_ISREG(info.st_mode) ? std::int64_t(info.st_size) : -1;
    told.kind = EntryKind::NotRegular;
    if (!S_ISREG(info.st_mode)) return told;
    told.kind = EntryKind::Temporary;
    if (IsLeftTemporary(BaseName(name))) return told;
    // O_NONBLOCK: a FIFO put in the file's place meanwhile is not waited on.
    const int openFlags = O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK | (followLinks ? 0 : O_NOFOLLOW);
    const Descriptor file(::openat(folder, name.c_str(), openFlags));
    told.kind = EntryKind::Unreadable;
    if (file.get() < 0) {
        if (errno == ENOENT) told.kind = EntryKind::Missing;
        return told;
    }
    if (::fstat(file.get(), &info) != 0) return told;
    told.kind = EntryKind::NotRegular;
    if (!S_ISREG(info.st_mode)) return told;
    told.size = std::int64_t(info.st_size);
    told.state = StateOf(info);
    told.mode = info.st_mode & 07777;
    std::uint8_t magic[4] = {};
    std::size_t got = 0;
    while (got < sizeof magic) {
        const ssize_t now = ::read(file.get(), magic + got, sizeof magic - got);
        if (now < 0 && errno == EINTR) continue;
        if (now < 0) {
            told.kind = EntryKind::Unreadable;
            return told;
        }
        if (now == 0) break;
        got += std::size_t(now);
    }
    const std::uint32_t found = std::uint32_t(magic[0]) | std::uint32_t(magic[1]) << 8 |
                                std::uint32_t(magic[2]) << 16 | std::uint32_t(magic[3]) << 24;
    told.kind = got == sizeof magic && found == std::uint32_t(ProtectedFileMagic) ? EntryKind::Protected : EntryKind::Plain;
    return told;
}

EntryKind ClassifyAt(int folder, const std::string& name, bool followLinks, std::int64_t* size) {
    const Classified told = ClassifyFully(folder, name, followLinks);
    if (size) *size = told.size;
    return told.kind;
}

}  // namespace batch_parts

using namespace batch_parts;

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

}  // namespace jiajiemi
