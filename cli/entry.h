// SPDX-License-Identifier: MIT
// jiajiemi-cli's start: each system's entry point (posix/entry.cpp: main; windows/entry.cpp:
// wmain) hands the command line over as UTF-8, the program's name first.
#pragma once

#include <string>
#include <vector>

namespace jiajiemi {

// Runs the command line; the process's exit code.
int RunCli(const std::vector<std::string>& commandLine);

}  // namespace jiajiemi
