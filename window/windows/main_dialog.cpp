// SPDX-License-Identifier: MIT
// The Windows window: its dialog's messages, the texts of its boxes, and the system's side
// of the commands' surface. It translates between controls and the commands; it decides
// nothing.
#include "window/windows/main_dialog.h"

#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "commands/messages.h"
#include "protect/windows/wide_text.h"
#include "window/windows/resource_ids.h"
#include "window/windows/window_texts.h"

#include <commctrl.h>
#include <shellapi.h>

#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace jiajiemi {

namespace {

std::wstring Wide(std::string_view text) { return WideFromUtf8(text); }

// A password's text is zeroed once its UTF-8 copy is made.
std::string Utf8OfSecret(std::wstring& typed) {
    std::string text = Utf8FromWide(typed);
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return text;
}

}  // namespace

MainDialog::MainDialog(HINSTANCE module, SystemDialogs& dialogs)
    : module_(module),
      dialogs_(dialogs),
      openDialog_(FileDialogKind::Open, "请输入欲加解密的文件名："),
      saveDialog_(FileDialogKind::Save, "请输入欲保存到的文件名：") {
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX), ICC_STANDARD_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    if (!CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_MAIN), nullptr, Procedure, reinterpret_cast<LPARAM>(this)))
        throw std::system_error(int(GetLastError()), std::system_category(), "the window cannot be created");
}

MainDialog::~MainDialog() {
    endProgramOnClose_ = false;
    closed_ = nullptr;
    if (window_) DestroyWindow(window_);
}

INT_PTR CALLBACK MainDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<MainDialog*>(lParam)->window_ = window;
    }
    auto* self = reinterpret_cast<MainDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return self ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR MainDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        MaskPassword(GetDlgItem(window_, IDC_PASSWORD));
        // "..." says nothing to a screen reader.
        SetAccessibleName(GetDlgItem(window_, IDC_BROWSE), L"浏览");
        DragAcceptFiles(window_, TRUE);
        return TRUE;  // the focus goes to the first box
    case WM_COMMAND:
        switch (LOWORD(wParam)) {
        case IDC_ENCRYPT:
        case IDC_DECRYPT:
            if (HIWORD(wParam) == BN_CLICKED) RunCommand(LOWORD(wParam));
            return TRUE;
        case IDC_BROWSE:
            if (HIWORD(wParam) == BN_CLICKED) Browse();
            return TRUE;
        case IDCANCEL:  // Esc, and the close button
            Close();
            return TRUE;
        case IDOK:  // Enter where no button takes it: nothing, as in the Qt window
            return TRUE;
        default:
            return FALSE;
        }
    case WM_CLOSE:
        Close();
        return TRUE;
    case WM_DROPFILES:
        TakeDrop(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_DESTROY:
        window_ = nullptr;
        if (endProgramOnClose_) PostQuitMessage(0);
        if (closed_) closed_();
        return TRUE;
    default:
        static_cast<void>(lParam);
        return FALSE;
    }
}

bool MainDialog::TakeMessage(MSG& message) {
    if (!window_ || (message.hwnd != window_ && !IsChild(window_, message.hwnd))) return false;
    // Enter never runs a command, not even on a command button that has the focus: the
    // dialog manager would click it.
    const bool key = message.message == WM_KEYDOWN || message.message == WM_KEYUP || message.message == WM_CHAR;
    if (key && message.wParam == VK_RETURN) return true;
    return IsDialogMessageW(window_, &message) != FALSE;
}

void MainDialog::RunCommand(int button) {
    if (commandRunning_) return;
    commandRunning_ = true;
    if (button == IDC_ENCRYPT)
        RunEncryptCommand(*this);
    else
        RunDecryptCommand(*this);
    commandRunning_ = false;
    if (closeAsked_ && window_) DestroyWindow(window_);
}

// Closing while a command is under way cancels its work and asks nothing more; the window
// goes once the command has ended.
void MainDialog::Close() {
    if (commandRunning_ || running_) {
        closeAsked_ = true;
        if (running_) running_->Cancel();
        return;
    }
    DestroyWindow(window_);
}

void MainDialog::WindowCreated(const std::string& runDirectory) {
    openDialog_.initialFolder = runDirectory;
    saveDialog_.initialFolder = runDirectory;
}

// A file chosen, the password is what the user types next.
void MainDialog::Browse() {
    if (!OpenFileDialog(openDialog_, window_, dialogs_)) return;
    SetFileNameText(openDialog_.fileName);
}

void MainDialog::SetFileNameText(const std::string& path) {
    SetDlgItemTextW(window_, IDC_FILE_NAME, Wide(path).c_str());
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(window_, IDC_PASSWORD)), TRUE);
}

// One file dropped (not a folder) names the file; several files, or one folder, open the
// batch view with them, as in the Qt window.
void MainDialog::TakeDrop(HDROP drop) {
    std::vector<std::wstring> paths(DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0));
    for (UINT at = 0; at < UINT(paths.size()); ++at) {
        paths[at].assign(std::size_t(DragQueryFileW(drop, at, nullptr, 0)) + 1, L'\0');
        paths[at].resize(DragQueryFileW(drop, at, paths[at].data(), UINT(paths[at].size())));
    }
    DragFinish(drop);
    if (commandRunning_ || paths.empty()) return;
    const DWORD attributes = GetFileAttributesW(WidePath(Utf8FromWide(paths.front())).c_str());
    const bool folder = attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_DIRECTORY);
    if (paths.size() == 1 && !folder) {
        if (attributes != INVALID_FILE_ATTRIBUTES) SetDlgItemTextW(window_, IDC_FILE_NAME, paths.front().c_str());
        return;
    }
    if (!batchRequested_) return;
    std::vector<std::string> names;
    for (const std::wstring& path : paths) names.push_back(Utf8FromWide(path));
    batchRequested_(std::move(names));
}

std::string MainDialog::FileNameText() { return Utf8FromWide(TextOf(GetDlgItem(window_, IDC_FILE_NAME))); }

std::string MainDialog::PasswordText() {
    std::wstring typed = TextOf(GetDlgItem(window_, IDC_PASSWORD));
    return Utf8OfSecret(typed);
}

bool MainDialog::OpenSaveDialog() {
    if (closeAsked_) return false;  // the user is leaving: nothing more to ask
    return OpenFileDialog(saveDialog_, window_, dialogs_);
}

bool MainDialog::AskYesNo(const std::string& question) {
    if (closeAsked_) return false;
    return dialogs_.ShowMessageBox(window_, Wide(question), Wide(messages::Caption),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::string> MainDialog::AskPasswordAgain() {
    if (closeAsked_) return std::nullopt;
    std::optional<std::wstring> typed = dialogs_.AskPasswordAgain(window_);
    if (!typed) return std::nullopt;
    return Utf8OfSecret(*typed);
}

void MainDialog::ShowMessage(const std::string& text, MessageStyle style) {
    // The user closed the window while the work ended anyway: no box, the window goes.
    if (closeAsked_) return;
    // The styles are the message box's own icon values.
    dialogs_.ShowMessageBox(window_, Wide(text), Wide(messages::Caption), MB_OK | UINT(style));
}

namespace {

// Posted by the worker to the progress box when the work has ended.
constexpr UINT kWorkEnded = WM_APP + 1;
constexpr UINT_PTR kTicker = 1;
constexpr int kSteps = 1000;
// A command that takes longer than this shows the box.
constexpr ULONGLONG kShowAfterMilliseconds = 500;

struct ProgressBoxState {
    WorkProgress& progress;
    ULONGLONG started;
    bool marquee = false;  // nothing is announced: the bar shows that it is busy, not 0 %
};

void CancelWork(HWND box, ProgressBoxState& state) {
    state.progress.Cancel();
    ShowWindow(box, SW_HIDE);
}

void ShowProgress(HWND box, ProgressBoxState& state) {
    const HWND bar = GetDlgItem(box, IDC_PROGRESS_BAR);
    const bool measured = state.progress.Measured();
    if (measured == state.marquee) {
        state.marquee = !measured;
        const LONG_PTR style = GetWindowLongPtrW(bar, GWL_STYLE);
        SetWindowLongPtrW(bar, GWL_STYLE, state.marquee ? style | PBS_MARQUEE : style & ~LONG_PTR(PBS_MARQUEE));
        SendMessageW(bar, PBM_SETMARQUEE, state.marquee, 0);
    }
    if (measured) SendMessageW(bar, PBM_SETPOS, WPARAM(state.progress.Fraction() * kSteps), 0);
    if (!IsWindowVisible(box) && GetTickCount64() - state.started >= kShowAfterMilliseconds) {
        ShowWindow(box, SW_SHOW);
        SendMessageW(box, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(GetDlgItem(box, IDCANCEL)), TRUE);
    }
}

INT_PTR CALLBACK ProgressProcedure(HWND box, UINT message, WPARAM wParam, LPARAM lParam) {
    auto* state = reinterpret_cast<ProgressBoxState*>(GetWindowLongPtrW(box, DWLP_USER));
    switch (message) {
    case WM_INITDIALOG:
        SetWindowLongPtrW(box, DWLP_USER, lParam);
        SetDlgItemTextW(box, IDC_PROGRESS_TEXT, Wide(messages::Working).c_str());
        SetDlgItemTextW(box, IDCANCEL, Wide(messages::Cancel).c_str());
        SendDlgItemMessageW(box, IDC_PROGRESS_BAR, PBM_SETRANGE32, 0, kSteps);
        SetTimer(box, kTicker, 50, nullptr);
        return TRUE;
    case WM_TIMER:
        if (state && !state->progress.CancelAsked()) ShowProgress(box, *state);
        return TRUE;
    case WM_COMMAND:
        if (LOWORD(wParam) == IDCANCEL && state) CancelWork(box, *state);  // 取消, Esc, the close button
        return TRUE;
    case WM_DESTROY:
        KillTimer(box, kTicker);
        return TRUE;
    default:
        return FALSE;
    }
}

}  // namespace

// The work runs on a thread of its own, which posts to the progress box when it has ended;
// meanwhile this thread keeps the windows painted, the window itself disabled as under a
// modal dialog, and the box's 取消 (or Esc) asks the work to stop.
void MainDialog::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    std::exception_ptr failure;
    const auto runWork = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    ProgressBoxState state{progress, GetTickCount64()};
    const HWND box = CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_PROGRESS), window_, ProgressProcedure,
                                        reinterpret_cast<LPARAM>(&state));
    std::optional<std::thread> worker;
    if (box) {
        SetWindowTextW(box, TextOf(window_).c_str());
        try {
            worker.emplace([&] {
                runWork();
                PostMessageW(box, kWorkEnded, 0, 0);
            });
        } catch (const std::system_error&) {
            // No thread to be had: the work runs here, the window frozen until it ends.
        }
    }
    if (!worker) {
        if (box) DestroyWindow(box);
        runWork();
        if (failure) std::rethrow_exception(failure);
        return;
    }

    const HWND focus = GetFocus();
    EnableWindow(window_, FALSE);
    running_ = &progress;
    if (closeAsked_) progress.Cancel();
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
        if (message.hwnd == box && message.message == kWorkEnded) break;
        if (!IsDialogMessageW(box, &message)) {
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }
    worker->join();
    running_ = nullptr;
    // Enabled before the box goes, so that the system gives the activation back to it.
    EnableWindow(window_, TRUE);
    DestroyWindow(box);
    if (focus && IsWindow(focus)) SetFocus(focus);
    if (quit) PostQuitMessage(*quit);
    if (failure) std::rethrow_exception(failure);
}

}  // namespace jiajiemi
