// SPDX-License-Identifier: MIT
// What a replaced file keeps of the old one (owner, group, ACL, user attributes, times),
// and the mode a new file gets from its folder.
#include "protect/posix/replace_file_parts.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <unistd.h>
#include <vector>

namespace jiajiemi::replace_parts {
namespace {

constexpr const char* AccessAcl = "system.posix_acl_access";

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

}  // namespace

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

bool KeepTimes(int file, const struct stat& old) {
    const struct timespec times[2] = {old.st_atim, old.st_mtim};
    return ::futimens(file, times) == 0;
}

}  // namespace jiajiemi::replace_parts
