// SPDX-License-Identifier: MIT
// 更改密码 on Windows, a dialog from the template IDD_CHANGE_PASSWORD that gives protected
// files a new password in place: for one file it is the rekey command's surface, for
// several it runs them as one batch. It translates between its controls and the commands;
// it decides nothing.
#pragma once

#include "commands/command_surface.h"
#include "commands/file_dialog_settings.h"
#include "window/windows/system_dialogs.h"

#include <windows.h>

#include <string>
#include <vector>

namespace jiajiemi {

class ChangePasswordDialog : public CommandSurface {
public:
    // Creates the dialog hidden from the templates in module, for files (absolute paths);
    // its message boxes go through dialogs. The focus starts in 原密码编辑框.
    ChangePasswordDialog(HINSTANCE module, SystemDialogs& dialogs, std::vector<std::string> files);
    ~ChangePasswordDialog() override;
    ChangePasswordDialog(const ChangePasswordDialog&) = delete;
    ChangePasswordDialog& operator=(const ChangePasswordDialog&) = delete;

    // The dialog; null once it was closed.
    HWND window() const { return window_; }
    // Once closed, the program's message loop ends too.
    void EndProgramOnClose() { endProgramOnClose_ = true; }
    // True once every file got its new password (the dialog then closed).
    bool Changed() const { return changed_; }

    // The message loop's filter: true when message was the dialog's and is handled (Tab,
    // the access keys, Enter for 确定, Esc for 取消).
    bool TakeMessage(MSG& message);

    // 确定: changes the password of every file. One file ends with the command's own
    // message, several with the summary and a line for each file that failed. The dialog
    // closes when every file got its new password; otherwise it stays, with the boxes as
    // they were and the focus in the box to correct, for another try.
    void Change();

    std::string FileNameText() override;
    std::string PasswordText() override;
    std::optional<std::string> NewPasswordText() override;
    // The box 确认新密码.
    std::optional<std::string> AskPasswordAgain() override;
    FileDialogSettings& SaveDialog() override { return saveDialog_; }
    bool OpenSaveDialog() override { return false; }  // the file is replaced in place
    bool AskYesNo(const std::string& question) override;
    void ShowMessage(const std::string& text, MessageStyle style) override;
    // The work on a thread of its own: the boxes and 确定 wait, the progress bar shows how
    // far it is, and 取消 or Esc asks it to stop (the dialog stays); closing the dialog
    // asks it to stop too, and the dialog goes once it has.
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override;

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void Cancel();
    void Close();
    // After a change that did not happen: the focus to the box that the user is to correct.
    void FocusWhereWanted(CommandOutcome outcome);
    void SetWorking(bool working);
    void ShowProgress();
    void FocusBox(int id);

    HINSTANCE module_;
    SystemDialogs& dialogs_;
    std::vector<std::string> files_;
    HWND window_ = nullptr;
    FileDialogSettings saveDialog_{FileDialogKind::Save};
    bool commandRunning_ = false;
    WorkProgress* running_ = nullptr;  // the work under way, if any
    bool marquee_ = false;             // the work announces no size: the bar shows it is busy
    bool closeAsked_ = false;          // closing waits for that work to stop
    bool changed_ = false;
    bool endProgramOnClose_ = false;
};

}  // namespace jiajiemi
