// SPDX-License-Identifier: MIT
// The tool's one window on Windows, a dialog from the template IDD_MAIN: the file-name and
// password boxes, the browse button and the two command buttons; it is the commands'
// surface as well, and translates between its controls and the commands.
#pragma once

#include "commands/command_surface.h"
#include "commands/file_dialog_settings.h"
#include "window/windows/system_dialogs.h"

#include <windows.h>

#include <functional>
#include <string>
#include <vector>

namespace jiajiemi {

class MainDialog : public CommandSurface {
public:
    // Creates the dialog hidden from the templates in module; its message boxes, file
    // dialogs and 确认密码 go through dialogs. The focus starts in 文件名编辑框.
    MainDialog(HINSTANCE module, SystemDialogs& dialogs);
    ~MainDialog() override;
    MainDialog(const MainDialog&) = delete;
    MainDialog& operator=(const MainDialog&) = delete;

    // The dialog; null once it was closed.
    HWND window() const { return window_; }
    // A command works, or asks its questions.
    bool CommandRunning() const { return commandRunning_; }
    // Once closed (the close button, Esc), the program's message loop ends too.
    void EndProgramOnClose() { endProgramOnClose_ = true; }
    // Called once the dialog is gone (the program ends with its last window).
    void OnClosed(std::function<void()> closed) { closed_ = std::move(closed); }
    // A drop of several files, or of one folder, hands their names to open (the batch
    // view); without it such a drop changes nothing.
    void OnBatchRequested(std::function<void(std::vector<std::string>)> open) { batchRequested_ = std::move(open); }

    // The window-created event: both file dialogs start in the run directory.
    void WindowCreated(const std::string& runDirectory);
    // 选择打开, the open dialog behind the browse button.
    FileDialogSettings& OpenDialog() { return openDialog_; }
    // Browse: fills 文件名编辑框 from 选择打开 when the user confirms a name.
    void Browse();
    // Fills 文件名编辑框, as for a file the program was asked to open; the password is
    // what is still missing, so 密码编辑框 takes the focus.
    void SetFileNameText(const std::string& path);

    // The message loop's filter: true when message was the dialog's and is handled (Tab,
    // the access keys, Esc; Enter, which runs no command, is dropped).
    bool TakeMessage(MSG& message);

    std::string FileNameText() override;
    std::string PasswordText() override;
    FileDialogSettings& SaveDialog() override { return saveDialog_; }
    bool OpenSaveDialog() override;
    bool AskYesNo(const std::string& question) override;
    std::optional<std::string> AskPasswordAgain() override;
    void ShowMessage(const std::string& text, MessageStyle style) override;
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override;

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void RunCommand(int button);
    void Close();
    void TakeDrop(HDROP drop);

    HINSTANCE module_;
    SystemDialogs& dialogs_;
    HWND window_ = nullptr;
    FileDialogSettings openDialog_;  // 选择打开
    FileDialogSettings saveDialog_;  // 选择写出
    bool commandRunning_ = false;
    WorkProgress* running_ = nullptr;  // the work of the command under way, if any
    bool closeAsked_ = false;          // closing waits for that command to end
    bool endProgramOnClose_ = false;
    std::function<void()> closed_;
    std::function<void(std::vector<std::string>)> batchRequested_;
};

}  // namespace jiajiemi
