// SPDX-License-Identifier: MIT
// The system's dialogs as the Windows window shows them, and a file dialog's settings as
// the fields GetOpenFileNameW and GetSaveFileNameW take.
#include "window/windows/system_dialogs.h"

#include "commands/messages.h"
#include "protect/windows/wide_text.h"
#include "window/windows/resource_ids.h"
#include "window/windows/window_texts.h"

#include <commctrl.h>
#include <shobjidl.h>

#include <algorithm>
#include <utility>
#include <vector>

namespace jiajiemi {

int NativeDialogs::ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) {
    return MessageBoxW(owner, text.c_str(), caption.c_str(), flags);
}

bool NativeDialogs::ShowFileDialog(OPENFILENAMEW& fields, FileDialogKind kind) {
    return (kind == FileDialogKind::Save ? GetSaveFileNameW(&fields) : GetOpenFileNameW(&fields)) != FALSE;
}

namespace {

// What 确认密码 hands back: the text typed, once confirmed.
struct PasswordAnswer {
    std::optional<std::wstring> typed;
};

INT_PTR CALLBACK ConfirmPasswordProcedure(HWND dialog, UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG: {
        SetWindowLongPtrW(dialog, DWLP_USER, lParam);
        SetWindowTextW(dialog, WideFromUtf8(messages::ConfirmPasswordCaption).c_str());
        SetDlgItemTextW(dialog, IDC_CONFIRM_LABEL, WideFromUtf8(messages::ConfirmPasswordLabel).c_str());
        SetDlgItemTextW(dialog, IDCANCEL, WideFromUtf8(messages::Cancel).c_str());
        MaskPassword(GetDlgItem(dialog, IDC_CONFIRM_PASSWORD));
        SetFocus(GetDlgItem(dialog, IDC_CONFIRM_PASSWORD));
        return FALSE;  // the focus is set
    }
    case WM_COMMAND:
        if (LOWORD(wParam) == IDOK) {
            auto* answer = reinterpret_cast<PasswordAnswer*>(GetWindowLongPtrW(dialog, DWLP_USER));
            answer->typed = TextOf(GetDlgItem(dialog, IDC_CONFIRM_PASSWORD));
            EndDialog(dialog, IDOK);
            return TRUE;
        }
        if (LOWORD(wParam) == IDCANCEL) {
            EndDialog(dialog, IDCANCEL);
            return TRUE;
        }
        break;
    case WM_DESTROY:
        // The box's own copy of the password goes with it.
        SetDlgItemTextW(dialog, IDC_CONFIRM_PASSWORD, L"");
        break;
    default:
        break;
    }
    return FALSE;
}

}  // namespace

std::optional<std::wstring> NativeDialogs::AskPasswordAgain(HWND owner) {
    PasswordAnswer answer;
    DialogBoxParamW(module_, MAKEINTRESOURCEW(IDD_CONFIRM_PASSWORD), owner, ConfirmPasswordProcedure,
                    reinterpret_cast<LPARAM>(&answer));
    return std::move(answer.typed);
}

namespace {

// The buttons of a question are numbered from here, past the standard ones.
constexpr int kFirstChoice = 1000;

}  // namespace

// The task dialog draws the buttons with their captions, access keys included; Esc and the
// close button give IDCANCEL.
std::optional<std::size_t> NativeDialogs::AskChoice(HWND owner, const std::wstring& question,
                                                    const std::wstring& caption,
                                                    const std::vector<std::wstring>& choices,
                                                    std::size_t defaultChoice) {
    std::vector<TASKDIALOG_BUTTON> buttons;
    for (std::size_t at = 0; at < choices.size(); ++at)
        buttons.push_back({kFirstChoice + int(at), choices[at].c_str()});
    TASKDIALOGCONFIG config{};
    config.cbSize = sizeof config;
    config.hwndParent = owner;
    config.hInstance = module_;
    config.dwFlags = TDF_ALLOW_DIALOG_CANCELLATION | TDF_POSITION_RELATIVE_TO_WINDOW;
    config.pszWindowTitle = caption.c_str();
    config.pszMainIcon = TD_INFORMATION_ICON;
    config.pszContent = question.c_str();
    config.cButtons = UINT(buttons.size());
    config.pButtons = buttons.data();
    config.nDefaultButton = kFirstChoice + int(defaultChoice);
    int chosen = IDCANCEL;
    if (FAILED(TaskDialogIndirect(&config, &chosen, nullptr, nullptr))) return std::nullopt;
    if (chosen < kFirstChoice || chosen >= kFirstChoice + int(choices.size())) return std::nullopt;
    return std::size_t(chosen - kFirstChoice);
}

// The system's folder chooser (the open dialog picking folders).
std::optional<std::wstring> NativeDialogs::ChooseFolder(HWND owner, const std::wstring& title,
                                                        const std::wstring& start) {
    IFileOpenDialog* dialog = nullptr;
    if (FAILED(CoCreateInstance(CLSID_FileOpenDialog, nullptr, CLSCTX_INPROC_SERVER, IID_IFileOpenDialog,
                                reinterpret_cast<void**>(&dialog))))
        return std::nullopt;
    std::optional<std::wstring> chosen;
    FILEOPENDIALOGOPTIONS options = 0;
    dialog->GetOptions(&options);
    dialog->SetOptions(options | FOS_PICKFOLDERS | FOS_FORCEFILESYSTEM | FOS_NOCHANGEDIR);
    dialog->SetTitle(title.c_str());
    IShellItem* folder = nullptr;
    if (!start.empty() && SUCCEEDED(SHCreateItemFromParsingName(start.c_str(), nullptr, IID_IShellItem,
                                                                reinterpret_cast<void**>(&folder)))) {
        dialog->SetFolder(folder);
        folder->Release();
    }
    IShellItem* result = nullptr;
    if (SUCCEEDED(dialog->Show(owner)) && SUCCEEDED(dialog->GetResult(&result))) {
        PWSTR path = nullptr;
        if (SUCCEEDED(result->GetDisplayName(SIGDN_FILESYSPATH, &path))) {
            chosen = path;
            CoTaskMemFree(path);
        }
        result->Release();
    }
    dialog->Release();
    return chosen;
}

namespace {

// Room for a long path ("\\?\" and 32767 characters) in the dialog's name field.
constexpr std::size_t kNameCapacity = 32768;

}  // namespace

FileDialogFields::FileDialogFields(const FileDialogSettings& settings, HWND owner)
    : title_(WideFromUtf8(settings.title)),
      initialFolder_(WideFromUtf8(settings.initialFolder)),
      defaultSuffix_(WideFromUtf8(settings.defaultSuffix)),
      name_(kNameCapacity, L'\0') {
    std::vector<FileType> types = settings.FileTypes();
    // The dialog needs at least one type to show any file.
    if (types.empty()) types.push_back({"所有文件（*.*）", ""});
    for (const FileType& type : types) {
        filter_ += WideFromUtf8(type.description);
        filter_ += L'\0';
        // A type without a pattern shows every file, as its description alone promises nothing.
        filter_ += type.pattern.empty() ? std::wstring(L"*.*") : WideFromUtf8(type.pattern);
        filter_ += L'\0';
    }
    filter_ += L'\0';
    const std::wstring name = WideFromUtf8(settings.NameForDialog());
    name.copy(name_.data(), std::min(name.size(), kNameCapacity - 1));

    const bool saving = settings.kind == FileDialogKind::Save;
    fields_.lStructSize = sizeof fields_;
    fields_.hwndOwner = owner;
    fields_.lpstrFilter = filter_.c_str();
    // The settings count from 0, the dialog from 1; an index past the types takes the first.
    const auto index = std::size_t(settings.initialFilterIndex());
    fields_.nFilterIndex = DWORD(index < types.size() ? index + 1 : 1);
    fields_.lpstrFile = name_.data();
    fields_.nMaxFile = DWORD(kNameCapacity);
    fields_.lpstrInitialDir = initialFolder_.empty() ? nullptr : initialFolder_.c_str();
    fields_.lpstrTitle = title_.empty() ? nullptr : title_.c_str();
    fields_.lpstrDefExt = defaultSuffix_.empty() ? nullptr : defaultSuffix_.c_str();
    // Relative names typed into the window are taken from the run directory, which the
    // dialog must therefore leave as it is, whatever keepCurrentDirectory says.
    fields_.Flags = OFN_EXPLORER | OFN_HIDEREADONLY | OFN_NOCHANGEDIR | OFN_ENABLESIZING;
    if (settings.folderMustExist) fields_.Flags |= OFN_PATHMUSTEXIST;
    if (!saving && settings.fileMustExist) fields_.Flags |= OFN_FILEMUSTEXIST;
    if (saving && settings.askToOverwrite) fields_.Flags |= OFN_OVERWRITEPROMPT;
    if (settings.askToCreate) fields_.Flags |= OFN_CREATEPROMPT;
}

std::string FileDialogFields::ChosenName() const {
    return Utf8FromWide(std::wstring_view(name_.c_str()));
}

bool OpenFileDialog(FileDialogSettings& settings, HWND owner, SystemDialogs& dialogs) {
    FileDialogFields fields(settings, owner);
    if (!dialogs.ShowFileDialog(fields.fields(), settings.kind)) return false;
    std::string chosen = fields.ChosenName();
    if (chosen.empty()) return false;
    settings.fileName = std::move(chosen);
    return true;
}

}  // namespace jiajiemi
