// SPDX-License-Identifier: MIT
// The names of the kinds of file, and the kind of the one file a window names.
#include "commands/file_kind.h"

#include "protect/folders.h"

namespace jiajiemi {

std::string_view KindName(EntryKind kind) {
    switch (kind) {
    case EntryKind::Plain: return "普通文件";
    case EntryKind::Protected: return "加密文件";
    case EntryKind::NotRegular: return "非普通文件";
    case EntryKind::Temporary: return "临时文件";
    case EntryKind::Unreadable: return "无法读取";
    case EntryKind::Missing: return "不存在";
    case EntryKind::FolderUnreadable: return "无法读取的文件夹";
    }
    return {};
}

FileStatus StatusOfFile(const std::string& path) {
    FileStatus status;
    if (path.empty()) return status;
    if (InfoOfName(ByPath, path, Links::Followed).kind == NameKind::Folder) {
        status.kind = "文件夹";
        return status;
    }
    const EntryKind kind = ClassifyFile(path, true, &status.size);
    status.kind = std::string(KindName(kind));
    status.isProtected = kind == EntryKind::Protected;
    return status;
}

}  // namespace jiajiemi
