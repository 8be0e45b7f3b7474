// SPDX-License-Identifier: MIT
// The folders of a batch's files: the out folder made before the run, a file's folder under
// it made and opened from it down, and the folder the walk found a file in reached again,
// each opened without following a link.
#include "commands/batch_run_state.h"

#include "protect/folders.h"

#include <algorithm>
#include <cerrno>
#include <set>
#include <string>
#include <vector>

namespace jiajiemi::batch_parts {

namespace {

bool IsFolder(const std::string& path) { return InfoOfName(ByPath, path, Links::Followed).kind == NameKind::Folder; }

FolderId IdOf(const NameInfo& folder) { return {folder.state.device, folder.state.inode, true}; }

// The folders of a relative path, in order: every part but the last.
std::vector<std::string> FolderParts(const std::string& relative) {
    std::vector<std::string> parts;
    std::size_t from = 0;
    for (std::size_t cut = relative.find_first_of(PathSeparators); cut != std::string::npos;
         cut = relative.find_first_of(PathSeparators, from)) {
        if (cut > from) parts.push_back(relative.substr(from, cut - from));
        from = cut + 1;
    }
    return parts;
}

}  // namespace

std::string SourceFolderOf(const std::string& name) {
    if (IsFolder(name)) return name;
    const std::size_t slash = name.find_last_of(PathSeparators);
    if (slash == std::string::npos) return ".";
    return slash == 0 ? name.substr(0, 1) : name.substr(0, slash);
}

void PrepareOutFolder(BatchRun::State& state, const std::vector<std::string>& sourceFolders) {
    const BatchRequest& request = state.request;
    if (request.inPlace || request.outDir.empty() || request.mode == BatchMode::Verify ||
        request.mode == BatchMode::Rekey)
        return;
    unsigned limit = 0777;
    std::set<std::string> seen;
    for (const std::string& folder : sourceFolders) {
        if (!seen.insert(folder).second) continue;
        if (const NameInfo info = InfoOfName(ByPath, folder, Links::Followed); Found(info)) limit &= info.permissions;
    }
    state.outFolderLimit = limit & 0777;
    const std::string& out = request.outDir;
    for (std::size_t end = out.find_first_of(PathSeparators, 1);; end = out.find_first_of(PathSeparators, end + 1)) {
        const std::string part = out.substr(0, end);
        if (!part.empty() && InfoOfName(ByPath, part, Links::Followed).kind == NameKind::Missing &&
            MakeFolder(ByPath, part, state.outFolderLimit) == 0) {
            if (const NameInfo made = InfoOfName(ByPath, part, Links::Followed); Found(made))
                state.outFolders.push_back(IdOf(made));
        }
        if (end == std::string::npos) break;
    }
    if (const FolderId id = FolderOf(out); id.set && std::find(state.outFolders.begin(), state.outFolders.end(), id) == state.outFolders.end())
        state.outFolders.push_back(id);
}

Descriptor OpenWalkedFolder(const BatchEntry& entry, const std::vector<FolderId>& outFolders,
                            std::vector<unsigned>& modes, bool& inOutFolder) {
    const std::string& path = entry.path;
    const std::string& relative = entry.relative;
    if (!entry.folder.set || relative.empty() || path.size() <= relative.size() ||
        path.compare(path.size() - relative.size(), relative.size(), relative) != 0)
        return Descriptor();
    const auto isOut = [&](int fd, unsigned* mode) {
        const NameInfo info = InfoOfOpen(fd);
        if (!Found(info)) return false;
        if (mode) *mode = info.permissions;
        return std::find(outFolders.begin(), outFolders.end(), IdOf(info)) != outFolders.end();
    };
    Descriptor folder = OpenFolder(ByPath, path.substr(0, path.size() - relative.size()), Links::Followed);
    if (folder && isOut(folder.get(), nullptr)) inOutFolder = true;
    for (const std::string& part : FolderParts(relative)) {
        if (!folder) break;
        folder = OpenFolder(folder.get(), part, Links::NotFollowed);
        unsigned mode = 0;
        if (folder && isOut(folder.get(), &mode)) inOutFolder = true;
        modes.push_back(mode);
    }
    if (!folder) return Descriptor();
    const NameInfo info = InfoOfOpen(folder.get());
    if (!Found(info) || !(IdOf(info) == entry.folder)) return Descriptor();
    return folder;
}

// Someone who may write in the out folder cannot steer a file elsewhere by putting a link
// where a folder of the relative path belongs; the command's replacement then writes
// through the folder opened (ReplaceInFolder), where a link at the file's own name is
// refused too. A folder that may be written but not read is opened for writing in alone.
Descriptor OpenOutFolder(const BatchRun::State& state, const std::string& relative,
                         const std::vector<unsigned>& sourceFolderModes, std::string& name) {
    // The run made the out folder before it began; named by the user: links followed.
    Descriptor folder = OpenFolder(ByPath, state.request.outDir, Links::Followed, FolderUse::WriteIn);
    std::size_t level = 0;
    for (const std::string& part : FolderParts(relative)) {
        if (!folder) break;
        // A folder made here is open to nobody its source folder was not open to.
        const unsigned source = level < sourceFolderModes.size() ? sourceFolderModes[level] : state.outFolderLimit;
        ++level;
        if (const int error = MakeFolder(folder.get(), part, source & 0777); error != 0 && error != EEXIST)
            return Descriptor();
        folder = OpenFolder(folder.get(), part, Links::NotFollowed, FolderUse::WriteIn);
    }
    if (!folder) return Descriptor();
    name = BaseName(relative);
    return folder;
}

}  // namespace jiajiemi::batch_parts
