// SPDX-License-Identifier: MIT
// 更改密码 on Windows: its dialog's messages, the texts of its boxes, and the work of the
// rekey command (or the batch of them) behind its progress bar.
#include "window/windows/change_password_dialog.h"

#include "commands/batch.h"
#include "commands/messages.h"
#include "commands/rekey_command.h"
#include "commands/rekey_files.h"
#include "protect/secret.h"
#include "protect/windows/wide_text.h"
#include "window/windows/resource_ids.h"
#include "window/windows/window_texts.h"

#include <commctrl.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>

namespace jiajiemi {

namespace {

std::wstring Wide(std::string_view text) { return WideFromUtf8(text); }

// A password's text is zeroed once its UTF-8 copy is made.
std::string Utf8OfSecret(std::wstring& typed) {
    std::string text = Utf8FromWide(typed);
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return text;
}

// Posted by the worker when the work has ended.
constexpr UINT kWorkEnded = WM_APP + 1;
constexpr UINT_PTR kTicker = 1;
constexpr int kSteps = 1000;

constexpr int kPasswordBoxes[] = {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_NEW_PASSWORD};

}  // namespace

ChangePasswordDialog::ChangePasswordDialog(HINSTANCE module, SystemDialogs& dialogs, std::vector<std::string> files)
    : module_(module), dialogs_(dialogs), files_(std::move(files)) {
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    if (!CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_CHANGE_PASSWORD), nullptr, Procedure,
                            reinterpret_cast<LPARAM>(this)))
        throw std::system_error(int(GetLastError()), std::system_category(), "the window cannot be created");
}

ChangePasswordDialog::~ChangePasswordDialog() {
    endProgramOnClose_ = false;
    if (window_) DestroyWindow(window_);
}

INT_PTR CALLBACK ChangePasswordDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<ChangePasswordDialog*>(lParam)->window_ = window;
    }
    auto* self = reinterpret_cast<ChangePasswordDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR ChangePasswordDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowTextW(window_, Wide(messages::ChangePasswordCaption).c_str());
        SetDlgItemTextW(window_, IDCANCEL, Wide(messages::Cancel).c_str());
        // One file: its whole path, which the label shortens in its middle where it is too
        // long and a screen reader reads whole.
        const std::string shown = files_.size() == 1 ? files_.front() : std::to_string(files_.size()) + " 个文件";
        SetDlgItemTextW(window_, IDC_CHANGE_FILE, Wide(shown).c_str());
        for (const int box : kPasswordBoxes) MaskPassword(GetDlgItem(window_, box));
        // A reader would take each box's name from its label, access key and colon with it.
        SetAccessibleName(GetDlgItem(window_, IDC_OLD_PASSWORD), L"原密码");
        SetAccessibleName(GetDlgItem(window_, IDC_NEW_PASSWORD), L"新密码");
        SetAccessibleName(GetDlgItem(window_, IDC_CONFIRM_NEW_PASSWORD), L"确认新密码");
        const HWND bar = GetDlgItem(window_, IDC_CHANGE_PROGRESS);
        SendMessageW(bar, PBM_SETRANGE32, 0, kSteps);
        ShowWindow(bar, SW_HIDE);
        return TRUE;  // the focus goes to the first box, 原密码
    }
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDOK:  // 确定, and Enter in a box
            if (HIWORD(wParam) == BN_CLICKED) Change();
            return TRUE;
        case IDCANCEL:  // 取消, and Esc
            Cancel();
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        Close();
        return TRUE;
    case WM_TIMER:
        if (wParam == kTicker) ShowProgress();
        return TRUE;
    case WM_DESTROY:
        // The boxes' own copies of the passwords go with them.
        for (const int box : kPasswordBoxes) SetDlgItemTextW(window_, box, L"");
        window_ = nullptr;
        if (endProgramOnClose_) PostQuitMessage(0);
        return TRUE;
    default:
        static_cast<void>(lParam);
        return FALSE;
    }
}

bool ChangePasswordDialog::TakeMessage(MSG& message) {
    if (!window_ || (message.hwnd != window_ && !IsChild(window_, message.hwnd))) return false;
    return IsDialogMessageW(window_, &message) != FALSE;
}

void ChangePasswordDialog::Change() {
    if (commandRunning_) return;
    commandRunning_ = true;
    const CommandOutcome outcome = files_.size() == 1 ? RunRekeyCommand(*this) : RunRekeyFilesCommand(*this, files_);
    commandRunning_ = false;
    changed_ = outcome == CommandOutcome::Succeeded;
    if (closeAsked_ || changed_) {
        if (window_) DestroyWindow(window_);
        return;
    }
    FocusWhereWanted(outcome);
}

// 取消 or Esc while the work goes on stops the work, and the dialog stays for another try.
void ChangePasswordDialog::Cancel() {
    if (running_) return running_->Cancel();
    if (!commandRunning_) DestroyWindow(window_);
}

// Closing while a command is under way stops its work and asks nothing more; the dialog
// goes once the command has ended.
void ChangePasswordDialog::Close() {
    if (commandRunning_ || running_) {
        closeAsked_ = true;
        if (running_) running_->Cancel();
        return;
    }
    DestroyWindow(window_);
}

void ChangePasswordDialog::FocusBox(int id) {
    // The dialog manager selects a box's text as it takes the focus: the next keystrokes
    // replace it.
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, id)), TRUE);
}

void ChangePasswordDialog::FocusWhereWanted(CommandOutcome outcome) {
    switch (outcome) {
    case CommandOutcome::WrongPassword: return FocusBox(IDC_OLD_PASSWORD);
    case CommandOutcome::PasswordsDiffer: return FocusBox(IDC_CONFIRM_NEW_PASSWORD);
    case CommandOutcome::PasswordUnchanged: return FocusBox(IDC_NEW_PASSWORD);
    case CommandOutcome::PasswordNotEncodable: {
        std::string old = PasswordText();
        const bool oldRefused = PasswordProblem(old).has_value();
        Wipe(old.data(), old.size());
        return FocusBox(oldRefused ? IDC_OLD_PASSWORD : IDC_NEW_PASSWORD);
    }
    case CommandOutcome::Cancelled:  // refused: an empty new password was not meant
        if (GetWindowTextLengthW(GetDlgItem(window_, IDC_NEW_PASSWORD)) == 0) FocusBox(IDC_NEW_PASSWORD);
        return;
    default: return;
    }
}

std::string ChangePasswordDialog::FileNameText() { return files_.size() == 1 ? files_.front() : std::string(); }

std::string ChangePasswordDialog::PasswordText() {
    std::wstring typed = TextOf(GetDlgItem(window_, IDC_OLD_PASSWORD));
    return Utf8OfSecret(typed);
}

std::optional<std::string> ChangePasswordDialog::NewPasswordText() {
    std::wstring typed = TextOf(GetDlgItem(window_, IDC_NEW_PASSWORD));
    return Utf8OfSecret(typed);
}

std::optional<std::string> ChangePasswordDialog::AskPasswordAgain() {
    if (closeAsked_) return std::nullopt;
    std::wstring typed = TextOf(GetDlgItem(window_, IDC_CONFIRM_NEW_PASSWORD));
    return Utf8OfSecret(typed);
}

bool ChangePasswordDialog::AskYesNo(const std::string& question) {
    if (closeAsked_) return false;
    return dialogs_.ShowMessageBox(window_, Wide(question), Wide(messages::Caption),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

void ChangePasswordDialog::ShowMessage(const std::string& text, MessageStyle style) {
    // The user is leaving: the dialog closes as soon as the work returns.
    if (closeAsked_) return;
    // The styles are the message box's own icon values.
    dialogs_.ShowMessageBox(window_, Wide(text), Wide(messages::Caption), MB_OK | UINT(style));
}

void ChangePasswordDialog::SetWorking(bool working) {
    const HWND bar = GetDlgItem(window_, IDC_CHANGE_PROGRESS);
    if (working) {
        // The focus leaves the boxes before they are disabled: Enter or Space on 取消, or
        // Esc, stops the work.
        SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, IDCANCEL)), TRUE);
        SendMessageW(window_, DM_SETDEFID, IDCANCEL, 0);
        SendMessageW(bar, PBM_SETPOS, 0, 0);
    }
    for (const int id : {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_NEW_PASSWORD, IDOK})
        EnableWindow(GetDlgItem(window_, id), !working);
    ShowWindow(bar, working ? SW_SHOW : SW_HIDE);
    if (!working) {
        SendMessageW(window_, DM_SETDEFID, IDOK, 0);
        FocusBox(IDC_OLD_PASSWORD);
    }
}

void ChangePasswordDialog::ShowProgress() {
    if (!running_ || !window_) return;
    const HWND bar = GetDlgItem(window_, IDC_CHANGE_PROGRESS);
    // A step that announces nothing (the final flush) shows that it is busy, not 0 %.
    const bool measured = running_->Measured();
    if (measured == marquee_) {
        marquee_ = !measured;
        const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
        SetWindowLongPtrW(bar, GWL_STYLE, marquee_ ? style | PBS_MARQUEE : style & ~LONG_PTR(PBS_MARQUEE));
        SendMessageW(bar, PBM_SETMARQUEE, marquee_, 0);
    }
    if (measured) SendMessageW(bar, PBM_SETPOS, WPARAM(running_->Fraction() * kSteps), 0);
}

// The work runs on a thread of its own, which posts to the dialog when it has ended;
// meanwhile this thread keeps the dialog painted and answering 取消, Esc and closing, the
// boxes and 确定 disabled, the progress bar read from the work's progress on a timer.
void ChangePasswordDialog::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    std::exception_ptr failure;
    const auto runWork = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::optional<std::thread> worker;
    const HWND window = window_;
    try {
        worker.emplace([&runWork, window] {
            runWork();
            PostMessageW(window, kWorkEnded, 0, 0);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the work runs here, the dialog frozen until it ends.
    }
    if (!worker) {
        runWork();
        if (failure) std::rethrow_exception(failure);
        return;
    }

    running_ = &progress;
    marquee_ = false;
    if (closeAsked_) progress.Cancel();
    SetWorking(true);
    SetTimer(window_, kTicker, 50, nullptr);
    std::optional<int> quit;  // a WM_QUIT met here is passed on once the work has ended
    MSG message;
    for (;;) {
        const BOOL got = GetMessageW(&message, nullptr, 0, 0);
        if (got == -1) break;
        if (got == 0) {
            quit = int(message.wParam);
            progress.Cancel();
            continue;
        }
        if (message.hwnd == window && message.message == kWorkEnded) break;
        if (!IsDialogMessageW(window, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    worker->join();
    KillTimer(window, kTicker);
    running_ = nullptr;
    SetWorking(false);
    if (quit) PostQuitMessage(*quit);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace jiajiemi
