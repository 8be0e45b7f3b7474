// SPDX-License-Identifier: MIT
// What the replacement's own files share: the destination found, the temporary file made,
// what is kept of the old file; no file outside them includes this.
#pragma once

#include "protect/descriptor.h"

#include <string>
#include <sys/stat.h>
#include <sys/types.h>

namespace jiajiemi::replace_parts {

// replace_file_destination.cpp

// The folder (open) and the name in it of the file that path really names: symbolic links
// in the last part are followed, dangling ones too, each from the folder's descriptor. In a
// folder given to the thread, the name is the path's last part there, never followed.
bool Locate(const std::string& path, Descriptor& folder, std::string& name);

enum class Found { Nothing, Usable, Refused };

struct Existing {
    Descriptor file;  // open for writing: the kernel's own answer to "may this user write it"
    struct stat info {};
};

// What is at name in folder, its links not followed: nothing; a regular file with one
// link that this user may write (then opened, for its attributes); or something else.
Found Inspect(int folder, const std::string& name, Existing& existing);

// replace_file_temporary.cpp

// The path that opens fd again, through /proc.
std::string DescriptorPath(int fd);
// A file with no name in folder (O_TMPFILE), private to its owner; none where the file
// system or /proc cannot give it a name later.
Descriptor CreateNameless(int folder);
// A named temporary file for name in folder, private to its owner, entered in the table of
// those a signal removes.
Descriptor CreateNamed(int folder, const std::string& name, std::string& temporaryName, ino_t& inode, int& ticket);

// replace_file_kept.cpp

// The mode that a new file created 0666 in folder gets.
mode_t NewFileMode(int folder);
// Gives file old's owner and group as far as this user may; false when the owner is not old's.
bool KeepOwner(int file, const struct stat& old);
// Copies the access ACL and the user.* attributes; a file without an ACL stays without one.
bool CopyAttributes(int from, int to);
// Gives file old's access and modification times.
bool KeepTimes(int file, const struct stat& old);

}  // namespace jiajiemi::replace_parts
