// SPDX-License-Identifier: MIT
// jiajiemi-cli's entry point (POSIX half): the arguments are the bytes the shell gave.
#include "cli/entry.h"

int main(int argc, char** argv) { return jiajiemi::RunCli({argv, argv + argc}); }
