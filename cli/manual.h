// SPDX-License-Identifier: MIT
// The manual page that jiajiemi-cli carries, where the system has no man to show it. Each
// system's half is in posix/manual.cpp or windows/manual.cpp.
#pragma once

#include <optional>
#include <string_view>

namespace jiajiemi {

// The text of jiajiemi-cli's manual page as UTF-8, or nothing when this build carries none
// (on POSIX systems, where "man jiajiemi-cli" shows it).
std::optional<std::string_view> ManualText();

}  // namespace jiajiemi
