// SPDX-License-Identifier: MIT
// What a file is, in the words both windows show: the batch view's 类型 column and the
// one-file window's status beside its file box, each told by the file's content.
#pragma once

#include "commands/batch.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace jiajiemi {

// 普通文件, 加密文件, 非普通文件...
std::string_view KindName(EntryKind kind);

// The file a path names, as the one-file window tells it: the kind its content gives
// (ClassifyFile, a link followed, as the commands follow it), 文件夹 for a folder; its
// size in bytes for a regular file, else -1. An empty path is nothing (empty kind).
struct FileStatus {
    std::string kind;
    std::int64_t size = -1;
    bool isProtected = false;
};
FileStatus StatusOfFile(const std::string& path);

}  // namespace jiajiemi
