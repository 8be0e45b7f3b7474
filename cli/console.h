// SPDX-License-Identifier: MIT
// What jiajiemi-cli asks of the terminal (on Windows, the console): whether a standard
// stream is one, its width, a line typed with the echo off, text written to it, and which
// file standard input is. Each system's half is in posix/console.cpp or windows/console.cpp.
#pragma once

#include "cli/password_line.h"
#include "protect/plain_file.h"

#include <cstddef>
#include <iosfwd>
#include <optional>
#include <string_view>

namespace jiajiemi {

inline constexpr int StandardInput = 0;
inline constexpr int StandardOutput = 1;
inline constexpr int StandardError = 2;

// Readies the standard streams before anything is read or written: on Windows, std::cout
// and std::cerr write UTF-16 to the console when they are one, and the three streams pass
// bytes unchanged when they are not (no "\r\n" for "\n", no end of input at Ctrl-Z). POSIX
// streams already pass bytes unchanged.
void PrepareStandardStreams();

// Whether fd is a terminal; false for -1.
bool IsTerminal(int fd);
// The columns of the terminal at fd; 80 when it cannot be told.
std::size_t TerminalColumns(int fd);
// Writes UTF-8 text to the terminal at fd. A line that cannot be shown is no reason to fail
// any work, so errors are dropped.
void WriteToTerminal(int fd, std::string_view text);

// One line typed on the terminal that standard input is, as UTF-8, with the echo off. The
// echo goes off before question is written to err, so nothing typed after seeing it is
// echoed, and comes back however the reading ends, also when a signal (on Windows, a
// console event) ends the process meanwhile.
PasswordLine ReadLineWithoutEcho(std::string_view question, std::ostream& err);

// Standard input's file when it is a regular file; nothing for a terminal, a pipe or none.
std::optional<FileState> StandardInputFile();

}  // namespace jiajiemi
