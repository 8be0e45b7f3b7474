// SPDX-License-Identifier: MIT
// Folders by descriptor: a folder opened by its path or by its name in an open folder
// without following a link, its names listed, and what a name holds told without following
// a link at it. A batch's walk and its out folders go through these, so that nothing of a
// walk is looked up by a path twice. Each system's half is posix/folders.cpp or
// windows/folders.cpp; on Windows a "link" is any reparse point (a junction too).
#pragma once

#include "protect/descriptor.h"
#include "protect/plain_file.h"

#include <string>
#include <string_view>
#include <vector>

namespace jiajiemi {

// The folder argument that says: the name is a path, looked up from the working folder.
inline constexpr int ByPath = -100;

// The characters that part a path's parts: '/', and on Windows '\' too.
extern const std::string_view PathSeparators;

enum class NameKind {
    Missing,     // nothing has the name (nor a folder on the way to it)
    Unreadable,  // what it holds cannot be asked (NameInfo::error says why)
    Regular,
    Folder,
    Link,        // a symbolic link, or a reparse point: never followed by a walk
    Other,       // a FIFO, a device, a socket
};

enum class Links { Followed, NotFollowed };

struct NameInfo {
    NameKind kind = NameKind::Missing;
    FileState state;             // which file, and (for a regular file) its size and time
    unsigned permissions = 0;    // the mode's permission bits (07777); 0777 on Windows,
                                 // whose files have access lists instead
    int error = 0;               // Unreadable: the errno that says why
};

// Whether the name was found: something has it, and what it holds could be told.
inline bool Found(const NameInfo& info) { return info.kind != NameKind::Missing && info.kind != NameKind::Unreadable; }

// What name in folder (ByPath: name is a path) holds; a link at it followed when asked.
NameInfo InfoOfName(int folder, const std::string& name, Links links);
// What the file open at fd is.
NameInfo InfoOfOpen(int fd);
// Whether something has the name path, a link at its end not followed; under a ReadInFolder,
// its last part in that folder.
bool NameExists(const std::string& path);
// Whether a path matches pattern, whose '*' and '?' stand for any characters or one.
bool PatternMatches(const std::string& pattern);

// What a folder is opened for: listing its names, or only reaching and writing in it (which
// a folder that may be written but not read allows too).
enum class FolderUse { List, WriteIn };

// Opens the folder name in folder (ByPath: name is a path); with Links::NotFollowed a link
// at the name is refused. None, with errno saying why, when it cannot be opened or is no
// folder.
Descriptor OpenFolder(int folder, const std::string& name, Links links, FolderUse use = FolderUse::List);
// Makes the folder name in folder (ByPath: a path) with the permissions given (POSIX; on
// Windows the folder inherits its parent's access list). 0, or the errno (EEXIST when
// something has the name already).
int MakeFolder(int folder, const std::string& name, unsigned permissions);

// Opens the regular file name in folder (ByPath: a path) for reading, never waiting on a
// FIFO; with Links::NotFollowed a link at the name is refused. None, with errno saying why,
// when it cannot be opened; the caller checks that it is a regular file (InfoOfOpen).
Descriptor OpenFileForReading(int folder, const std::string& name, Links links);

struct FolderEntry {
    std::string name;
    NameKind kind = NameKind::Other;  // as the listing tells it, a link not followed
};
// The names in the open folder (without "." and ".."), in the order the system gives them.
// False, with errno saying why, when it cannot be listed.
bool ListFolder(int folder, std::vector<FolderEntry>& entries);

}  // namespace jiajiemi
