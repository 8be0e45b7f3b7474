// SPDX-License-Identifier: MIT
// The start of 更改密码 alone: absolute paths, the dialog, and its message loop.
#include "app/windows/change_password_start.h"

#include "commands/messages.h"
#include "protect/windows/wide_text.h"
#include "window/windows/change_password_dialog.h"

#include <system_error>

namespace jiajiemi {

namespace {

// The file's path from the current folder, as the user meant it where the program started.
std::string AbsolutePath(const std::string& name) {
    const std::wstring wide = WideFromUtf8(name);
    std::wstring path(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    if (path.empty()) return name;
    path.resize(GetFullPathNameW(wide.c_str(), DWORD(path.size()), path.data(), nullptr));
    return Utf8FromWide(path);
}

}  // namespace

int RunChangePassword(HINSTANCE module, SystemDialogs& dialogs, const std::vector<std::string>& files) {
    std::vector<std::string> paths;
    paths.reserve(files.size());
    for (const std::string& file : files) paths.push_back(AbsolutePath(file));
    try {
        ChangePasswordDialog dialog(module, dialogs, std::move(paths));
        dialog.EndProgramOnClose();
        ShowWindow(dialog.window(), SW_SHOW);
        MSG message;
        BOOL got;
        while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
            if (dialog.TakeMessage(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        return got == 0 ? 0 : 1;
    } catch (const std::system_error& failure) {
        dialogs.ShowMessageBox(nullptr, WideFromUtf8(failure.what()), WideFromUtf8(messages::Caption),
                               MB_OK | MB_ICONERROR);
        return 1;
    }
}

}  // namespace jiajiemi
