// SPDX-License-Identifier: MIT
// The names given, checked before a run: none given, a folder without recursive, one file
// under two names or inside a folder named too, two files landing on one name under the
// out folder, and the words that tell each.
#include "commands/batch_parts.h"

#include "commands/messages.h"

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

namespace jiajiemi {

using namespace batch_parts;

namespace {

FileId IdOf(const NameInfo& info) { return {info.state.device, info.state.inode}; }

// Asks cancelled now and then, not for every name: it may take a lock.
class CancelPoll {
public:
    explicit CancelPoll(const std::function<bool()>& cancelled) : cancelled_(cancelled) {}
    bool operator()() {
        if (!cancelled_ || (++count_ & 255) != 0) return false;
        return cancelled_();
    }
    bool Now() const { return cancelled_ && cancelled_(); }

private:
    const std::function<bool()>& cancelled_;
    std::size_t count_ = 0;
};

// The folders a path lies in, by device and inode, from its own folder up to the root,
// links followed as the path's own lookup follows them.
std::vector<FileId> FoldersAbove(const std::string& folderPath) {
    std::vector<FileId> chain;
    std::error_code error;
    std::filesystem::path at = std::filesystem::canonical(FileSystemPath(folderPath.empty() ? "." : folderPath), error);
    if (error) return chain;
    for (;;) {
        const NameInfo info = InfoOfName(ByPath, Utf8Path(at), Links::Followed);
        if (Found(info)) chain.push_back(IdOf(info));
        if (at == at.root_path() || at.empty()) return chain;
        at = at.parent_path();
    }
}

// A name given twice, or one that lies in a folder given too: its files would be taken
// twice, at the same time on two workers, and in place the second would take the first's
// output for its source. Each name is looked at once; the names are sorted by device and
// inode to find one given twice, and the folders above a name are looked up among the
// folders given, those above the names of one folder found once for all of them.
std::optional<BatchNamesProblem> Overlap(const std::vector<std::string>& names, bool recursive, CancelPoll& poll) {
    using Kind = BatchNamesProblem::Kind;
    struct Named {
        FileId id;
        std::size_t index;
        bool folder;
        bool link;
    };
    std::vector<Named> found;
    found.reserve(names.size());
    for (std::size_t k = 0; k < names.size(); ++k) {
        if (poll()) return std::nullopt;
        // One call for a name that is no link, the common case.
        NameInfo info = InfoOfName(ByPath, names[k], Links::NotFollowed);
        if (!Found(info)) continue;
        const bool link = info.kind == NameKind::Link;
        if (link && !Found(info = InfoOfName(ByPath, names[k], Links::Followed))) continue;
        const bool folder = info.kind == NameKind::Folder;
        if (!recursive && folder) return BatchNamesProblem{Kind::FolderNotRecursive, names[k], {}, {}};
        found.push_back({IdOf(info), k, folder, link});
    }
    std::vector<Named> sorted = found;
    std::sort(sorted.begin(), sorted.end(),
              [](const Named& x, const Named& y) { return std::tie(x.id, x.index) < std::tie(y.id, y.index); });
    // The pair whose first name comes first, as the user gave them.
    std::optional<std::pair<std::size_t, std::size_t>> twice;
    for (std::size_t k = 1; k < sorted.size(); ++k) {
        if (sorted[k].id != sorted[k - 1].id) continue;
        const std::pair<std::size_t, std::size_t> pair{sorted[k - 1].index, sorted[k].index};
        if (!twice || pair < *twice) twice = pair;
    }
    if (twice) return BatchNamesProblem{Kind::SameFile, names[twice->first], names[twice->second], {}};
    if (!recursive) return std::nullopt;

    // The folders given, sorted, each with the first name that gives it.
    std::vector<std::pair<FileId, std::size_t>> folders;
    for (const Named& named : sorted)
        if (named.folder && (folders.empty() || folders.back().first != named.id)) folders.emplace_back(named.id, named.index);
    if (folders.empty()) return std::nullopt;
    std::map<std::string, std::vector<FileId>> above;  // by the folder part of a name
    for (const Named& named : found) {
        if (poll()) return std::nullopt;
        const std::string& name = names[named.index];
        std::string trimmed = name;
        while (trimmed.size() > 1 && PathSeparators.find(trimmed.back()) != std::string_view::npos) trimmed.pop_back();
        const std::size_t slash = trimmed.find_last_of(PathSeparators);
        const std::string last = slash == std::string::npos ? trimmed : trimmed.substr(slash + 1);
        // A link leads elsewhere, and "." or ".." is not a name in its folder: their own
        // folders are found one by one.
        std::vector<FileId> chain;
        if (named.link || last == "." || last == ".." || slash == 0) {
            chain = FoldersAbove(name);
            if (!chain.empty()) chain.erase(chain.begin());  // the name itself
        } else {
            const std::string folderPart = slash == std::string::npos ? std::string(".") : trimmed.substr(0, slash);
            auto [at, added] = above.try_emplace(folderPart);
            if (added) at->second = FoldersAbove(folderPart);
            chain = at->second;
        }
        for (const FileId& id : chain) {
            if (id == named.id) continue;
            const auto given = std::lower_bound(folders.begin(), folders.end(), std::make_pair(id, std::size_t(0)));
            if (given != folders.end() && given->first == id)
                return BatchNamesProblem{Kind::InFolderNamed, name, names[given->second], {}};
        }
    }
    return std::nullopt;
}

}  // namespace

std::optional<FileId> FileIdOf(const std::string& path) {
    if (path.empty()) return std::nullopt;
    const NameInfo info = InfoOfName(ByPath, path, Links::Followed);
    if (!Found(info)) return std::nullopt;
    return IdOf(info);
}
std::optional<BatchNamesProblem> CheckBatchNames(const std::vector<std::string>& names, bool recursive,
                                                 const std::string& outDir, const std::function<bool()>& cancelled) {
    using Kind = BatchNamesProblem::Kind;
    CancelPoll poll(cancelled);
    if (names.empty()) return BatchNamesProblem{Kind::NoNames, {}, {}, {}};
    for (const std::string& name : names)
        if (name.empty()) return BatchNamesProblem{Kind::EmptyName, {}, {}, {}};
    // In place, a folder without recursive is found on the way, each name looked at once.
    if (outDir.empty()) return Overlap(names, recursive, poll);
    if (const NameInfo info = InfoOfName(ByPath, outDir, Links::Followed); Found(info) && info.kind != NameKind::Folder)
        return BatchNamesProblem{Kind::OutNotFolder, outDir, {}, {}};

    // Every regular file that would be written, by where it lands and in the order walked;
    // sorted by where it lands, two that land on one name are neighbours.
    struct Landing {
        std::string relative;
        std::string path;
        std::size_t order;
    };
    std::vector<Landing> landings;
    bool stopped = false;
    std::optional<std::string> folderGiven;  // a folder named without recursive
    WalkNames(names, recursive, false, [&](const BatchEntry& entry) {
        if (poll()) return !(stopped = true);
        if (!recursive && entry.named && entry.kind == EntryKind::FolderUnreadable) {
            folderGiven = entry.path;
            return false;
        }
        if (entry.kind == EntryKind::Plain) landings.push_back({entry.relative, entry.path, landings.size()});
        return true;
    }, outDir);
    if (folderGiven) return BatchNamesProblem{Kind::FolderNotRecursive, *folderGiven, {}, {}};
    if (stopped || poll.Now()) return std::nullopt;
    std::sort(landings.begin(), landings.end(), [](const Landing& x, const Landing& y) {
        return std::tie(x.relative, x.order) < std::tie(y.relative, y.order);
    });
    // The clash whose first file comes first in the walk is told.
    std::optional<BatchNamesProblem> clash;
    std::size_t clashOrder = SIZE_MAX;
    const auto consider = [&](std::size_t order, BatchNamesProblem problem) {
        if (order < clashOrder) clashOrder = order, clash = std::move(problem);
    };
    for (std::size_t k = 1; k < landings.size(); ++k) {
        const Landing& first = landings[k - 1];
        const Landing& second = landings[k];
        if (first.relative == second.relative && (k < 2 || landings[k - 2].relative != first.relative))
            consider(first.order, {Kind::SameDestination, first.path, second.path, Join(outDir, first.relative)});
    }
    // A file written where another needs a folder: a landing whose folder part, or a folder
    // part above it, is another file's landing.
    for (const Landing& landing : landings) {
        if (poll()) return std::nullopt;
        for (std::size_t slash = landing.relative.find('/'); slash != std::string::npos;
             slash = landing.relative.find('/', slash + 1)) {
            const std::string folder = landing.relative.substr(0, slash);
            const auto file = std::lower_bound(landings.begin(), landings.end(), folder,
                                               [](const Landing& x, const std::string& r) { return x.relative < r; });
            if (file != landings.end() && file->relative == folder) {
                consider(std::min(file->order, landing.order),
                         {Kind::FileOverFolder, file->path, landing.path, Join(outDir, folder)});
                break;
            }
        }
    }
    return clash;
}

std::string BatchNamesMessage(const BatchNamesProblem& problem) {
    using Kind = BatchNamesProblem::Kind;
    std::string text;
    const auto add = [&text](std::string_view piece) { text += piece; };
    switch (problem.kind) {
    case Kind::NoNames: add(messages::NoNamesGiven); break;
    case Kind::EmptyName: add(messages::EmptyNameGiven); break;
    case Kind::FolderNotRecursive:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedFolderAfter);
        break;
    case Kind::SameFile:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedAnd), add(problem.other);
        add(messages::NamedSameAfter);
        break;
    case Kind::InFolderNamed:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedInFolder), add(problem.other);
        add(messages::NamedInFolderAfter);
        break;
    case Kind::OutNotFolder:
        add(messages::OutNotFolderBefore), add(problem.path), add(messages::OutNotFolderAfter);
        break;
    case Kind::SameDestination:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedAnd), add(problem.other);
        add(messages::NamedSameDestination), add(problem.destination), add(messages::NamedAfter);
        break;
    case Kind::FileOverFolder:
        add(messages::NamedBefore), add(problem.path), add(messages::NamedFileOverFolder), add(problem.destination);
        add(messages::NamedFileOverFolderMiddle), add(problem.other), add(messages::NamedFileOverFolderAfter);
        break;
    }
    return text;
}

}  // namespace jiajiemi
