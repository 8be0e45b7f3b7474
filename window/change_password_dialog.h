// SPDX-License-Identifier: MIT
// 更改密码: the small dialog that gives protected files a new password in place; for one
// file it is the rekey command's surface, for several it runs them as a batch.
#pragma once

#include "commands/command_surface.h"
#include "commands/file_dialog_settings.h"

#include <QDialog>

#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;

namespace jiajiemi {

class ChangePasswordDialog : public QDialog, public CommandSurface {
    Q_OBJECT

public:
    // files: the protected files whose password is to change, as absolute paths.
    explicit ChangePasswordDialog(std::vector<std::string> files, QWidget* parent = nullptr);

    // 确定: changes the password of every file. One file ends with the command's own
    // message, several with the summary and a line for each file that failed. The dialog
    // closes when every file got its new password; otherwise it stays, with the boxes as
    // they were, for another try.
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
    // far it is, and 取消 (or Esc, or closing) asks it to stop.
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override;

protected:
    void reject() override;
    void closeEvent(QCloseEvent* event) override;

private:
    // After a change that did not happen: the focus to the box that the user is to correct.
    void FocusWhereWanted(CommandOutcome outcome);
    void SetWorking(bool working);

    std::vector<std::string> files_;
    std::size_t current_ = 0;  // the file the command is working on
    QLabel* fileLabel_ = nullptr;            // 文件标签
    QLineEdit* oldPasswordBox_ = nullptr;    // 原密码编辑框
    QLineEdit* newPasswordBox_ = nullptr;    // 新密码编辑框
    QLineEdit* confirmBox_ = nullptr;        // 确认新密码编辑框
    QProgressBar* progressBar_ = nullptr;    // 进度条
    QPushButton* okButton_ = nullptr;        // 确定按钮
    QPushButton* cancelButton_ = nullptr;    // 取消按钮
    FileDialogSettings saveDialog_{FileDialogKind::Save};
    WorkProgress* running_ = nullptr;  // the work under way, if any
    bool closeAsked_ = false;          // closing waits for that work to stop
};

}  // namespace jiajiemi
