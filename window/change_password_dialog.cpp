// SPDX-License-Identifier: MIT
// 更改密码: its controls, its keys, and the work of the rekey command behind a progress
// bar.
#include "window/change_password_dialog.h"

#include "window/accessibility.h"
#include "window/common_dialogs.h"

#include "commands/batch.h"
#include "commands/messages.h"
#include "commands/rekey_command.h"
#include "commands/rekey_files.h"
#include "protect/password_bytes.h"
#include "protect/secret.h"

#include <QCloseEvent>
#include <QDialogButtonBox>
#include <QEventLoop>
#include <QFontMetrics>
#include <QGridLayout>
#include <QGuiApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace jiajiemi {
namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The widest the file's path is shown; a longer one is shortened in its middle, and shown
// whole as its tool tip.
constexpr int PathWidth = 360;

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(std::vector<std::string> files, QWidget* parent)
    : QDialog(parent), files_(std::move(files)) {
    setObjectName(QStringLiteral("更改密码对话框"));
    setWindowTitle(FromUtf8(messages::ChangePasswordCaption));
    Describe(*this, QStringLiteral("用原密码检查文件，再以新密码重新加密，原处替换"),
             FromUtf8(messages::ChangePasswordCaption));

    // Each label comes just before what it labels, so that a reader going through the
    // dialog meets them in that order.
    auto* fileTitle = new QLabel(QStringLiteral("文件："), this);
    fileTitle->setObjectName(QStringLiteral("文件标题"));
    fileLabel_ = new QLabel(this);
    fileLabel_->setObjectName(QStringLiteral("文件标签"));
    fileLabel_->setTextFormat(Qt::PlainText);
    fileLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    fileTitle->setBuddy(fileLabel_);  // readers hear 文件： as its label
    if (files_.size() == 1) {
        const QString path = QString::fromStdString(files_.front());
        fileLabel_->setText(fontMetrics().elidedText(path, Qt::ElideMiddle, PathWidth));
        fileLabel_->setToolTip(path);
        // The whole path, however it is shortened on the screen.
        Describe(*fileLabel_, QStringLiteral("要更改密码的文件"), path);
    } else {
        fileLabel_->setText(QStringLiteral("%1 个文件").arg(files_.size()));
        Describe(*fileLabel_, QStringLiteral("要更改密码的文件"));
    }

    const auto passwordBox = [this](const char* labelName, const QString& labelText, const char* name,
                                    const QString& accessibleName, const QString& description) {
        auto* label = new QLabel(labelText, this);
        label->setObjectName(QString::fromUtf8(labelName));
        auto* box = new QLineEdit(this);
        box->setObjectName(QString::fromUtf8(name));
        MaskPassword(*box);
        Describe(*box, description, accessibleName);
        box->setMinimumWidth(220);
        label->setBuddy(box);  // its access key moves to the box, and readers hear it as its label
        return std::pair{label, box};
    };
    const auto [oldLabel, oldBox] = passwordBox("原密码标签", QStringLiteral("原密码(&O)："), "原密码编辑框",
                                                QStringLiteral("原密码"),
                                                QStringLiteral("文件现在的密码，输入的字符显示为星号"));
    const auto [newLabel, newBox] = passwordBox("新密码标签", QStringLiteral("新密码(&N)："), "新密码编辑框",
                                                QStringLiteral("新密码"),
                                                QStringLiteral("文件以后的密码，输入的字符显示为星号"));
    const auto [confirmLabel, confirmBox] = passwordBox("确认新密码标签", QStringLiteral("确认新密码(&C)："),
                                                        "确认新密码编辑框", QStringLiteral("确认新密码"),
                                                        QStringLiteral("再输入一次新密码，以免输错"));
    oldPasswordBox_ = oldBox;
    newPasswordBox_ = newBox;
    confirmBox_ = confirmBox;

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("进度条"));
    Describe(*progressBar_, QStringLiteral("已完成的部分"), QStringLiteral("进度"));
    progressBar_->setRange(0, 1000);
    progressBar_->setValue(0);
    progressBar_->setFormat(QStringLiteral("%p%"));
    // Its room is kept while it is hidden, so that the dialog does not jump when work begins.
    QSizePolicy keep = progressBar_->sizePolicy();
    keep.setRetainSizeWhenHidden(true);
    progressBar_->setSizePolicy(keep);
    progressBar_->hide();

    auto* buttons = new QDialogButtonBox(this);
    okButton_ = buttons->addButton(QStringLiteral("确定"), QDialogButtonBox::AcceptRole);
    okButton_->setObjectName(QStringLiteral("确定按钮"));
    Describe(*okButton_, QStringLiteral("用原密码检查文件，再以新密码重新加密"), QStringLiteral("确定"));
    okButton_->setDefault(true);
    cancelButton_ = buttons->addButton(FromUtf8(messages::Cancel), QDialogButtonBox::RejectRole);
    cancelButton_->setObjectName(QStringLiteral("取消按钮"));
    Describe(*cancelButton_, QStringLiteral("关闭对话框；更改进行中时停止更改，文件保持原样"), FromUtf8(messages::Cancel));
    connect(okButton_, &QPushButton::clicked, this, &ChangePasswordDialog::Change);
    connect(cancelButton_, &QPushButton::clicked, this, &ChangePasswordDialog::reject);

    auto* grid = new QGridLayout;
    grid->addWidget(fileTitle, 0, 0);
    grid->addWidget(fileLabel_, 0, 1);
    grid->addWidget(oldLabel, 1, 0);
    grid->addWidget(oldPasswordBox_, 1, 1);
    grid->addWidget(newLabel, 2, 0);
    grid->addWidget(newPasswordBox_, 2, 1);
    grid->addWidget(confirmLabel, 3, 0);
    grid->addWidget(confirmBox_, 3, 1);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(grid);
    layout->addWidget(progressBar_);
    layout->addWidget(buttons);
    layout->setSizeConstraint(QLayout::SetFixedSize);

    setTabOrder(oldPasswordBox_, newPasswordBox_);
    setTabOrder(newPasswordBox_, confirmBox_);
    setTabOrder(confirmBox_, okButton_);
    setTabOrder(okButton_, cancelButton_);
    oldPasswordBox_->setFocus();
}

std::string ChangePasswordDialog::FileNameText() { return current_ < files_.size() ? files_[current_] : std::string(); }
std::string ChangePasswordDialog::PasswordText() { return oldPasswordBox_->text().toStdString(); }
std::optional<std::string> ChangePasswordDialog::NewPasswordText() { return newPasswordBox_->text().toStdString(); }
std::optional<std::string> ChangePasswordDialog::AskPasswordAgain() {
    if (closeAsked_) return std::nullopt;
    return confirmBox_->text().toStdString();
}

bool ChangePasswordDialog::AskYesNo(const std::string& question) {
    if (closeAsked_) return false;
    return AskYesNoBox(QString::fromStdString(question));
}

void ChangePasswordDialog::ShowMessage(const std::string& text, MessageStyle style) {
    if (closeAsked_) return;  // the user is leaving: the dialog closes as soon as the work returns
    ShowMessageBox(QString::fromStdString(text), style);
}

void ChangePasswordDialog::Change() {
    if (running_) return;
    current_ = 0;
    const CommandOutcome outcome = files_.size() == 1 ? RunRekeyCommand(*this) : RunRekeyFilesCommand(*this, files_);
    if (outcome == CommandOutcome::Succeeded) return accept();
    FocusWhereWanted(outcome);
}

void ChangePasswordDialog::FocusWhereWanted(CommandOutcome outcome) {
    // The box whose text the next keystrokes are to correct, its text selected so that they
    // replace it.
    QLineEdit* box = nullptr;
    switch (outcome) {
    case CommandOutcome::WrongPassword: box = oldPasswordBox_; break;
    case CommandOutcome::PasswordsDiffer: box = confirmBox_; break;
    case CommandOutcome::PasswordUnchanged: box = newPasswordBox_; break;
    case CommandOutcome::PasswordNotEncodable: {
        std::string old = PasswordText();
        box = PasswordProblem(old) ? oldPasswordBox_ : newPasswordBox_;
        Wipe(old.data(), old.size());
        break;
    }
    // Refused: an empty new password was not meant.
    case CommandOutcome::Cancelled: box = newPasswordBox_->text().isEmpty() ? newPasswordBox_ : nullptr; break;
    default: break;
    }
    if (!box) return;
    box->setFocus();
    box->selectAll();
}

void ChangePasswordDialog::SetWorking(bool working) {
    for (QWidget* control : {static_cast<QWidget*>(oldPasswordBox_), static_cast<QWidget*>(newPasswordBox_),
                             static_cast<QWidget*>(confirmBox_), static_cast<QWidget*>(okButton_)})
        control->setEnabled(!working);
    progressBar_->setVisible(working);
    if (working) {
        progressBar_->setRange(0, 1000);
        progressBar_->setValue(0);
        cancelButton_->setFocus();  // Enter or Space on it, or Esc, stops the work
    } else {
        oldPasswordBox_->setFocus();
    }
}

void ChangePasswordDialog::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    QGuiApplication::setOverrideCursor(Qt::BusyCursor);
    SetWorking(true);
    running_ = &progress;
    if (closeAsked_) progress.Cancel();
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, progressBar_, [&] {
        // A step that announces nothing (the final flush) shows that it is busy, not 0 %.
        const int maximum = progress.Measured() ? 1000 : 0;
        if (progressBar_->maximum() != maximum) progressBar_->setRange(0, maximum);
        progressBar_->setValue(int(progress.Fraction() * maximum));
    });
    ticker.start(50);
    struct Restore {
        ChangePasswordDialog& dialog;
        ~Restore() {
            dialog.running_ = nullptr;
            dialog.SetWorking(false);
            QGuiApplication::restoreOverrideCursor();
            if (dialog.closeAsked_) QTimer::singleShot(0, &dialog, &QDialog::reject);
        }
    } restore{*this};

    QEventLoop loop;
    std::exception_ptr failure;
    const auto runWork = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::optional<std::thread> worker;
    try {
        worker.emplace([&] {
            runWork();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, the dialog frozen until it ends.
    }
    if (worker) {
        loop.exec();
        worker->join();
    } else {
        runWork();
    }
    if (failure) std::rethrow_exception(failure);
}

void ChangePasswordDialog::reject() {
    // 取消 or Esc while the work goes on stops the work; the dialog stays.
    if (running_) {
        running_->Cancel();
        return;
    }
    if (closeAsked_) return QDialog::done(QDialog::Rejected);
    QDialog::reject();
}

void ChangePasswordDialog::closeEvent(QCloseEvent* event) {
    if (running_) {
        // Closed while the work goes on: it stops first, and the dialog closes after.
        closeAsked_ = true;
        running_->Cancel();
        event->ignore();
        return;
    }
    QDialog::closeEvent(event);
}

}  // namespace jiajiemi
