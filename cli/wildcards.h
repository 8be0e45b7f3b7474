// SPDX-License-Identifier: MIT
// "*" and "?" in file arguments. A POSIX shell expands them before jiajiemi-cli starts;
// Windows' shells pass them on, so there jiajiemi-cli expands them itself, as the shell would
// have: the matching here is the same for every system, the folder's listing is the half's.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace jiajiemi {

// A text as names are compared on a system: the same text where case counts, the upper case
// where it does not.
using NameFold = std::function<std::string(std::string_view)>;

// The part of argument before its last part, as written: "" for a bare name, "sub\" or
// "a/b/" for a path, "C:" for a name on a drive's current folder.
std::string_view FolderPart(std::string_view argument);

// Whether the last part of argument holds "*" or "?". A folder part's are left alone.
bool HasWildcard(std::string_view argument);

// Whether name matches pattern, both UTF-8: "*" matches any run of characters, none too,
// "?" exactly one character (not one byte), anything else itself, byte for byte.
bool WildcardMatches(std::string_view pattern, std::string_view name);

// What argument, with a wildcard in its last part, stands for among folderNames, the names in
// the folder it names: each name whose fold matches the fold of the pattern ("." and ".."
// never), after the argument's folder part as written, sorted by fold and then by name; the
// argument alone, as written, when no name matches, so that it is reported as not found.
std::vector<std::string> ExpandWildcard(std::string_view argument, const std::vector<std::string>& folderNames,
                                        const NameFold& fold);

// The names as a shell would have given them (system half): on Windows each name with a
// wildcard in its last part that is not a name as written is expanded; elsewhere the names
// are already what the shell expanded.
std::vector<std::string> ExpandWildcards(std::vector<std::string> names);

}  // namespace jiajiemi
