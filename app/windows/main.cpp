// SPDX-License-Identifier: MIT
// jiajiemi.exe: opens the window and runs until it is closed. One argument, the path of a
// file to open ("Open with", a file dropped on the program), fills the file-name box and
// makes that file's folder the run directory; otherwise the run directory is the folder the
// program was started in. (Several names, the batch view and the password change are the
// Qt window's so far.) A window that cannot be created is told in a message box, exit
// code 1.
#include "app/windows/change_password_start.h"
#include "app/windows/hand_over.h"
#include "commands/messages.h"
#include "protect/temporary_files.h"
#include "protect/windows/wide_text.h"
#include "window/windows/main_dialog.h"
#include "window/windows/system_dialogs.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

std::wstring FullPath(const wchar_t* name) {
    std::wstring path(GetFullPathNameW(name, 0, nullptr, nullptr), L'\0');
    if (path.empty()) return name;
    path.resize(GetFullPathNameW(name, DWORD(path.size()), path.data(), nullptr));
    return path;
}

std::wstring CurrentFolder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(DWORD(folder.size()), folder.data()));
    return folder;
}

// The folder that holds path; a drive's root keeps its "\" ("C:\").
std::wstring FolderOf(const std::wstring& path) {
    const std::size_t cut = path.find_last_of(L"\\/");
    if (cut == std::wstring::npos) return {};
    return path.substr(0, cut == 2 && path[1] == L':' ? cut + 1 : cut);
}

}  // namespace

// With -municode the C runtime starts here.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    jiajiemi::RemoveTemporaryFilesOnSignals();
    std::atexit(jiajiemi::RemoveTemporaryFilesNow);
    // The file dialogs and the accessibility annotations are COM's.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    // "--change-password FILE...": the dialog 更改密码 alone, for those files.
    {
        int count = 0;
        std::vector<std::string> files;
        bool changePassword = false;
        if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
            changePassword = count >= 3 && std::wstring(arguments[1]) == L"--change-password";
            for (int k = 2; changePassword && k < count; ++k) files.push_back(jiajiemi::Utf8FromWide(arguments[k]));
            LocalFree(arguments);
        }
        if (changePassword) {
            jiajiemi::NativeDialogs dialogs(instance);
            const int result = jiajiemi::RunChangePassword(instance, dialogs, files);
            CoUninitialize();
            return result;
        }
    }

    int count = 0;
    std::wstring startingFile;
    if (LPWSTR* arguments = CommandLineToArgvW(GetCommandLineW(), &count)) {
        if (count == 2 && arguments[1][0] != L'\0') startingFile = FullPath(arguments[1]);
        LocalFree(arguments);
    }
    // Hand-over: Explorer starts one process per selected file. The first gathers the names
    // of the others, which hand theirs over and end here. (Once the command line gives
    // several names, the batch view shows startingNames; this branch still opens the first.)
    std::vector<std::wstring> startingNames;
    if (!startingFile.empty()) {
        std::optional<std::vector<std::wstring>> gathered =
            jiajiemi::GatherStartingNames(jiajiemi::HandOverAction::Window, {startingFile});
        if (!gathered) {
            CoUninitialize();
            return 0;
        }
        startingNames = std::move(*gathered);
    }
    // End of the hand-over.
    // Relative paths typed into the window are taken from the run directory.
    std::wstring runDirectory = startingFile.empty() ? CurrentFolder() : FolderOf(startingFile);
    if (!startingFile.empty()) SetCurrentDirectoryW(runDirectory.c_str());

    jiajiemi::NativeDialogs dialogs(instance);
    int result = 0;
    try {
        jiajiemi::MainDialog window(instance, dialogs);
        window.EndProgramOnClose();
        window.WindowCreated(jiajiemi::Utf8FromWide(runDirectory));
        if (!startingFile.empty()) window.SetFileNameText(jiajiemi::Utf8FromWide(startingFile));
        ShowWindow(window.window(), show);
        MSG message;
        BOOL got;
        while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
            if (window.TakeMessage(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        result = got == 0 ? int(message.wParam) : 1;
    } catch (const std::system_error& failure) {
        MessageBoxW(nullptr, jiajiemi::WideFromUtf8(failure.what()).c_str(),
                    jiajiemi::WideFromUtf8(jiajiemi::messages::Caption).c_str(), MB_OK | MB_ICONERROR);
        result = 1;
    }
    CoUninitialize();
    return result;
}
