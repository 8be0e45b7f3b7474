// SPDX-License-Identifier: MIT
// The walk of the names given: folders entered depth first through their descriptors,
// links met on the way never followed, the folders of the run's output never entered.
#include "commands/batch_parts.h"

#include "protect/descriptor.h"
#include "protect/folders.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace jiajiemi {

using namespace batch_parts;

namespace {

// The kind of an entry by its type alone, for a walk that does not read the files.
EntryKind KindByType(const NameInfo& info, const std::string& name) {
    // Anything not a regular file is NotRegular. Since no content is read, a regular file is only
    // ever Temporary (by its name) or Plain, and never Protected.
    if (info.kind != NameKind::Regular) return EntryKind::NotRegular;
    return IsLeftTemporary(name) ? EntryKind::Temporary : EntryKind::Plain;
}

// A folder is known by device and inode, not by path. The output folder is therefore recognised
// however the walk reaches it.
FolderId IdOf(const NameInfo& folder) { return {folder.state.device, folder.state.inode, true}; }

class Walker {
public:
    // visit_ keeps a reference to the caller's function, so a Walker must not outlive it.
    // WalkSkipping uses the walker only within its own call.
    Walker(bool recursive, bool classify, const std::function<bool(const BatchEntry&)>& visit,
           std::vector<FolderId> skip)
        : recursive_(recursive), classify_(classify), visit_(visit), skip_(std::move(skip)) {}

    // False once visit asked to stop.
    bool Name(const std::string& name) {
        BatchEntry entry;
        entry.path = name;
        entry.relative = BaseName(name);
        entry.named = true;
        // A name given directly is looked at through a link. Entries met inside folders are looked
        // at with NotFollowed.
        const NameInfo info = InfoOfName(ByPath, name, Links::Followed);
        const bool found = Found(info);
        if (info.kind == NameKind::Folder) {
            // A given name that is a skipped folder yields no entry, and the walk goes on to the
            // next name.
            if (Skipped(info)) return true;
            // Without recursion a folder given by name is reported as FolderUnreadable, with no
            // error number set.
            if (!recursive_) {
                entry.kind = EntryKind::FolderUnreadable;
                return visit_(entry);
            }
            const Descriptor folder = OpenFolder(ByPath, name, Links::Followed);
            if (!folder) {
                entry.kind = EntryKind::FolderUnreadable;
                // errno is read at once, before any other call can change it.
                entry.error = errno;
                return visit_(entry);
            }
            // Contents start with an empty relative path, so entries directly inside get their
            // bare names.
            return Folder(folder.get(), name, std::string());
        }
        if (!classify_ && found) {
            // Its type is enough: nothing is opened for a walk that does not read the files.
            entry.kind = KindByType(info, BaseName(name));
            if (info.kind == NameKind::Regular) entry.size = info.state.stamp.size;
            return visit_(entry);
        }
        // A name not found, or any name when classifying, goes through ClassifyAt. ClassifyAt also
        // fills in the size.
        entry.kind = ClassifyAt(ByPath, name, true, &entry.size);
        // Without classification a Protected result becomes Plain, so both ways of looking yield
        // the same set of kinds.
        if (!classify_ && entry.kind == EntryKind::Protected) entry.kind = EntryKind::Plain;
        return visit_(entry);
    }

private:
    bool Folder(int folder, const std::string& path, const std::string& relative) {
        FolderId id;
        // id stays unset when the open folder cannot be looked at. Its entries then carry an unset
        // folder id.
        if (const NameInfo info = InfoOfOpen(folder); info.kind == NameKind::Folder) id = IdOf(info);
        std::vector<std::string> names;
        {
            std::vector<FolderEntry> listed;
            if (!ListFolder(folder, listed)) {
                const int error = errno;
                // errno is saved before anything else runs.
                return visit_({path, relative, EntryKind::FolderUnreadable, -1, false, {}, error});
            }
            names.reserve(listed.size());
            for (FolderEntry& found : listed) names.push_back(std::move(found.name));
        }
        // Sorting makes the order of visits the same from run to run, whatever order ListFolder
        // returns.
        std::sort(names.begin(), names.end());
        for (const std::string& name : names) {
            // With relative "a" and name "b.txt" this gives "a/b.txt"; at the top it gives
            // "b.txt". The size starts at -1.
            BatchEntry entry{Join(path, name), relative.empty() ? name : relative + "/" + name, EntryKind::Plain, -1,
                             false, id};
            // Links inside a folder are not followed. A link is reported by its own type and is
            // never entered.
            const NameInfo info = InfoOfName(folder, name, Links::NotFollowed);
            if (!Found(info)) {
                if (info.error == ENOENT) continue;  // gone since it was listed: nothing to do
                entry.kind = EntryKind::Unreadable;
                if (!visit_(entry)) return false;
                continue;
            }
            if (info.kind == NameKind::Folder) {
                // A skipped folder is dropped without any entry.
                if (Skipped(info)) continue;
                const Descriptor inner = OpenFolder(folder, name, Links::NotFollowed);
                if (!inner) {
                    entry.kind = EntryKind::FolderUnreadable;
                    entry.error = errno;
                    if (!visit_(entry)) return false;
                    continue;
                }
                // A false return from any depth unwinds every level, so one stop request ends the
                // whole walk.
                if (!Folder(inner.get(), entry.path, entry.relative)) return false;
                continue;
            }
            if (classify_) {
                entry.kind = ClassifyAt(folder, name, false, &entry.size);
                // A file gone since the listing is dropped, as at ENOENT above.
                if (entry.kind == EntryKind::Missing) continue;
            } else {
                entry.kind = KindByType(info, name);
                if (info.kind == NameKind::Regular) entry.size = info.state.stamp.size;
            }
            if (!visit_(entry)) return false;
        }
        return true;
    }

    bool Skipped(const NameInfo& folder) const {
        const FolderId id = IdOf(folder);
        // A linear search; the list holds the out folder and those made for it.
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
    // An empty path, or one that is not a folder, gives an unset id, and no folder is skipped.
    if (path.empty()) return {};
    const NameInfo info = InfoOfName(ByPath, path, Links::Followed);
    return info.kind == NameKind::Folder ? IdOf(info) : FolderId{};
}

void WalkSkipping(const std::vector<std::string>& names, bool recursive, bool classify,
                  const std::function<bool(const BatchEntry&)>& visit, std::vector<FolderId> skip) {
    Walker walker(recursive, classify, visit, std::move(skip));
    // The names are walked in the order given, and the walk stops at the first name whose visit
    // asked to stop.
    for (const std::string& name : names)
        if (!walker.Name(name)) return;
}

}  // namespace batch_parts

void WalkNames(const std::vector<std::string>& names, bool recursive, bool classify,
               const std::function<bool(const BatchEntry&)>& visit, const std::string& skipFolder) {
    std::vector<FolderId> skip;
    // At most one folder is skipped this way, and only when it exists as a folder now.
    if (const FolderId id = FolderOf(skipFolder); id.set) skip.push_back(id);
    WalkSkipping(names, recursive, classify, visit, std::move(skip));
}

std::vector<BatchEntry> ListEntries(const std::vector<std::string>& names, bool recursive) {
    std::vector<BatchEntry> entries;
    // Every entry is classified by content. Since the visit always returns true, the whole walk
    // runs.
    WalkNames(names, recursive, true, [&](const BatchEntry& entry) {
        entries.push_back(entry);
        return true;
    });
    return entries;
}

}  // namespace jiajiemi
