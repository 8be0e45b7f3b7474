// SPDX-License-Identifier: MIT
// Paths between UTF-8 texts and std::filesystem: a std::string path means the system's
// narrow code page on Windows, so every path jiajiemi-cli hands the library goes through
// these, which mean UTF-8 on every system (the bytes unchanged on POSIX).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace jiajiemi {

inline std::filesystem::path PathOfUtf8(std::string_view text) {
    return std::filesystem::path(std::u8string(text.begin(), text.end()));
}

inline std::string Utf8OfPath(const std::filesystem::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

}  // namespace jiajiemi
