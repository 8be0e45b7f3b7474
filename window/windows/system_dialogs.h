// SPDX-License-Identifier: MIT
// The system's dialogs that the Windows window puts up (message boxes, the file dialogs,
// 确认密码, a question with buttons of its own, the folder chooser), behind one small
// interface: the program shows the real ones, a test answers them in the user's stead
// and reads what they were asked to show.
#pragma once

#include "commands/file_dialog_settings.h"

#include <windows.h>
#include <commdlg.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

class SystemDialogs {
public:
    virtual ~SystemDialogs() = default;

    // MessageBoxW: the button chosen (IDOK, IDYES, IDNO, …).
    virtual int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) = 0;
    // GetOpenFileNameW or GetSaveFileNameW on these fields: true when the user confirmed a
    // name, which is then in fields.lpstrFile.
    virtual bool ShowFileDialog(OPENFILENAMEW& fields, FileDialogKind kind) = 0;
    // 确认密码 over owner: the password typed, nothing when the user cancelled.
    virtual std::optional<std::wstring> AskPasswordAgain(HWND owner) = 0;
    // A question with buttons of its own (their captions with their access keys), the one
    // at defaultChoice taken by Enter: the index of the button chosen, nothing when the
    // user closed it (Esc). A stand-in that was told no answer closes it.
    virtual std::optional<std::size_t> AskChoice(HWND owner, const std::wstring& question, const std::wstring& caption,
                                                 const std::vector<std::wstring>& choices, std::size_t defaultChoice) {
        static_cast<void>(owner), static_cast<void>(question), static_cast<void>(caption);
        static_cast<void>(choices), static_cast<void>(defaultChoice);
        return std::nullopt;
    }
    // The folder chooser titled title, starting in start: the folder chosen, nothing when
    // the user cancelled.
    virtual std::optional<std::wstring> ChooseFolder(HWND owner, const std::wstring& title, const std::wstring& start) {
        static_cast<void>(owner), static_cast<void>(title), static_cast<void>(start);
        return std::nullopt;
    }
};

// The real ones; 确认密码 from the template in module.
class NativeDialogs : public SystemDialogs {
public:
    explicit NativeDialogs(HINSTANCE module) : module_(module) {}

    int ShowMessageBox(HWND owner, const std::wstring& text, const std::wstring& caption, UINT flags) override;
    bool ShowFileDialog(OPENFILENAMEW& fields, FileDialogKind kind) override;
    std::optional<std::wstring> AskPasswordAgain(HWND owner) override;
    std::optional<std::size_t> AskChoice(HWND owner, const std::wstring& question, const std::wstring& caption,
                                         const std::vector<std::wstring>& choices, std::size_t defaultChoice) override;
    std::optional<std::wstring> ChooseFolder(HWND owner, const std::wstring& title, const std::wstring& start) override;

private:
    HINSTANCE module_;
};

// The settings as the fields of a file dialog, and back: what the real dialog and a
// test's stand-in are both given.
class FileDialogFields {
public:
    explicit FileDialogFields(const FileDialogSettings& settings, HWND owner);
    FileDialogFields(const FileDialogFields&) = delete;
    FileDialogFields& operator=(const FileDialogFields&) = delete;

    OPENFILENAMEW& fields() { return fields_; }
    // The name the user confirmed, as UTF-8.
    std::string ChosenName() const;

private:
    std::wstring title_;
    std::wstring filter_;  // "description\0pattern\0…\0"
    std::wstring initialFolder_;
    std::wstring defaultSuffix_;
    std::wstring name_;    // the name field's buffer, room for a long path
    OPENFILENAMEW fields_{};
};

// Shows the file dialog of settings through dialogs; on confirmation settings.fileName is
// the path chosen and true is returned, otherwise the settings stay as they were.
bool OpenFileDialog(FileDialogSettings& settings, HWND owner, SystemDialogs& dialogs);

}  // namespace jiajiemi
