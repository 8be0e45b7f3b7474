// SPDX-License-Identifier: MIT
// The walk of the names given: folders entered depth first through their descriptors,
// links met on the way never followed, the folders of the run's output never entered.
#include "commands/batch_parts.h"

#include "protect/descriptor.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace jiajiemi {

using namespace batch_parts;

namespace {

// The kind of an entry by its type alone, for a walk that does not read the files.
EntryKind KindByType(const struct stat& info, const std::string& name) {
    if (!S_ISREG(info.st_mode)) return EntryKind::NotRegular;
    return IsLeftTemporary(name) ? EntryKind::Temporary : EntryKind::Plain;
}

class Walker {
public:
    Walker(bool recursive, bool classify, const std::function<bool(const BatchEntry&)>& visit,
           std::vector<FolderId> skip)
        : recursive_(recursive), classify_(classify), visit_(visit), skip_(std::move(skip)) {}

    // False once visit asked to stop.
    bool Name(const std::string& name) {
        BatchEntry entry;
        entry.path = name;
        entry.relative = BaseName(name);
        entry.named = true;
        struct stat info {};
        const bool found = ::stat(name.c_str(), &info) == 0;
        if (found && S_ISDIR(info.st_mode)) {
            if (Skipped(info)) return true;
            if (!recursive_) {
                entry.kind = EntryKind::FolderUnreadable;
                return visit_(entry);
            }
            const Descriptor folder(::open(name.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
            if (folder.get() < 0) {
                entry.kind = EntryKind::FolderUnreadable;
                entry.error = errno;
                return visit_(entry);
            }
            return Folder(folder.get(), name, std::string());
        }
        if (!classify_ && found) {
            // Its type is enough: nothing is opened for a walk that does not read the files.
            entry.kind = KindByType(info, BaseName(name));
            if (S_ISREG(info.st_mode)) entry.size = std::int64_t(info.st_size);
            return visit_(entry);
        }
        entry.kind = ClassifyAt(AT_FDCWD, name, true, &entry.size);
        if (!classify_ && entry.kind == EntryKind::Protected) entry.kind = EntryKind::Plain;
        return visit_(entry);
    }

private:
    bool Folder(int folder, const std::string& path, const std::string& relative) {
        FolderId id;
        if (struct stat info {}; ::fstat(folder, &info) == 0) id = {info.st_dev, info.st_ino, true};
        std::vector<std::string> names;
        {
            const int copy = ::dup(folder);
            DIR* listing = copy >= 0 ? ::fdopendir(copy) : nullptr;
            if (!listing) {
                const int error = errno;
                if (copy >= 0) ::close(copy);
                return visit_({path, relative, EntryKind::FolderUnreadable, -1, false, {}, error});
            }
            errno = 0;
            while (const dirent* found = ::readdir(listing)) {
                const std::string name = found->d_name;
                if (name != "." && name != "..") names.push_back(name);
            }
            const bool failed = errno != 0;
            ::closedir(listing);
            if (failed) return visit_({path, relative, EntryKind::FolderUnreadable, -1, false, {}});
        }
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            BatchEntry entry{Join(path, name), relative.empty() ? name : relative + "/" + name, EntryKind::Plain, -1,
                             false, id};
            struct stat info {};
            if (::fstatat(folder, name.c_str(), &info, AT_SYMLINK_NOFOLLOW) != 0) {
                if (errno == ENOENT) continue;  // gone since it was listed: nothing to do
                entry.kind = EntryKind::Unreadable;
                if (!visit_(entry)) return false;
                continue;
            }
            if (S_ISDIR(info.st_mode)) {
                if (Skipped(info)) continue;
                const Descriptor inner(
                    ::openat(folder, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
                if (inner.get() < 0) {
                    entry.kind = EntryKind::FolderUnreadable;
                    entry.error = errno;
                    if (!visit_(entry)) return false;
                    continue;
                }
                if (!Folder(inner.get(), entry.path, entry.relative)) return false;
                continue;
            }
            if (classify_) {
                entry.kind = ClassifyAt(folder, name, false, &entry.size);
                if (entry.kind == EntryKind::Missing) continue;
            } else {
                entry.kind = KindByType(info, name);
                if (S_ISREG(info.st_mode)) entry.size = std::int64_t(info.st_size);
            }
            if (!visit_(entry)) return false;
        }
        return true;
    }

    bool Skipped(const struct stat& folder) const {
        const FolderId id{folder.st_dev, folder.st_ino, true};
        return std::find(skip_.begin(), skip_.end(), id) != skip_.end();
    }

    bool recursive_;
    bool classify_;
    const std::function<bool(const BatchEntry&)>& visit_;
    std::vector<FolderId> skip_;  // the out folder and those made for it: never entered
};

}  // namespace

namespace batch_parts {

FolderId FolderOf(const std::string& path) {
    FolderId id;
    struct stat info {};
    if (!path.empty() && ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode)) {
        id.device = info.st_dev;
        id.inode = info.st_ino;
        id.set = true;
    }
    return id;
}

void WalkSkipping(const std::vector<std::string>& names, bool recursive, bool classify,
                  const std::function<bool(const BatchEntry&)>& visit, std::vector<FolderId> skip) {
    Walker walker(recursive, classify, visit, std::move(skip));
    for (const std::string& name : names)
        if (!walker.Name(name)) return;
}

}  // namespace batch_parts

void WalkNames(const std::vector<std::string>& names, bool recursive, bool classify,
               const std::function<bool(const BatchEntry&)>& visit, const std::string& skipFolder) {
    std::vector<FolderId> skip;
    if (const FolderId id = FolderOf(skipFolder); id.set) skip.push_back(id);
    WalkSkipping(names, recursive, classify, visit, std::move(skip));
}

std::vector<BatchEntry> ListEntries(const std::vector<std::string>& names, bool recursive) {
    std::vector<BatchEntry> entries;
    WalkNames(names, recursive, true, [&](const BatchEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

}  // namespace jiajiemi
