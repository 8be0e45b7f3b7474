// SPDX-License-Identifier: MIT
// What the window program's command line asks for: the window on some files, the password
// change, its help or its version, or a usage error.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

struct WindowCommandLine {
    enum class Action { Window, ChangePassword, Help, Version, UsageError };
    Action action = Action::Window;
    std::vector<std::string> files;  // as given, in their order
    std::string problem;             // the usage error, in the program's words
    // --files-from LIST: more files are named in LIST ("-": standard input), read by
    // ReadListedFiles; the file managers' menus pass a selection of any size so.
    std::optional<std::string> list;
};

// Reads the arguments after the program's name, once Qt has taken its own out. --help
// and --version win wherever they stand before "--", so that they answer even beside a
// mistake; after "--" every argument is a file name.
WindowCommandLine ParseWindowCommandLine(const std::vector<std::string>& arguments);

// Adds the names that the list of --files-from holds, each ended by a NUL byte (as
// "find -print0" writes them), after the files given, and forgets the list. The problem,
// as a usage error says it, when the list cannot be read, or when --change-password is left
// without a file; line is then unchanged.
std::optional<std::string> ReadListedFiles(WindowCommandLine& line);

// The text --help prints, and the exit codes' meanings with it.
extern const char WindowHelp[];

}  // namespace jiajiemi
