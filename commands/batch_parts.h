// SPDX-License-Identifier: MIT
// What the batch's own files share: a file's kind told with which file it was, the walk
// that skips given folders, the path pieces and the skip and failure lines; no file
// outside them includes this.
#pragma once

#include "commands/batch.h"
#include "protect/folders.h"
#include "protect/plain_file.h"
#include "protect/replace_file.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi::batch_parts {

// Paths between UTF-8 texts and std::filesystem, which takes a std::string for the
// system's narrow code page on Windows (the bytes unchanged on POSIX).
inline std::filesystem::path FileSystemPath(std::string_view utf8) {
    return std::filesystem::path(std::u8string(utf8.begin(), utf8.end()));
}
inline std::string Utf8Path(const std::filesystem::path& path, bool generic = false) {
    const std::u8string text = generic ? path.generic_u8string() : path.u8string();
    return std::string(text.begin(), text.end());
}

// The last part of a path, slashes at its end dropped.
inline std::string BaseName(const std::string& path) {
    std::string trimmed = path;
    while (trimmed.size() > 1 && PathSeparators.find(trimmed.back()) != std::string_view::npos) trimmed.pop_back();
    const std::size_t slash = trimmed.find_last_of(PathSeparators);
    return slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
}

// name under folder.
inline std::string Join(const std::string& folder, const std::string& name) {
    if (folder.empty()) return name;
    return PathSeparators.find(folder.back()) != std::string_view::npos ? folder + name : folder + "/" + name;
}

// A temporary file that a replacement stopped by a kill left behind: ".NAME.jiajiemi-XXXXXX".
inline bool IsLeftTemporary(const std::string& name) {
    return name.size() > 1 && name[0] == '.' && name.find(TemporaryFileMarker) != std::string::npos;
}

// batch_kind.cpp

// A file's kind as it was told, and which file it was then: a command that then takes the
// file checks that it reads that very file, as it was.
struct Classified {
    EntryKind kind = EntryKind::Missing;
    std::int64_t size = -1;
    std::optional<FileState> state;  // of the regular file opened, when one was
    unsigned mode = 0;               // its permission bits then
};

// The kind of name in the folder (ByPath for a path), by its type and its first bytes.
// A file that begins with the magic is protected however short it is: cut short, it is a
// damaged protected file, which decrypt and verify must report rather than skip.
Classified ClassifyFully(int folder, const std::string& name, bool followLinks);
// Its kind alone, and its size when size is given.
EntryKind ClassifyAt(int folder, const std::string& name, bool followLinks, std::int64_t* size);

// batch_walk.cpp

// The folder at path by device and inode; unset when it is no folder.
FolderId FolderOf(const std::string& path);
// WalkNames, never entering the folders of skip.
void WalkSkipping(const std::vector<std::string>& names, bool recursive, bool classify,
                  const std::function<bool(const BatchEntry&)>& visit, std::vector<FolderId> skip);

// batch_text.cpp

// The line of an entry skipped because the mode does not take its kind.
std::string SkipLine(const BatchEntry& entry, BatchMode mode);
// The line of a failed file: its path, then the message.
std::string FailedLine(const std::string& path, const std::string& message);

}  // namespace jiajiemi::batch_parts
