// SPDX-License-Identifier: MIT
// Lists of file names read from a file or from standard input (--files-from), for
// selections larger than a command line may be.
#pragma once

#include <istream>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

// The names in a list where each ends with a NUL byte, as "find -print0" writes them (a last
// name without one counts too). A name may hold every other byte, line breaks and leading
// dashes too; an empty one is kept, for the caller to refuse as it refuses one given on the
// command line. Nothing when the list cannot be read to its end.
std::optional<std::vector<std::string>> ReadNameList(std::istream& in);

// The list in the file at path, or on standard input for "-".
std::optional<std::vector<std::string>> ReadNameList(const std::string& path);

}  // namespace jiajiemi
