// SPDX-License-Identifier: MIT
// The manual of jiajiemi-cli (POSIX half): none is carried, since man shows the page that
// is installed with the program.
#include "cli/manual.h"

namespace jiajiemi {

std::optional<std::string_view> ManualText() { return std::nullopt; }

}  // namespace jiajiemi
