// SPDX-License-Identifier: MIT
// The batch view's widgets, its keys and its questions, and the hand-over of the batch's
// reports from its worker threads to the view's rows. The batch code decides every file's
// outcome and text; the view shows them.
#include "window/batch_view.h"

#include "commands/batch_questions.h"
#include "commands/file_kind.h"
#include "commands/messages.h"
#include "commands/size_text.h"
#include "window/accessibility.h"
#include "window/common_dialogs.h"
#include "window/qt_file_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QEventLoop>
#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QGridLayout>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QLocale>
#include <QMimeData>
#include <QPainter>
#include <QProgressBar>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QTreeWidget>
#include <QUrl>
#include <QVBoxLayout>

#include <algorithm>
#include <exception>
#include <system_error>

namespace jiajiemi {

namespace {

constexpr int kSteps = 1000;  // of the progress bar

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

QString KindText(EntryKind kind) { return FromUtf8(KindName(kind)); }

QString ResultText(FileResult result) {
    switch (result) {
    case FileResult::Done: return QStringLiteral("成功");
    case FileResult::Skipped: return QStringLiteral("跳过");
    case FileResult::Failed: return QStringLiteral("失败");
    case FileResult::Cancelled: return QStringLiteral("已取消");
    }
    return {};
}

QString SizeCell(std::int64_t size) { return QString::fromStdString(SizeText(size)); }

// A size shown rounded tells its exact count when pointed at.
void SetSize(QTreeWidgetItem& item, int column, std::int64_t size) {
    item.setText(column, SizeCell(size));
    item.setToolTip(column, QString::fromStdString(ExactSizeText(size)));
}

// The deepest folder that holds every one of the folders.
QString CommonFolderOf(const QStringList& folders) {
    if (folders.isEmpty()) return {};
    QStringList common = QDir::cleanPath(folders.front()).split(u'/');
    for (const QString& folder : folders) {
        const QStringList parts = QDir::cleanPath(folder).split(u'/');
        qsizetype same = 0;
        while (same < common.size() && same < parts.size() && common[same] == parts[same]) ++same;
        common.resize(same);
    }
    const QString joined = common.join(u'/');
    return joined.isEmpty() && folders.front().startsWith(u'/') ? QStringLiteral("/") : joined;
}

// A button is named for readers by its caption (its access key read as a shortcut).
QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromUtf8(name));
    // Enter must never run a command, so no button is or becomes the default one.
    button->setAutoDefault(false);
    button->setDefault(false);
    return button;
}

// A line that may be longer than its room (a folder's path): drawn cut in its middle, read
// whole by screen readers and shown whole in its tooltip, so that it never widens the view.
class PathLabel : public QLabel {
public:
    using QLabel::QLabel;
    QSize minimumSizeHint() const override { return {0, QLabel::minimumSizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent* event) override {
        const QRect room = contentsRect();
        // Whole, it is QLabel's own (a selection shows); only a cut one is drawn here.
        if (fontMetrics().horizontalAdvance(text()) <= room.width()) return QLabel::paintEvent(event);
        QPainter painter(this);
        const QString shown = fontMetrics().elidedText(text(), Qt::ElideMiddle, room.width());
        style()->drawItemText(&painter, room, int(alignment()), palette(), isEnabled(), shown, foregroundRole());
    }
};

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    return label;
}

// A label that tells something only at times (the summary, the file at work): hidden from
// readers while it has nothing to say, its room kept so that nothing moves.
QLabel* MakeNewsLabel(QWidget* parent, const char* name, const QString& description) {
    QLabel* label = MakeLabel(parent, name, {});
    label->setTextFormat(Qt::PlainText);
    label->setAccessibleDescription(description);
    QSizePolicy policy = label->sizePolicy();
    policy.setRetainSizeWhenHidden(true);
    label->setSizePolicy(policy);
    label->setMinimumHeight(label->fontMetrics().height());
    label->hide();
    return label;
}

void ShowNews(QLabel& label, const QString& text) {
    label.setText(text);
    label.setVisible(!text.isEmpty());
}

}  // namespace

BatchView::BatchView(const QStringList& names, QWidget* parent) : QWidget(parent, Qt::Window), names_(names) {
    names_.removeDuplicates();  // a file given twice is still one file
    InstallWindowRole();
    Describe(*this, QStringLiteral("用一个密码加密或解密列表中的所有文件"));
    setWindowTitle(QStringLiteral("批量加解密"));
    setObjectName(QStringLiteral("批量加解密"));
    setAttribute(Qt::WA_DeleteOnClose);
    setAcceptDrops(true);
    CreateControls();
    List();

    // Room for some 54 characters across and 33 lines, at whatever size the font is.
    const int line = fontMetrics().height();
    resize(QSize(54 * line, 33 * line).expandedTo(minimumSizeHint()));
    if (const QScreen* screen = QGuiApplication::primaryScreen()) {
        const QRect area = screen->availableGeometry();
        resize(size().boundedTo(area.size()));
        move(area.center() - rect().center());
    }

    // Esc stops a run at once, whichever control has the focus; with nothing at work it
    // closes the view, like the one-file window.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, [this] { Working() ? Cancel() : void(close()); });

    connect(browseButton_, &QPushButton::clicked, this, &BatchView::BrowseOutFolder);
    connect(encryptButton_, &QPushButton::clicked, this, [this] { Start(BatchMode::Encrypt); });
    connect(decryptButton_, &QPushButton::clicked, this, [this] { Start(BatchMode::Decrypt); });
    connect(cancelButton_, &QPushButton::clicked, this, &BatchView::Cancel);
    ticker_ = new QTimer(this);
    ticker_->setInterval(50);
    connect(ticker_, &QTimer::timeout, this, [this] {
        ApplyNews();
        ShowProgress();
    });
}

BatchView::~BatchView() {
    if (worker_.joinable()) {
        progress_->Cancel();
        worker_.join();
    }
}

void BatchView::CreateControls() {
    listLabel_ = MakeLabel(this, "文件列表标签", QStringLiteral("文件(&L)："));
    folderLabel_ = new PathLabel(this);
    folderLabel_->setObjectName(QStringLiteral("文件夹标签"));
    folderLabel_->setTextFormat(Qt::PlainText);
    folderLabel_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    // Readers read a label's text as its name: the folder, and what it is as its description.
    folderLabel_->setAccessibleDescription(QStringLiteral("文件所在的文件夹"));
    list_ = new QTreeWidget(this);
    list_->setObjectName(QStringLiteral("文件列表"));
    list_->setAccessibleName(QStringLiteral("文件"));
    list_->setColumnCount(ColumnCount);
    list_->setHeaderLabels({QStringLiteral("文件"), QStringLiteral("大小"), QStringLiteral("类型"),
                            QStringLiteral("结果"), QStringLiteral("说明")});
    list_->setRootIsDecorated(false);
    list_->setUniformRowHeights(true);
    list_->setSelectionMode(QAbstractItemView::SingleSelection);
    list_->setAllColumnsShowFocus(true);
    list_->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // A line too long for its column keeps both ends: the file and, for a failure, why.
    list_->setTextElideMode(Qt::ElideMiddle);
    list_->setAcceptDrops(false);  // a drop is the view's (see dropEvent)
    // Each column as wide as its widest text (its title included) at the font in use: only
    // a name or a line is ever cut.
    const QFontMetrics metrics(font());
    const int margin = 2 * style()->pixelMetric(QStyle::PM_HeaderMargin) + 8;
    const auto widest = [&](int column, std::initializer_list<QString> texts) {
        int width = metrics.horizontalAdvance(list_->headerItem()->text(column));
        for (const QString& text : texts) width = std::max(width, metrics.horizontalAdvance(text));
        list_->setColumnWidth(column, width + margin);
    };
    widest(NameColumn, {QStringLiteral("子文件夹/文件名称文件名称")});
    widest(SizeColumn, {SizeCell(999), SizeCell(999'000), SizeCell(999'000'000)});
    widest(KindColumn, {KindText(EntryKind::Plain), KindText(EntryKind::Protected), KindText(EntryKind::NotRegular),
                        KindText(EntryKind::Temporary), KindText(EntryKind::Unreadable), KindText(EntryKind::Missing),
                        KindText(EntryKind::FolderUnreadable)});
    widest(ResultColumn, {QStringLiteral("正在处理…"), ResultText(FileResult::Done), ResultText(FileResult::Skipped),
                          ResultText(FileResult::Failed), ResultText(FileResult::Cancelled)});
    list_->header()->setStretchLastSection(true);
    listLabel_->setBuddy(list_);

    summaryLabel_ = MakeNewsLabel(this, "汇总标签", QStringLiteral("上次加密或解密的结果"));

    passwordLabel_ = MakeLabel(this, "密码标签", QStringLiteral("密码(&P)："));
    passwordBox_ = new QLineEdit(this);
    passwordBox_->setObjectName(QStringLiteral("密码编辑框"));
    Describe(*passwordBox_, QStringLiteral("所有文件共用的密码，输入的字符显示为星号"), QStringLiteral("密码"));
    MaskPassword(*passwordBox_);
    passwordLabel_->setBuddy(passwordBox_);

    outLabel_ = MakeLabel(this, "保存到标签", QStringLiteral("保存到(&S)："));
    outBox_ = new QLineEdit(this);
    outBox_->setObjectName(QStringLiteral("保存到编辑框"));
    Describe(*outBox_, QStringLiteral("加密或解密后的文件所在的文件夹；留空则替换原文件"), QStringLiteral("保存到"));
    outBox_->setPlaceholderText(QStringLiteral("留空则替换原文件"));
    outLabel_->setBuddy(outBox_);
    browseButton_ = MakeButton(this, "保存到浏览按钮", QStringLiteral("..."));
    Describe(*browseButton_, QStringLiteral("打开文件夹对话框，选择保存到的文件夹"), QStringLiteral("浏览"));

    progressBar_ = new QProgressBar(this);
    progressBar_->setObjectName(QStringLiteral("进度条"));
    Describe(*progressBar_, QStringLiteral("已完成的部分"), QStringLiteral("进度"));
    progressBar_->setRange(0, kSteps);
    progressBar_->setValue(0);
    currentLabel_ = MakeNewsLabel(this, "当前文件标签", QStringLiteral("正在加密或解密的文件"));

    encryptButton_ = MakeButton(this, "加密", QStringLiteral("加密(&E)"));
    Describe(*encryptButton_, QStringLiteral("加密列表中的普通文件，先再次询问密码"));
    decryptButton_ = MakeButton(this, "解密", QStringLiteral("解密(&D)"));
    Describe(*decryptButton_, QStringLiteral("解密列表中的加密文件"));
    cancelButton_ = MakeButton(this, "取消", FromUtf8(messages::Cancel));
    Describe(*cancelButton_, QStringLiteral("停止加密或解密，未完成的文件保持原样"));
    cancelButton_->hide();

    auto* listTitle = new QHBoxLayout;
    listTitle->addWidget(listLabel_);
    listTitle->addWidget(folderLabel_, 1);
    auto* form = new QGridLayout;
    form->addWidget(passwordLabel_, 0, 0);
    form->addWidget(passwordBox_, 0, 1, 1, 2);
    form->addWidget(outLabel_, 1, 0);
    form->addWidget(outBox_, 1, 1);
    form->addWidget(browseButton_, 1, 2);
    form->setColumnStretch(1, 1);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(currentLabel_, 1);
    buttons->addWidget(encryptButton_);
    buttons->addWidget(decryptButton_);
    buttons->addWidget(cancelButton_);
    auto* layout = new QVBoxLayout(this);
    layout->addLayout(listTitle);
    layout->addWidget(list_, 1);
    layout->addWidget(summaryLabel_);
    layout->addLayout(form);
    layout->addWidget(progressBar_);
    layout->addLayout(buttons);

    setTabOrder(passwordBox_, outBox_);
    setTabOrder(outBox_, browseButton_);
    setTabOrder(browseButton_, encryptButton_);
    setTabOrder(encryptButton_, decryptButton_);
    setTabOrder(decryptButton_, cancelButton_);
    setTabOrder(cancelButton_, list_);
    passwordBox_->setFocus();
}

// Walks the names again and shows each file as it is now, without results.
void BatchView::List() {
    std::vector<std::string> names;
    QStringList folders;
    for (const QString& name : names_) {
        names.push_back(name.toStdString());
        if (QFileInfo(name).isDir()) folders << name;
    }
    entries_ = ListEntries(names, true);
    for (const BatchEntry& entry : entries_) folders << QFileInfo(QString::fromStdString(entry.path)).path();
    commonFolder_ = CommonFolderOf(folders);
    folderLabel_->setText(commonFolder_);
    folderLabel_->setToolTip(WrappedToolTip(commonFolder_));
    list_->setAccessibleDescription(QStringLiteral("位于“%1”的文件及每个文件的结果").arg(commonFolder_));

    const QString prefix = commonFolder_.endsWith(u'/') ? commonFolder_ : commonFolder_ + u'/';
    list_->clear();
    rows_.clear();
    QList<QTreeWidgetItem*> items;
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const BatchEntry& entry = entries_[row];
        QString shown = QDir::cleanPath(QString::fromStdString(entry.path));
        if (shown.startsWith(prefix)) shown = shown.mid(prefix.size());
        shown = QString::fromStdString(ShownText(shown.toStdString()));
        auto* item = new QTreeWidgetItem;
        item->setText(NameColumn, shown);
        item->setToolTip(NameColumn, WrappedToolTip(QString::fromStdString(ShownText(entry.path))));
        SetSize(*item, SizeColumn, entry.size);
        item->setTextAlignment(SizeColumn, Qt::AlignRight | Qt::AlignVCenter);
        item->setText(KindColumn, KindText(entry.kind));
        items << item;
        rows_[entry.path].push_back(int(row));
    }
    list_->addTopLevelItems(items);
    if (!items.isEmpty()) list_->setCurrentItem(items.front());
    ShowNews(*summaryLabel_, {});
    ShowNews(*currentLabel_, {});
    progressBar_->setValue(0);
    listed_ = true;
}

void BatchView::BrowseOutFolder() {
    const QString start = outBox_->text().isEmpty() ? commonFolder_ : outBox_->text();
    const QString folder = ChooseFolder(this, QStringLiteral("请选择保存到的文件夹："), start);
    if (!folder.isEmpty()) outBox_->setText(folder);
}

void BatchView::Start(BatchMode mode) {
    if (Working()) return;
    BatchChoice choice;
    choice.mode = mode;
    for (const QString& name : names_) choice.names.push_back(name.toStdString());
    choice.password = passwordBox_->text().toStdString();
    choice.outFolder = outBox_->text().toStdString();
    choice.baseFolder = commonFolder_.toStdString();
    std::optional<BatchRequest> request = AskBeforeBatch(*this, choice);
    if (!request) return;
    // In place, a file done is its other form from then on, and its row says so.
    replacedInPlace_ = request->inPlace && (mode == BatchMode::Encrypt || mode == BatchMode::Decrypt);
    if (!listed_) List();
    for (int row = 0; row < list_->topLevelItemCount(); ++row) {
        list_->topLevelItem(row)->setText(ResultColumn, {});
        list_->topLevelItem(row)->setText(LineColumn, {});
    }
    ShowNews(*summaryLabel_, {});

    progress_ = std::make_unique<WorkProgress>();
    run_ = std::make_unique<BatchRun>(std::move(*request));
    // The batch calls these on its workers: the rows are changed on the view's thread. A
    // report still queued when the view is gone is dropped with it.
    BatchCallbacks callbacks;
    callbacks.started = [this](const BatchEntry& entry) { QueueNews({entry.path, std::nullopt}); };
    callbacks.finished = [this](const FileReport& report) { QueueNews({report.entry.path, report}); };
    SetWorking(true);
    try {
        worker_ = std::thread([this, callbacks, entries = entries_] {
            BatchSummary summary;
            std::string failure;
            try {
                summary = run_->Run(entries, callbacks, *progress_);
            } catch (const std::exception& error) {
                failure = error.what();
            }
            QMetaObject::invokeMethod(this, [this, summary, failure] { RunEnded(summary, failure); },
                                      Qt::QueuedConnection);
        });
    } catch (const std::system_error& error) {
        SetWorking(false);
        ShowMessage(error.what(), MessageStyle::Error);
    }
}

void BatchView::Cancel() {
    if (!Working()) return;
    (checking_ ? checking_ : progress_.get())->Cancel();
    cancelButton_->setEnabled(false);
}

void BatchView::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    checking_ = &progress;
    SetWorking(true);
    progressBar_->setRange(0, 0);  // busy: how far a check is cannot be told
    ShowNews(*currentLabel_, QStringLiteral("正在检查文件…"));
    struct Restore {
        BatchView& view;
        ~Restore() {
            view.checking_ = nullptr;
            view.progressBar_->setRange(0, kSteps);
            view.progressBar_->setValue(0);
            ShowNews(*view.currentLabel_, {});
            view.SetWorking(false);
            if (view.closeAsked_) QTimer::singleShot(0, &view, &QWidget::close);
        }
    } restore{*this};
    if (closeAsked_) progress.Cancel();

    QEventLoop loop;
    std::exception_ptr failure;
    const auto runWork = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    std::optional<std::thread> checker;
    try {
        checker.emplace([&] {
            runWork();
            QMetaObject::invokeMethod(&loop, &QEventLoop::quit, Qt::QueuedConnection);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the checks run here, the view frozen until they end.
    }
    if (checker) {
        loop.exec();
        checker->join();
    } else {
        runWork();
    }
    if (failure) std::rethrow_exception(failure);
}

void BatchView::ShowProgress() {
    // Once cancelled, the bar stays where the work stopped: files given up are not progress.
    if (!run_ || progress_->CancelAsked()) return;
    const BatchProgress now = run_->Progress();
    progressBar_->setValue(std::min(int(now.Fraction() * kSteps), kSteps));
    if (!Working()) return;
    QString current = QString::fromStdString(ShownText(now.currentFile));
    if (const auto found = rows_.find(now.currentFile); found != rows_.end())
        current = list_->topLevelItem(found->second.front())->text(NameColumn);
    if (!current.isEmpty() && now.filesAtWork > 1)
        current = QStringLiteral("%1 等 %2 个文件").arg(current).arg(now.filesAtWork);
    ShowNews(*currentLabel_, current.isEmpty() ? QString() : QStringLiteral("正在处理：%1").arg(current));
}

void BatchView::QueueNews(RowNews news) {
    const std::lock_guard guard(newsLock_);
    news_.push_back(std::move(news));
}

void BatchView::ApplyNews() {
    std::vector<RowNews> news;
    {
        const std::lock_guard guard(newsLock_);
        news.swap(news_);
    }
    for (const RowNews& told : news) {
        if (told.report) FileFinished(*told.report);
        else FileStarted(told.path);
    }
}

void BatchView::FileStarted(const std::string& path) {
    const auto found = rows_.find(path);
    if (found == rows_.end()) return;
    for (int row : found->second) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        if (item->text(ResultColumn).isEmpty()) {
            item->setText(ResultColumn, QStringLiteral("正在处理…"));
            return;
        }
    }
}

void BatchView::FileFinished(const FileReport& report) {
    const auto found = rows_.find(report.entry.path);
    if (found == rows_.end()) return;
    const QString processing = QStringLiteral("正在处理…");
    for (int row : found->second) {
        QTreeWidgetItem* item = list_->topLevelItem(row);
        const QString now = item->text(ResultColumn);
        if (!now.isEmpty() && now != processing) continue;  // an earlier row of the same path
        item->setText(ResultColumn, ResultText(report.result));
        const QString line = QString::fromStdString(ShownText(RowLine(report, commonFolder_.toStdString())));
        item->setText(LineColumn, line);
        item->setToolTip(LineColumn, WrappedToolTip(line));
        const bool failed = report.result == FileResult::Failed;
        item->setIcon(ResultColumn, failed ? style()->standardIcon(QStyle::SP_MessageBoxCritical) : QIcon());
        // In place, the row shows what the file is now: its new form once done, and also
        // after a failure that came once it was in place (its folder's flush).
        if (replacedInPlace_ && (report.result == FileResult::Done || report.result == FileResult::Failed)) {
            std::int64_t size = -1;
            const EntryKind kind = ClassifyFile(report.entry.path, report.entry.named, &size);
            item->setText(KindColumn, KindText(kind));
            SetSize(*item, SizeColumn, size);
        }
        return;
    }
}

void BatchView::RunEnded(const BatchSummary& summary, const std::string& failure) {
    worker_.join();
    ApplyNews();
    ShowProgress();
    run_.reset();
    listed_ = false;  // the files have changed: listed again before the next run
    ShowNews(*summaryLabel_, QString::fromStdString(EndOfRun(summary).text));
    ShowNews(*currentLabel_, {});
    SetWorking(false);
    emit runEnded();
    if (closeAsked_) {
        QTimer::singleShot(0, this, &QWidget::close);
        return;
    }
    const BatchEnding ending = EndOfRun(summary);
    if (!failure.empty()) return ShowMessage(ending.text + '\n' + failure, MessageStyle::Error);
    ShowMessage(ending.text, ending.style);
}

void BatchView::SetWorking(bool working) {
    for (QWidget* control : std::initializer_list<QWidget*>{passwordBox_, outBox_, browseButton_, encryptButton_,
                                                             decryptButton_})
        control->setEnabled(!working);
    cancelButton_->setEnabled(working);
    cancelButton_->setVisible(working);
    if (working) {
        cancelButton_->setFocus();
        ticker_->start();
    } else {
        ticker_->stop();
        list_->setFocus();  // where the results are read
    }
}

namespace {

// The local files and folders a drag carries; empty when it carries anything else too.
QStringList DroppedNames(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    QStringList names;
    for (const QUrl& url : data->urls()) {
        if (!url.isLocalFile() || url.toLocalFile().isEmpty()) return {};
        names << url.toLocalFile();
    }
    return names;
}

}  // namespace

void BatchView::dragEnterEvent(QDragEnterEvent* event) {
    if (!Working() && !DroppedNames(event->mimeData()).isEmpty()) event->acceptProposedAction();
}

void BatchView::dropEvent(QDropEvent* event) {
    if (Working()) return;
    const QStringList names = DroppedNames(event->mimeData());
    if (names.isEmpty()) return;
    event->acceptProposedAction();
    names_ << names;
    names_.removeDuplicates();
    List();
}

void BatchView::closeEvent(QCloseEvent* event) {
    if (Working()) {
        closeAsked_ = true;
        Cancel();
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

bool BatchView::AskYesNo(const std::string& question) { return AskYesNoBox(QString::fromStdString(question)); }

std::optional<std::size_t> BatchView::AskChoice(const std::string& question, const std::vector<std::string>& choices,
                                                std::size_t defaultChoice) {
    return AskChoiceBox(QString::fromStdString(question), choices, defaultChoice);
}

std::optional<std::string> BatchView::AskPasswordAgain() { return AskPasswordAgainDialog(this); }

void BatchView::ShowMessage(const std::string& text, MessageStyle style) {
    ShowMessageBox(QString::fromStdString(text), style);
}

}  // namespace jiajiemi
