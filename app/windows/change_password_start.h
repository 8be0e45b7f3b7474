// SPDX-License-Identifier: MIT
// jiajiemi.exe --change-password FILE...: the dialog 更改密码 alone, for those files.
#pragma once

#include "window/windows/system_dialogs.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jiajiemi {

// Opens 更改密码 for files (each made absolute from the current folder) and runs until it
// is closed: exit code 0 once it is closed, 1 when it cannot be created (told in a message
// box through dialogs).
int RunChangePassword(HINSTANCE module, SystemDialogs& dialogs, const std::vector<std::string>& files);

}  // namespace jiajiemi
