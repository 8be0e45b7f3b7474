// SPDX-License-Identifier: MIT
// File arguments (POSIX half): the shell has expanded them already.
#include "cli/wildcards.h"

namespace jiajiemi {

std::vector<std::string> ExpandWildcards(std::vector<std::string> names) { return names; }

}  // namespace jiajiemi
