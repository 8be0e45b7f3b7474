// SPDX-License-Identifier: MIT
// The manual of jiajiemi-cli (Windows half): Windows has no man, so the Chinese page,
// rendered to text when the program was built, is carried in the program for --help.
#include "cli/manual.h"

#include "cli/windows/rendered_manual.h"

namespace jiajiemi {

std::optional<std::string_view> ManualText() { return std::string_view(RenderedManual, RenderedManualSize); }

}  // namespace jiajiemi
