// SPDX-License-Identifier: MIT
// The command that changes the password of the protected file named in the file-name box,
// in place.
#pragma once

#include "commands/command_surface.h"

namespace jiajiemi {

// Checks the file with PasswordText and gives it NewPasswordText, confirmed as encrypt
// confirms a password; one message at the end.
CommandOutcome RunRekeyCommand(CommandSurface& surface);

}  // namespace jiajiemi
