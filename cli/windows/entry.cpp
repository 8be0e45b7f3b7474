// SPDX-License-Identifier: MIT
// jiajiemi-cli's entry point (Windows half): the command line as UTF-16, made UTF-8.
#include "cli/entry.h"

#include "protect/windows/wide_text.h"

#include <string>
#include <vector>

// With -municode the C runtime starts here; GCC gives wmain no implicit "return 0".
int wmain(int argc, wchar_t** argv) {
    std::vector<std::string> commandLine;
    commandLine.reserve(std::size_t(argc));
    for (int k = 0; k < argc; ++k) commandLine.push_back(jiajiemi::Utf8FromWide(argv[k]));
    return jiajiemi::RunCli(commandLine);
}
