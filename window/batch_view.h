// SPDX-License-Identifier: MIT
// The batch view: many files, or the files of a folder, encrypted or decrypted at once
// with one password, in place or under a folder, with a result per file and a summary.
#pragma once

#include "commands/batch.h"
#include "commands/command_surface.h"

#include <QStringList>
#include <QWidget>

#include <functional>

#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <unordered_map>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTimer;
class QTreeWidget;

namespace jiajiemi {

class BatchView : public QWidget, public QuestionSurface {
    Q_OBJECT

public:
    // Columns of 文件列表.
    enum Column { NameColumn, SizeColumn, KindColumn, ResultColumn, LineColumn, ColumnCount };

    // Lists the files the names hold, a folder's with those in every folder under it, and
    // waits for the password (its box has the focus). Names are best absolute.
    explicit BatchView(const QStringList& names, QWidget* parent = nullptr);
    // A run still under way is cancelled and waited for: no temporary file stays behind.
    ~BatchView() override;

    // The folder the rows' paths are relative to.
    QString CommonFolder() const { return commonFolder_; }
    // A run works, or the names are being checked before one.
    bool Working() const { return worker_.joinable() || checking_; }

    // The checks before a run (AskBeforeBatch) on a thread of their own, the view awake
    // meanwhile: the controls wait, the bar shows that it works, and 取消 or Esc (or
    // closing) stops them, with no run begun.
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override;

signals:
    // A run has ended and its summary stands under the list (before its message shows).
    void runEnded();

protected:
    // Closing while a run works cancels it first; the view closes once it stopped.
    void closeEvent(QCloseEvent* event) override;
    // Local files and folders dragged from a file manager join the list, anywhere on the
    // view but 保存到 (which takes a dropped text); not while a run works, and nothing else.
    void dragEnterEvent(QDragEnterEvent* event) override;
    void dropEvent(QDropEvent* event) override;

private:
    void CreateControls();
    void List();
    void Start(BatchMode mode);
    void BrowseOutFolder();
    void Cancel();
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
    void RunEnded(const BatchSummary& summary, const std::string& failure);
    void SetWorking(bool working);

    // The questions before a run (AskBeforeBatch asks them) and the messages.
    bool AskYesNo(const std::string& question) override;
    std::optional<std::size_t> AskChoice(const std::string& question, const std::vector<std::string>& choices,
                                         std::size_t defaultChoice) override;
    std::optional<std::string> AskPasswordAgain() override;
    void ShowMessage(const std::string& text, MessageStyle style) override;

    QStringList names_;
    std::vector<BatchEntry> entries_;                      // one per row, in the walk's order
    std::unordered_map<std::string, std::vector<int>> rows_;  // the rows of each path
    QString commonFolder_;

    QLabel* listLabel_ = nullptr;           // 文件列表标签
    QLabel* folderLabel_ = nullptr;         // 文件夹标签
    QTreeWidget* list_ = nullptr;           // 文件列表
    QLabel* summaryLabel_ = nullptr;        // 汇总标签
    QLabel* passwordLabel_ = nullptr;       // 密码标签
    QLineEdit* passwordBox_ = nullptr;      // 密码编辑框
    QLabel* outLabel_ = nullptr;            // 保存到标签
    QLineEdit* outBox_ = nullptr;           // 保存到编辑框
    QPushButton* browseButton_ = nullptr;   // 保存到浏览按钮
    QProgressBar* progressBar_ = nullptr;   // 进度条
    QLabel* currentLabel_ = nullptr;        // 当前文件标签
    QPushButton* encryptButton_ = nullptr;  // 加密
    QPushButton* decryptButton_ = nullptr;  // 解密
    QPushButton* cancelButton_ = nullptr;   // 取消
    QTimer* ticker_ = nullptr;              // polls the run's progress

    WorkProgress* checking_ = nullptr;        // the checks before a run, while they work
    std::unique_ptr<WorkProgress> progress_;  // the run under way: its cancel
    std::unique_ptr<BatchRun> run_;
    std::thread worker_;                      // runs the batch, so the view stays responsive
    // The news of files not yet shown, in the order told. The rows show them with the
    // progress, twenty times a second: a run of many small files then changes the list a
    // few times a second instead of twice for every file, each change repainting it.
    std::mutex newsLock_;
    std::vector<RowNews> news_;
    bool listed_ = true;                      // the rows show the files as they are now
    bool replacedInPlace_ = false;            // the run under way replaces files in place
    bool closeAsked_ = false;                 // closing waits for the run to stop
};

}  // namespace jiajiemi
