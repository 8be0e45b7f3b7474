// SPDX-License-Identifier: MIT
// The command that changes the password of several protected files in place, as one batch:
// what the dialog 更改密码 runs for more than one file, on every system.
#pragma once

#include "commands/command_surface.h"

#include <string>
#include <vector>

namespace jiajiemi {

// Checks both passwords (PasswordText, the current one, and NewPasswordText) and the new
// one typed again (AskPasswordAgain), then the names, off the surface's thread; then gives
// every file the new password with the batch's workers in RunInBackground. One message at
// the end: the summary and a line for each file that failed.
// Succeeded: every file has its new password. A refusal returns its outcome after its one
// message (PasswordNotEncodable, PasswordUnchanged, PasswordsDiffer), or Cancelled with
// none (the empty new password refused, the check of the names stopped); SourceUnreadable
// when the names cannot be taken; WriteFailed when the run left some file as it was (it
// failed, or the run was stopped).
CommandOutcome RunRekeyFilesCommand(CommandSurface& surface, const std::vector<std::string>& files);

}  // namespace jiajiemi
