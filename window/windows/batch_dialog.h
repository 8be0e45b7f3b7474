// SPDX-License-Identifier: MIT
// 批量加解密 on Windows, a modeless dialog from the template IDD_BATCH: many files, or the
// files of a folder, encrypted or decrypted at once with one password, in place or under a
// folder, with a result per file and a summary. The batch code decides every file's
// outcome and text; the dialog shows them.
#pragma once

#include "commands/batch.h"
#include "commands/command_surface.h"
#include "window/windows/system_dialogs.h"

#include <windows.h>

#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

namespace jiajiemi {

class BatchDialog : public QuestionSurface {
public:
    // Columns of 文件列表.
    enum Column { NameColumn, SizeColumn, KindColumn, ResultColumn, LineColumn, ColumnCount };

    // Creates the dialog hidden and lists the files the names hold, a folder's with those in
    // every folder under it; the password box has the focus. Names are best absolute. Its
    // questions and messages go through dialogs.
    BatchDialog(HINSTANCE module, SystemDialogs& dialogs, std::vector<std::string> names);
    // A run still under way is cancelled and waited for: no temporary file stays behind.
    ~BatchDialog() override;
    BatchDialog(const BatchDialog&) = delete;
    BatchDialog& operator=(const BatchDialog&) = delete;

    // The dialog; null once it was closed.
    HWND window() const { return window_; }
    // Called once the dialog is gone (the program ends with its last window).
    void OnClosed(std::function<void()> closed) { closed_ = std::move(closed); }

    // The folder the rows' paths are relative to.
    const std::string& CommonFolder() const { return commonFolder_; }
    // A run works, or the names are being checked before one.
    bool Working() const { return worker_.joinable() || checking_; }
    // More names join the list, as a drop does; false, and nothing changes, while it works
    // or asks its questions before a run (that run takes the list as it was).
    bool AddNames(const std::vector<std::string>& names);

    // The message loop's filter: true when message was the dialog's and is handled (Tab, the
    // access keys, Esc; Enter, which runs no command, is dropped).
    bool TakeMessage(MSG& message);

    // The checks before a run (AskBeforeBatch) on a thread of their own, the dialog awake
    // meanwhile: the controls wait, the bar shows that it works, and 取消 or Esc (or
    // closing) stops them, with no run begun.
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override;

    bool AskYesNo(const std::string& question) override;
    std::optional<std::size_t> AskChoice(const std::string& question, const std::vector<std::string>& choices,
                                         std::size_t defaultChoice) override;
    std::optional<std::string> AskPasswordAgain() override;
    void ShowMessage(const std::string& text, MessageStyle style) override;

private:
    static INT_PTR CALLBACK Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam);
    INT_PTR Handle(UINT message, WPARAM wParam, LPARAM lParam);
    void SetUpControls();
    void List();
    void Start(BatchMode mode);
    void BrowseOutFolder();
    void Cancel();
    void Close();
    void TakeDrop(HDROP drop);
    void ShowProgress();
    void FileStarted(const std::string& path);
    void FileFinished(const FileReport& report);
    // What the workers tell of a file: it started (no report) or finished.
    struct RowNews {
        std::string path;
        std::optional<FileReport> report;
    };
    void QueueNews(RowNews news);  // on any thread
    void ApplyNews();
    void RunEnded();
    void SetWorking(bool working);
    void ShowNews(int label, const std::wstring& text);
    HWND Control(int id) const { return GetDlgItem(window_, id); }
    void SetCell(int row, int column, const std::wstring& text);
    std::wstring Cell(int row, int column) const;

    HINSTANCE module_;
    SystemDialogs& dialogs_;
    HWND window_ = nullptr;
    std::function<void()> closed_;
    std::vector<std::string> names_;
    std::vector<BatchEntry> entries_;                         // one per row, in the walk's order
    std::unordered_map<std::string, std::vector<int>> rows_;  // the rows of each path
    std::string commonFolder_;

    WorkProgress* checking_ = nullptr;        // the checks before a run, while they work
    bool checksEnded_ = false;                // their thread has told that they ended
    std::unique_ptr<WorkProgress> progress_;  // the run under way: its cancel
    std::unique_ptr<BatchRun> run_;
    std::thread worker_;                      // runs the batch, so the dialog stays responsive
    BatchSummary summary_;                    // what the worker found, read once it ended
    std::string failure_;
    // The news of files not yet shown, in the order told; the rows show them with the
    // progress, twenty times a second.
    std::mutex newsLock_;
    std::vector<RowNews> news_;
    bool listed_ = true;           // the rows show the files as they are now
    bool replacedInPlace_ = false;  // the run under way replaces files in place
    bool closeAsked_ = false;       // closing waits for the run to stop
    bool asking_ = false;           // the questions before a run are open
};

}  // namespace jiajiemi
