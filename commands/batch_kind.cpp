// SPDX-License-Identifier: MIT
// What a name holds, told by its type and its first bytes, never by its name, and which
// kinds each mode takes.
#include "commands/batch_parts.h"

#include "protect/file_calls.h"
#include "protect/folders.h"
#include "protect/record.h"

#include <cerrno>
#include <cstdint>
#include <string>

namespace jiajiemi {
namespace batch_parts {

// Looks at the name first, then opens it and checks the opened file again, so the kind, size,
// state and mode come from the file actually read, not only from the earlier lookup of the name.
Classified ClassifyFully(int folder, const std::string& name, bool followLinks) {
    Classified told;
    const Links links = followLinks ? Links::Followed : Links::NotFollowed;
    const NameInfo named = InfoOfName(folder, name, links);
    if (named.kind == NameKind::Missing || named.kind == NameKind::Unreadable) {
        told.kind = named.kind == NameKind::Missing ? EntryKind::Missing : EntryKind::Unreadable;
        return told;
    }
    // Anything but a regular file gets size -1.
    told.size = named.kind == NameKind::Regular ? named.state.stamp.size : -1;
    told.kind = EntryKind::NotRegular;
    if (named.kind != NameKind::Regular) return told;
    told.kind = EntryKind::Temporary;
    // A leftover temporary is set aside by its base name before it is ever opened.
    if (IsLeftTemporary(BaseName(name))) return told;
    const Descriptor file = OpenFileForReading(folder, name, links);
    // Unreadable is the default for a failed open; ENOENT means the name vanished between the
    // lookup and the open, so it counts as Missing.
    told.kind = EntryKind::Unreadable;
    if (!file) {
        if (errno == ENOENT) told.kind = EntryKind::Missing;
        return told;
    }
    const NameInfo opened = InfoOfOpen(file.get());
    // The name may have changed since the lookup, so the opened file's own type decides.
    if (opened.kind == NameKind::Unreadable || opened.kind == NameKind::Missing) return told;
    told.kind = EntryKind::NotRegular;
    if (opened.kind != NameKind::Regular) return told;
    told.size = opened.state.stamp.size;
    told.state = opened.state;
    told.mode = opened.permissions;
    std::uint8_t magic[4] = {};
    const std::size_t got = ReadAt(file.get(), magic, sizeof magic, 0);
    // Fewer bytes than the file holds: the read failed.
    if (got < sizeof magic && told.size > std::int64_t(got)) {
        told.kind = EntryKind::Unreadable;
        return told;
    }
    // The four bytes are read little-endian: bytes 01 02 03 04 give 0x04030201.
    const std::uint32_t found = std::uint32_t(magic[0]) | std::uint32_t(magic[1]) << 8 |
                                std::uint32_t(magic[2]) << 16 | std::uint32_t(magic[3]) << 24;
    // A file shorter than four bytes that was read whole, such as an empty one, is Plain, never
    // Protected.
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
    // Every mode takes these, whatever the mode.
    case EntryKind::Unreadable:
    case EntryKind::Missing: return true;
    case EntryKind::NotRegular:
    case EntryKind::Temporary:
    case EntryKind::FolderUnreadable: return false;
    }
    // Reached only for a value outside the listed kinds.
    return false;
}

EntryKind ClassifyFile(const std::string& path, bool followLinks, std::int64_t* size) {
    return ClassifyAt(ByPath, path, followLinks, size);
}

}  // namespace jiajiemi
