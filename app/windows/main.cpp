// SPDX-License-Identifier: MIT
// jiajiemi.exe: opens the window and runs until the last of its windows is gone. The
// command line is the Qt window's (app/command_line.h): one file fills the file-name box
// and makes that file's folder the run directory, otherwise the run directory is the folder
// the program was started in; several names, or one folder, open 批量加解密 instead, as does
// a drop of several files or a folder on the window. "--change-password FILE..." opens the
// dialog 更改密码 alone. Explorer starts one process per selected file: the first gathers
// the names of the others started with it (app/windows/hand_over.h), which end at once, so
// that a selection opens one window. --help and --version answer in a
// message box (the program has no console); a usage error does too, with exit code 2. A
// window that cannot be created is told in a message box, exit code 1.
#include "app/command_line.h"
#include "app/run_directory.h"
#include "app/windows/change_password_start.h"
#include "app/windows/hand_over.h"
#include "commands/messages.h"
#include "protect/temporary_files.h"
#include "protect/windows/wide_text.h"
#include "version.h"
#include "window/windows/batch_dialog.h"
#include "window/windows/main_dialog.h"
#include "window/windows/system_dialogs.h"

#include <windows.h>
#include <objbase.h>
#include <shellapi.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <system_error>
#include <vector>

namespace {

constexpr int ExitUsage = 2;

std::wstring Wide(std::string_view text) { return jiajiemi::WideFromUtf8(text); }

// The path made absolute and clean ("." and ".." resolved, '/' as '\') by the system's rules.
std::string FullPath(const std::string& name) {
    const std::wstring wide = Wide(name);
    std::wstring path(GetFullPathNameW(wide.c_str(), 0, nullptr, nullptr), L'\0');
    if (path.empty()) return name;
    path.resize(GetFullPathNameW(wide.c_str(), DWORD(path.size()), path.data(), nullptr));
    return jiajiemi::Utf8FromWide(path);
}

std::string CurrentFolder() {
    std::wstring folder(GetCurrentDirectoryW(0, nullptr), L'\0');
    folder.resize(GetCurrentDirectoryW(DWORD(folder.size()), folder.data()));
    return jiajiemi::Utf8FromWide(folder);
}

void Tell(const std::string& text, UINT icon) {
    MessageBoxW(nullptr, Wide(text).c_str(), Wide(jiajiemi::messages::Caption).c_str(), MB_OK | icon);
}

int UsageError(const std::string& problem) {
    Tell("jiajiemi：" + problem + "\n请用“jiajiemi --help”查看用法。", MB_ICONERROR);
    return ExitUsage;
}

// The arguments after the program's name, as UTF-8.
std::vector<std::string> Arguments() {
    std::vector<std::string> arguments;
    int count = 0;
    if (LPWSTR* given = CommandLineToArgvW(GetCommandLineW(), &count)) {
        for (int at = 1; at < count; ++at) arguments.push_back(jiajiemi::Utf8FromWide(given[at]));
        LocalFree(given);
    }
    return arguments;
}

// Names handed over once the windows are open: taken on the hand-over's thread, given to the
// windows on this one through a message to a window of its own, so that they wait in the
// queue while a dialog or message box has its own loop. It lives as long as the process:
// the hand-over's thread may post to it until the very end.
class LateNames {
public:
    explicit LateNames(HINSTANCE instance) {
        WNDCLASSW kind{};
        kind.lpfnWndProc = Procedure;
        kind.hInstance = instance;
        kind.lpszClassName = L"jiajiemi-late-names";
        RegisterClassW(&kind);
        window_ = CreateWindowExW(0, kind.lpszClassName, L"", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, instance, this);
    }

    // On any thread.
    void Post(std::vector<std::wstring> names) {
        auto* message = new std::vector<std::wstring>(std::move(names));
        if (!window_ || !PostMessageW(window_, Arrived, 0, reinterpret_cast<LPARAM>(message))) delete message;
    }

    // Who takes them; those that came before wait until then.
    void OnNames(std::function<void(std::vector<std::string>)> take) {
        take_ = std::move(take);
        if (!take_) return;
        for (std::vector<std::string>& names : waiting_) take_(std::move(names));
        waiting_.clear();
    }

private:
    static constexpr UINT Arrived = WM_APP + 1;

    static LRESULT CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
        if (message == WM_NCCREATE)
            SetWindowLongPtrW(window, GWLP_USERDATA,
                              reinterpret_cast<LONG_PTR>(reinterpret_cast<CREATESTRUCTW*>(lParam)->lpCreateParams));
        if (message != Arrived) return DefWindowProcW(window, message, wParam, lParam);
        auto* self = reinterpret_cast<LateNames*>(GetWindowLongPtrW(window, GWLP_USERDATA));
        const std::unique_ptr<std::vector<std::wstring>> wide(reinterpret_cast<std::vector<std::wstring>*>(lParam));
        std::vector<std::string> names;
        for (const std::wstring& name : *wide) names.push_back(jiajiemi::Utf8FromWide(name));
        if (self->take_)
            self->take_(std::move(names));
        else
            self->waiting_.push_back(std::move(names));
        return 0;
    }

    HWND window_ = nullptr;
    std::function<void(std::vector<std::string>)> take_;
    std::vector<std::vector<std::string>> waiting_;
};

// The windows open, and the program's end with the last of them.
class Windows {
public:
    Windows(HINSTANCE instance, jiajiemi::SystemDialogs& dialogs) : instance_(instance), dialogs_(dialogs) {}

    void OpenBatch(std::vector<std::string> names, int show) {
        auto view = std::make_unique<jiajiemi::BatchDialog>(instance_, dialogs_, std::move(names));
        Count(*view);
        ShowWindow(view->window(), show);
        SetForegroundWindow(view->window());
        batches_.push_back(std::move(view));
    }

    jiajiemi::MainDialog& OpenMain() {
        main_ = std::make_unique<jiajiemi::MainDialog>(instance_, dialogs_);
        Count(*main_);
        // A drop of several files or a folder opens a batch view beside the window.
        main_->OnBatchRequested([this](std::vector<std::string> names) {
            try {
                OpenBatch(std::move(names), SW_SHOW);
            } catch (const std::system_error& failure) {
                Tell(failure.what(), MB_ICONERROR);
            }
        });
        return *main_;
    }

    // Names handed over after the windows opened (a selection's slow starts). A batch view
    // that is not at work takes them, as a drop; the window with nothing typed and nothing
    // at work gives way to a batch view of its file and them; otherwise they get a batch view
    // of their own.
    void TakeLate(std::vector<std::string> names) {
        for (auto view = batches_.rbegin(); view != batches_.rend(); ++view) {
            if ((*view)->window() && (*view)->AddNames(names)) {
                SetForegroundWindow((*view)->window());
                return;
            }
        }
        const bool replaceMain = main_ && main_->window() && !main_->CommandRunning() && main_->PasswordText().empty();
        if (replaceMain && !main_->FileNameText().empty()) names.insert(names.begin(), main_->FileNameText());
        try {
            OpenBatch(std::move(names), SW_SHOW);
            if (replaceMain) PostMessageW(main_->window(), WM_CLOSE, 0, 0);
        } catch (const std::system_error& failure) {
            Tell(failure.what(), MB_ICONERROR);
        }
    }

    // The message loop's filter: the dialogs' own keys (Tab, access keys, Esc).
    bool Take(MSG& message) {
        if (main_ && main_->TakeMessage(message)) return true;
        // A batch view may open while a message is handled: counted, not iterated.
        for (std::size_t at = 0; at < batches_.size(); ++at)
            if (batches_[at]->TakeMessage(message)) return true;
        return false;
    }

private:
    template <class Dialog>
    void Count(Dialog& dialog) {
        ++open_;
        dialog.OnClosed([this] {
            if (--open_ == 0) PostQuitMessage(0);
        });
    }

    HINSTANCE instance_;
    jiajiemi::SystemDialogs& dialogs_;
    std::unique_ptr<jiajiemi::MainDialog> main_;
    std::vector<std::unique_ptr<jiajiemi::BatchDialog>> batches_;
    int open_ = 0;
};

}  // namespace

// With -municode the C runtime starts here.
int WINAPI wWinMain(HINSTANCE instance, HINSTANCE, PWSTR, int show) {
    using Action = jiajiemi::WindowCommandLine::Action;
    jiajiemi::WindowCommandLine commandLine = jiajiemi::ParseWindowCommandLine(Arguments());
    switch (commandLine.action) {
    case Action::Help:
        Tell(jiajiemi::WindowHelp, MB_ICONINFORMATION);
        return 0;
    case Action::Version:
        Tell(std::string("jiajiemi ") + JIAJIEMI_VERSION, MB_ICONINFORMATION);
        return 0;
    case Action::UsageError:
        return UsageError(commandLine.problem);
    default:
        break;
    }
    if (const auto problem = jiajiemi::ReadListedFiles(commandLine)) return UsageError(*problem);

    jiajiemi::RemoveTemporaryFilesOnSignals();
    std::atexit(jiajiemi::RemoveTemporaryFilesNow);
    // The file dialogs and the accessibility annotations are COM's.
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);

    const std::string startFolder = CurrentFolder();
    const bool changePassword = commandLine.action == Action::ChangePassword;
    LateNames* const lateNames = new LateNames(instance);  // lives as long as the process
    // The processes of one selection hand their names to the first, which opens one window
    // for them all.
    if (!commandLine.files.empty()) {
        std::vector<std::wstring> own;
        for (const std::string& name : commandLine.files) own.push_back(Wide(FullPath(name)));
        // The window's process goes on taking names while it lives; 更改密码 keeps to the files
        // it opened with.
        std::function<void(std::vector<std::wstring>)> later;
        if (!changePassword) later = [names = lateNames](std::vector<std::wstring> more) { names->Post(std::move(more)); };
        const std::optional<std::vector<std::wstring>> gathered = jiajiemi::GatherStartingNames(
            changePassword ? jiajiemi::HandOverAction::ChangePassword : jiajiemi::HandOverAction::Window, own,
            std::move(later));
        if (!gathered) {
            CoUninitialize();
            return 0;
        }
        commandLine.files.clear();
        for (const std::wstring& name : *gathered) commandLine.files.push_back(jiajiemi::Utf8FromWide(name));
    }

    jiajiemi::NativeDialogs dialogs(instance);
    if (changePassword) {
        const int result = jiajiemi::RunChangePassword(instance, dialogs, commandLine.files);
        CoUninitialize();
        return result;
    }

    std::vector<std::string> batchNames = jiajiemi::BatchNames(commandLine.files, startFolder);
    for (std::string& name : batchNames) name = FullPath(name);
    std::string startingFile = batchNames.empty() ? jiajiemi::StartingFileName(commandLine.files, startFolder) : "";
    if (!startingFile.empty()) startingFile = FullPath(startingFile);
    // Relative paths typed into the window are taken from the run directory.
    const std::string runDirectory = jiajiemi::RunDirectory(startingFile, startFolder);
    if (!startingFile.empty()) SetCurrentDirectoryW(Wide(runDirectory).c_str());

    int result = 0;
    try {
        Windows windows(instance, dialogs);
        lateNames->OnNames([&windows](std::vector<std::string> names) { windows.TakeLate(std::move(names)); });
        if (!batchNames.empty()) {
            windows.OpenBatch(std::move(batchNames), show);
        } else {
            jiajiemi::MainDialog& window = windows.OpenMain();
            window.WindowCreated(runDirectory);
            if (!startingFile.empty()) window.SetFileNameText(startingFile);
            ShowWindow(window.window(), show);
        }
        MSG message;
        BOOL got;
        while ((got = GetMessageW(&message, nullptr, 0, 0)) > 0) {
            if (windows.Take(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        result = got == 0 ? int(message.wParam) : 1;
        lateNames->OnNames({});  // the windows go: names now wait, as the program ends
    } catch (const std::system_error& failure) {
        Tell(failure.what(), MB_ICONERROR);
        result = 1;
    }
    CoUninitialize();
    return result;
}
