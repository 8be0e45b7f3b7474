// SPDX-License-Identifier: MIT
// The tool's window: its controls in pixels, its keys, browse and the Qt side of the
// commands' surface. It translates between widgets and the commands; it decides nothing.
#include "window/main_window.h"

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
#include <QFileInfo>
#include <QFontInfo>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QKeyEvent>
#include <QKeySequence>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QShortcut>
#include <QStyle>
#include <QTimer>
#include <QUrl>
#include <QWindow>

#include <algorithm>
#include <exception>
#include <optional>
#include <system_error>
#include <thread>

namespace jiajiemi {

namespace {

constexpr int kEditHeight = 20;

QLabel* MakeLabel(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QString::fromUtf8(name));
    label->setTextFormat(Qt::PlainText);  // an "&" would be shown as it is
    label->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    label->setGeometry(place);
    return label;
}

QLineEdit* MakeEdit(QWidget* parent, const char* name, QRect place) {
    auto* edit = new QLineEdit(parent);
    edit->setObjectName(QString::fromUtf8(name));
    edit->setGeometry(place);
    edit->setFocusPolicy(Qt::StrongFocus);
    return edit;
}

QPushButton* MakeButton(QWidget* parent, const char* name, const QString& text, QRect place) {
    auto* button = new QPushButton(text, parent);
    button->setObjectName(QString::fromUtf8(name));
    button->setGeometry(place);
    // Enter must never run a command, so no button is or becomes the default one.
    button->setAutoDefault(false);
    button->setDefault(false);
    button->setFocusPolicy(Qt::StrongFocus);
    return button;
}

}  // namespace

MainWindow::MainWindow(QWidget* parent)
    : QWidget(parent, Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                          Qt::WindowCloseButtonHint),
      openDialog_(FileDialogKind::Open, "请输入欲加解密的文件名："),
      saveDialog_(FileDialogKind::Save, "请输入欲保存到的文件名：") {
    InstallWindowRole();
    setWindowTitle(QStringLiteral("加解密工具："));
    Describe(*this, QStringLiteral("用密码加密一个文件，或把加密文件解密"));
    setAttribute(Qt::WA_DeleteOnClose);

    TakeApplicationPalette();
    setAutoFillBackground(true);

    CreateControls();
    FitControlsToFont();
    CentreOnScreen();

    // Esc closes like the close button, whichever control has the focus.
    auto* escape = new QShortcut(QKeySequence(Qt::Key_Escape), this);
    escape->setContext(Qt::WindowShortcut);
    connect(escape, &QShortcut::activated, this, &QWidget::close);

    connect(browseButton_, &QPushButton::clicked, this, &MainWindow::Browse);
    connect(encryptButton_, &QPushButton::clicked, this, &MainWindow::encryptRequested);
    connect(decryptButton_, &QPushButton::clicked, this, &MainWindow::decryptRequested);
}

void MainWindow::CreateControls() {
    fileLabel_ = MakeLabel(this, "标签1", QStringLiteral("选择欲加解密的文件名："), {8, 16, 128, 16});
    fileNameBox_ = MakeEdit(this, "文件名编辑框", {6, 40, 122, kEditHeight});
    browseButton_ = MakeButton(this, "浏览按钮", QStringLiteral("..."), {141, 40, 30, 20});
    passwordLabel_ = MakeLabel(this, "标签2", QStringLiteral("请输入密码："), {8, 64, 88, 16});
    // What the file named is, told by its content, in the room right of 标签2 under the
    // file box: the frame keeps its design size.
    kindLabel_ = MakeLabel(this, "文件类型标签", {}, {96, 64, 75, 16});
    kindLabel_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    kindLabel_->hide();
    passwordBox_ = MakeEdit(this, "密码编辑框", {6, 85, 122, kEditHeight});
    MaskPassword(*passwordBox_);
    encryptButton_ = MakeButton(this, "加密", QStringLiteral("加密(&E)"), {8, 120, 80, 32});
    decryptButton_ = MakeButton(this, "解密", QStringLiteral("解密(&D)"), {96, 120, 80, 32});

    // Each box is named by its label (the buddy gives readers the labelled-by relation);
    // a button by its caption, but "..." says nothing.
    fileLabel_->setBuddy(fileNameBox_);
    passwordLabel_->setBuddy(passwordBox_);
    Describe(*fileNameBox_, QStringLiteral("欲加密或解密的文件的路径，可以键入，也可以用“浏览”按钮选择"));
    Describe(*kindLabel_, QStringLiteral("指定文件的类型，由文件内容判断"));
    connect(fileNameBox_, &QLineEdit::textChanged, this, &MainWindow::ShowFileStatus);
    Describe(*browseButton_, QStringLiteral("打开文件对话框，选择欲加解密的文件"), QStringLiteral("浏览"));
    Describe(*passwordBox_, QStringLiteral("加密或解密所用的密码，输入的字符显示为星号"));
    Describe(*encryptButton_, QStringLiteral("加密指定文件，先再次询问密码，然后询问保存到哪里"));
    Describe(*decryptButton_, QStringLiteral("检查密码和文件，解密后询问保存到哪里"));

    // A drop anywhere on the window, the boxes included, is the window's own (a file's
    // path); the boxes do not take dragged text.
    fileNameBox_->setAcceptDrops(false);
    setAcceptDrops(true);

    setTabOrder(fileNameBox_, browseButton_);
    setTabOrder(browseButton_, passwordBox_);
    setTabOrder(passwordBox_, encryptButton_);
    setTabOrder(encryptButton_, decryptButton_);
    fileNameBox_->setFocus();
}

namespace {

// A design rectangle at a scale; each edge is rounded on its own, so that controls that
// touched or lined up at the design size still do.
QRect Scaled(const QRect& place, double scale) {
    const int left = qRound(place.left() * scale);
    const int top = qRound(place.top() * scale);
    return {left, top, qRound((place.left() + place.width()) * scale) - left,
            qRound((place.top() + place.height()) * scale) - top};
}

QSize Scaled(const QSize& size, double scale) { return {qRound(size.width() * scale), qRound(size.height() * scale)}; }

}  // namespace

// The default GUI font of some desktops is a little too wide for the design's controls,
// above all for CJK texts: then its size is stepped down a little until every text fits,
// and the window keeps its design size. A font much larger than that (large text, chosen
// by the user) is kept, and the window and its controls grow in proportion instead.
void MainWindow::FitControlsToFont() {
    const QRect labelPlaces[] = {fileLabel_->geometry(), passwordLabel_->geometry()};
    const QRect buttonPlaces[] = {browseButton_->geometry(), encryptButton_->geometry(), decryptButton_->geometry()};
    const int frame = 2 * style()->pixelMetric(QStyle::PM_DefaultFrameWidth);

    const auto fits = [&](const QFont& font, double scale) {
        const QFontMetrics metrics(font);
        const QLabel* labels[] = {fileLabel_, passwordLabel_};
        for (int i = 0; i < 2; ++i) {
            const QRect place = Scaled(labelPlaces[i], scale);
            if (metrics.horizontalAdvance(labels[i]->text()) > place.width() || metrics.height() > place.height() + 1) {
                return false;
            }
        }
        const QPushButton* buttons[] = {browseButton_, encryptButton_, decryptButton_};
        for (int i = 0; i < 3; ++i) {
            const QRect place = Scaled(buttonPlaces[i], scale);
            const QString shown = QString(buttons[i]->text()).remove(u'&');
            if (metrics.horizontalAdvance(shown) + 8 > place.width() || metrics.height() + 4 > place.height()) {
                return false;
            }
        }
        return metrics.height() + frame <= qRound(kEditHeight * scale);
    };

    // Stepped down by at most this share of its size, a font is still the one the desktop
    // meant; beyond it the user asked for larger text.
    constexpr double kMostShrink = 0.15;
    QFont font = QApplication::font();
    const int wanted = QFontInfo(font).pixelSize();
    const int smallest = std::max(8, int(wanted * (1 - kMostShrink)));
    QFont shrunk = font;
    for (int pixels = wanted; !fits(shrunk, 1) && pixels > smallest;) shrunk.setPixelSize(--pixels);
    double scale = 1;
    if (fits(shrunk, 1)) {
        font = shrunk;
    } else {
        while (!fits(font, scale)) scale += 0.05;
    }
    if (font != QApplication::font()) setFont(font);

    scale_ = scale;
    if (scale != 1) {
        for (QWidget* control : std::initializer_list<QWidget*>{fileLabel_, fileNameBox_, browseButton_, passwordLabel_,
                                                                kindLabel_, passwordBox_, encryptButton_, decryptButton_}) {
            control->setGeometry(Scaled(control->geometry(), scale));
        }
    }
    // An edit box never gets lower than one line of its text plus its frame.
    const int needed = QFontMetrics(font).height() + frame;
    for (QLineEdit* edit : {fileNameBox_, passwordBox_}) {
        if (edit->height() < needed) edit->resize(edit->width(), needed);
    }
    setFixedSize(Scaled(kSmallestClient, scale_));
}

// The window's ground is the colour of a button's face in whatever palette the platform
// gives, light or dark, and follows it when it changes.
void MainWindow::TakeApplicationPalette() {
    QPalette colours = QApplication::palette(this);
    colours.setColor(QPalette::Window, colours.color(QPalette::Button));
    setPalette(colours);
}

void MainWindow::CentreOnScreen() {
    const QScreen* screen = QGuiApplication::primaryScreen();
    if (!screen) return;
    const QRect whole = screen->geometry();  // the whole screen, not the work area
    const QSize outer = frameKnown_ ? frameGeometry().size() : size();
    placedAt_ = whole.topLeft() + QPoint((whole.width() - outer.width()) / 2, (whole.height() - outer.height()) / 2);
    move(placedAt_);
}

// Once the window manager tells how thick its frame is, the client area is sized so that
// the outer size is the intended one, and the window is centred again if still in place.
void MainWindow::FitToFrame() {
    if (frameKnown_ || !isVisible() || !windowHandle()) return;
    const QMargins frame = windowHandle()->frameMargins();
    if (frame.isNull()) return;
    frameKnown_ = true;
    const QSize smallest = Scaled(kSmallestClient, scale_);
    const QSize outer = Scaled(kOuterSize, scale_);
    const QSize client(std::max(smallest.width(), outer.width() - frame.left() - frame.right()),
                       std::max(smallest.height(), outer.height() - frame.top() - frame.bottom()));
    const bool unmoved = pos() == placedAt_;
    setFixedSize(client);
    if (unmoved) CentreOnScreen();
}

bool MainWindow::event(QEvent* event) {
    const bool handled = QWidget::event(event);
    switch (event->type()) {
        case QEvent::Show:
            // The style marks the control with the focus only once the keyboard has moved
            // it, and showing a window forgets that; here it is always marked, from the
            // start and after every dialog.
            setAttribute(Qt::WA_KeyboardFocusChange);
            FitToFrame();
            break;
        case QEvent::Move:
        case QEvent::Resize:
            FitToFrame();
            break;
        case QEvent::ApplicationPaletteChange:
            TakeApplicationPalette();
            break;
        case QEvent::WindowActivate:
            // The file may have changed meanwhile, by a command of this window or another.
            ShowFileStatus();
            break;
        default:
            break;
    }
    return handled;
}

void MainWindow::WindowCreated(const std::string& runDirectory) {
    openDialog_.initialFolder = runDirectory;
    saveDialog_.initialFolder = runDirectory;
}

// A file chosen, the password is what the user types next.
void MainWindow::Browse() {
    if (!OpenFileDialog(openDialog_, this)) return;
    fileNameBox_->setText(QString::fromStdString(openDialog_.fileName));
    passwordBox_->setFocus();
}

void MainWindow::SetFileNameText(const std::string& path) {
    fileNameBox_->setText(QString::fromStdString(path));
    passwordBox_->setFocus();
}

// The kind of the file named beside the box, and the whole path with its kind and size in
// the box's tooltip: the box itself shows only a part of a long path.
void MainWindow::ShowFileStatus() {
    const QString path = fileNameBox_->text();
    const FileStatus status = StatusOfFile(path.toStdString());
    const QString kind = QString::fromStdString(status.kind);
    kindLabel_->setText(kind);
    kindLabel_->setVisible(!kind.isEmpty());
    QString tip = path;
    if (!kind.isEmpty()) {
        tip += u'\n' + kind;
        if (status.size >= 0) tip += QStringLiteral("，") + QString::fromStdString(SizeText(status.size));
    }
    fileNameBox_->setToolTip(path.isEmpty() ? QString() : WrappedToolTip(tip));
}

std::string MainWindow::FileNameText() { return fileNameBox_->text().toStdString(); }

std::string MainWindow::PasswordText() { return passwordBox_->text().toStdString(); }

bool MainWindow::OpenSaveDialog() {
    if (closeAsked_) return false;  // the user is leaving: nothing more to ask (see ShowMessage)
    return OpenFileDialog(saveDialog_, this);
}

namespace {

QString FromUtf8(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

}  // namespace

bool MainWindow::AskYesNo(const std::string& question) {
    if (closeAsked_) return false;
    return AskYesNoBox(QString::fromStdString(question));
}

std::optional<std::string> MainWindow::AskPasswordAgain() {
    if (closeAsked_) return std::nullopt;
    return AskPasswordAgainDialog(this);
}

void MainWindow::ShowMessage(const std::string& text, MessageStyle style) {
    // The user closed the window while the work ended anyway: the command finishes without
    // a box, so that the window closes as soon as it returns.
    if (closeAsked_) return;
    ShowMessageBox(QString::fromStdString(text), style);
}

namespace {

// The one local file, not a folder, that a drag carries; empty for anything else.
QString DroppedFile(const QMimeData* data) {
    if (!data || !data->hasUrls() || data->urls().size() != 1) return {};
    const QUrl url = data->urls().front();
    if (!url.isLocalFile()) return {};
    const QString path = url.toLocalFile();
    return QFileInfo(path).isDir() ? QString() : path;
}


// Several local files, or one local folder, that a drag carries; empty for anything else.
QStringList DroppedBatch(const QMimeData* data) {
    if (!data || !data->hasUrls()) return {};
    const QList<QUrl> urls = data->urls();
    QStringList names;
    for (const QUrl& url : urls) {
        if (!url.isLocalFile()) return {};
        names << url.toLocalFile();
    }
    if (names.size() == 1 && !QFileInfo(names.front()).isDir()) return {};
    return names;
}

}  // namespace

void MainWindow::dragEnterEvent(QDragEnterEvent* event) {
    if (running_) return;
    if (!DroppedFile(event->mimeData()).isEmpty() || !DroppedBatch(event->mimeData()).isEmpty())
        event->acceptProposedAction();
}

void MainWindow::dropEvent(QDropEvent* event) {
    if (running_) return;
    if (const QStringList names = DroppedBatch(event->mimeData()); !names.isEmpty()) {
        event->acceptProposedAction();
        emit batchRequested(names);
        return;
    }
    const QString path = DroppedFile(event->mimeData());
    if (path.isEmpty()) return;
    fileNameBox_->setText(path);
    event->acceptProposedAction();
}

void MainWindow::closeEvent(QCloseEvent* event) {
    if (running_) {
        running_->Cancel();
        closeAsked_ = true;
        event->ignore();
        return;
    }
    QWidget::closeEvent(event);
}

namespace {

// Eats the user's input to the program while a command works, as a modal dialog would:
// a second click must not start a second command. Painting and timers go on, and the
// busy box with its cancel button takes input as usual.
class InputBlocker : public QObject {
public:
    InputBlocker(const QWidget& busyBox, std::function<void()> cancel) : busyBox_(busyBox), cancel_(std::move(cancel)) {}

protected:
    bool eventFilter(QObject* watched, QEvent* event) override {
        // Esc cancels wherever the keyboard is: the window manager may have left it on the
        // main window rather than on the busy box.
        const bool key = event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride;
        if (key && static_cast<QKeyEvent*>(event)->key() == Qt::Key_Escape) {
            cancel_();
            return true;
        }
        switch (event->type()) {
        case QEvent::MouseButtonPress:
        case QEvent::MouseButtonRelease:
        case QEvent::MouseButtonDblClick:
        case QEvent::KeyPress:
        case QEvent::KeyRelease:
        case QEvent::Wheel:
        case QEvent::Shortcut:
        case QEvent::ShortcutOverride:
        case QEvent::DragEnter:
        case QEvent::Drop:
            return !InBusyBox(watched);
        default:
            return QObject::eventFilter(watched, event);
        }
    }

private:
    bool InBusyBox(QObject* watched) const {
        if (const auto* widget = qobject_cast<QWidget*>(watched)) return widget->window() == &busyBox_;
        if (const auto* window = qobject_cast<QWindow*>(watched)) return window == busyBox_.windowHandle();
        return false;
    }

    const QWidget& busyBox_;
    std::function<void()> cancel_;
};

}  // namespace

void MainWindow::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    QGuiApplication::setOverrideCursor(Qt::WaitCursor);
    // A command that takes longer than half a second shows how far it is in a small box,
    // whose cancel button (or Esc) stops it.
    constexpr int Steps = 1000;
    QProgressDialog busyBox(FromUtf8(messages::Working), FromUtf8(messages::Cancel), 0, Steps, this);
    busyBox.setObjectName(QStringLiteral("进度框"));
    busyBox.setWindowTitle(windowTitle());
    // Not modal to Qt: the blocker below keeps every other input out, and a key meant for
    // the box that the window manager leaves with the main window (Esc) still arrives.
    busyBox.setWindowModality(Qt::NonModal);
    busyBox.setAutoClose(false);
    busyBox.setAutoReset(false);
    busyBox.setMinimumDuration(500);
    busyBox.setValue(0);
    if (auto* bar = busyBox.findChild<QProgressBar*>()) {
        Describe(*bar, QStringLiteral("已完成的部分"), QStringLiteral("进度"));
    }
    const auto cancel = [&progress, &busyBox] {
        progress.Cancel();
        busyBox.hide();
    };
    connect(&busyBox, &QProgressDialog::canceled, &busyBox, cancel);
    bool boxActivated = false;
    QTimer ticker;
    connect(&ticker, &QTimer::timeout, &busyBox, [&] {
        if (progress.CancelAsked()) return;
        // Esc in the box cancels it without its canceled signal.
        if (busyBox.wasCanceled()) return cancel();
        // A step that announces nothing (the final flush) shows that it is busy, not 0 %.
        const int maximum = progress.Measured() ? Steps : 0;
        if (busyBox.maximum() != maximum) busyBox.setRange(0, maximum);
        busyBox.setValue(int(progress.Fraction() * maximum));
        // Once, when it shows, and only while the user is in this program.
        if (busyBox.isVisible() && !boxActivated && QGuiApplication::applicationState() == Qt::ApplicationActive) {
            busyBox.activateWindow();
            boxActivated = true;
        }
    });
    ticker.start(50);
    InputBlocker blocker(busyBox, cancel);
    qApp->installEventFilter(&blocker);
    running_ = &progress;
    if (closeAsked_) progress.Cancel();
    // However the work ends, the window is itself again afterwards.
    struct Restore {
        MainWindow& window;
        InputBlocker& blocker;
        ~Restore() {
            window.running_ = nullptr;
            qApp->removeEventFilter(&blocker);
            QGuiApplication::restoreOverrideCursor();
            if (window.closeAsked_) QTimer::singleShot(0, &window, &QWidget::close);
        }
    } restore{*this, blocker};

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
        // No thread to be had: the work runs here, the window frozen until it ends, as it
        // would with no threads at all.
    }
    if (worker) {
        loop.exec();
        worker->join();
    } else {
        runWork();
    }
    if (failure) std::rethrow_exception(failure);
}

}  // namespace jiajiemi
