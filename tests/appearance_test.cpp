// SPDX-License-Identifier: MIT
// Every window (the batch view and 更改密码 too) at the platform's font and at a 20-point one, in a light and a dark palette
// (and, run again with QT_SCALE_FACTOR=2, at double scale): each text fits its control, no
// two controls overlap, the focus shows, the access keys are underlined and every colour
// comes from the palette. With JIAJIEMI_SHOT_DIR set, each window checked is saved there
// as a PNG picture.
#include "window/batch_view.h"
#include "window/change_password_dialog.h"
#include "window/main_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDialog>
#include <QDir>
#include <QFontInfo>
#include <QFile>
#include <QFontMetrics>
#include <QHeaderView>
#include <QImage>
#include <QLabel>
#include <QLibraryInfo>
#include <QLineEdit>
#include <QLocale>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QProgressDialog>
#include <QPushButton>
#include <QStyle>
#include <QStyleOptionButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QTranslator>
#include <QTreeWidget>
#include <QWindow>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include <sys/stat.h>

using namespace jiajiemi;

namespace {

// A dark palette as a desktop's dark theme gives it: light text on dark grounds.
QPalette DarkPalette() {
    QPalette dark;
    const QColor text(0xe6, 0xe6, 0xe6);
    const QColor dimmed(0x80, 0x80, 0x80);
    dark.setColor(QPalette::Window, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::WindowText, text);
    dark.setColor(QPalette::Base, QColor(0x1e, 0x1e, 0x1e));
    dark.setColor(QPalette::AlternateBase, QColor(0x26, 0x26, 0x26));
    dark.setColor(QPalette::Text, text);
    dark.setColor(QPalette::Button, QColor(0x3a, 0x3a, 0x3a));
    dark.setColor(QPalette::ButtonText, text);
    dark.setColor(QPalette::BrightText, Qt::white);
    dark.setColor(QPalette::Highlight, QColor(0x3d, 0x7a, 0xd6));
    dark.setColor(QPalette::HighlightedText, Qt::white);
    dark.setColor(QPalette::ToolTipBase, QColor(0x2d, 0x2d, 0x2d));
    dark.setColor(QPalette::ToolTipText, text);
    dark.setColor(QPalette::PlaceholderText, dimmed);
    dark.setColor(QPalette::Light, QColor(0x50, 0x50, 0x50));
    dark.setColor(QPalette::Midlight, QColor(0x44, 0x44, 0x44));
    dark.setColor(QPalette::Mid, QColor(0x30, 0x30, 0x30));
    dark.setColor(QPalette::Dark, QColor(0x20, 0x20, 0x20));
    dark.setColor(QPalette::Shadow, Qt::black);
    for (QPalette::ColorRole role : {QPalette::WindowText, QPalette::Text, QPalette::ButtonText}) {
        dark.setColor(QPalette::Disabled, role, dimmed);
    }
    return dark;
}

double MeanLightness(const QImage& image) {
    double sum = 0;
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) sum += QColor(image.pixel(x, y)).lightnessF();
    }
    return sum / (double(image.width()) * image.height());
}

QString Shown(const QAbstractButton& button) { return QString(button.text()).remove(u'&'); }

// The room a push button's style leaves for its caption.
QRect CaptionRoom(QPushButton& button) {
    QStyleOptionButton option;
    option.initFrom(&button);
    option.text = button.text();
    option.features = button.isDefault() ? QStyleOptionButton::DefaultButton : QStyleOptionButton::None;
    return button.style()->subElementRect(QStyle::SE_PushButtonContents, &option, &button);
}

// Every text of window fits its control, every control lies inside window, and no two
// controls side by side overlap.
void CheckFits(QWidget& window) {
    const QString where = window.objectName().isEmpty() ? window.windowTitle() : window.objectName();
    const QList<QWidget*> controls = window.findChildren<QWidget*>();
    for (QWidget* control : controls) {
        if (!control->isVisible() || control->isWindow()) continue;
        const QString name = where + "/" + (control->objectName().isEmpty() ? control->metaObject()->className()
                                                                            : control->objectName());
        const QRect inWindow(control->mapTo(&window, QPoint(0, 0)), control->size());
        QVERIFY2(window.rect().contains(inWindow), qPrintable(name + " reaches outside its window"));
        const QFontMetrics metrics(control->font());
        // A label whose whole text is its tooltip (a folder's path) is drawn cut in its middle
        // where it lacks room.
        const auto cutByDesign = [](const QLabel& label) { return label.toolTip() == label.text(); };
        if (auto* label = qobject_cast<QLabel*>(control); label && !label->text().isEmpty() && !cutByDesign(*label)) {
            const QRect room = label->contentsRect();
            if (label->wordWrap()) {
                QVERIFY2(label->heightForWidth(label->width()) <= label->height(),
                         qPrintable(name + ": its wrapped text is higher than the label"));
            } else {
                // A label with a buddy shows its "&" as the underline of the access key.
                QString shown = label->text();
                if (label->buddy()) shown.replace(QStringLiteral("&&"), QStringLiteral("\x01")).remove(u'&').replace(u'\x01', u'&');
                const QStringList lines = shown.split(u'\n');
                for (const QString& line : lines) {
                    QVERIFY2(metrics.horizontalAdvance(line) <= room.width(),
                             qPrintable(QStringLiteral("%1: “%2” needs %3 px, has %4").arg(name, line)
                                            .arg(metrics.horizontalAdvance(line)).arg(room.width())));
                }
                QVERIFY2(metrics.height() * lines.size() <= room.height() + 1,
                         qPrintable(name + ": its text is higher than the label"));
            }
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            const QRect room = CaptionRoom(*button);
            const int needed = metrics.horizontalAdvance(Shown(*button)) +
                               (button->icon().isNull() ? 0 : button->iconSize().width() + 4);
            QVERIFY2(needed <= room.width(), qPrintable(QStringLiteral("%1: “%2” needs %3 px, has %4")
                                                            .arg(name, Shown(*button)).arg(needed).arg(room.width())));
            QVERIFY2(metrics.height() <= room.height(), qPrintable(name + ": its caption is higher than the button"));
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            const int frame = 2 * edit->style()->pixelMetric(QStyle::PM_DefaultFrameWidth, nullptr, edit);
            QVERIFY2(metrics.height() + frame <= edit->height(), qPrintable(name + ": a line of text does not fit"));
        }
    }
    for (QWidget* one : controls) {
        for (QWidget* other : controls) {
            if (one >= other || one->parentWidget() != other->parentWidget()) continue;
            if (!one->isVisible() || !other->isVisible() || one->isWindow() || other->isWindow()) continue;
            QVERIFY2(!one->geometry().intersects(other->geometry()),
                     qPrintable(QStringLiteral("%1: %2 and %3 overlap").arg(where, one->objectName(), other->objectName())));
        }
    }
}

// Every colour a control paints with is the palette's: the application's, or for the
// main window's ground the application's button face.
void CheckColoursFromPalette(QWidget& window) {
    const QPalette wanted = QApplication::palette();
    QList<QWidget*> controls = window.findChildren<QWidget*>();
    controls.append(&window);
    for (QWidget* control : controls) {
        for (QPalette::ColorRole role : {QPalette::Window, QPalette::WindowText, QPalette::Base, QPalette::Text,
                                         QPalette::Button, QPalette::ButtonText, QPalette::Highlight}) {
            const QColor colour = control->palette().color(QPalette::Active, role);
            const bool fromPalette = colour == wanted.color(QPalette::Active, role) ||
                                     (role == QPalette::Window && colour == wanted.color(QPalette::Active, QPalette::Button));
            QVERIFY2(fromPalette, qPrintable(QStringLiteral("%1: colour role %2 is %3, not the palette's")
                                                 .arg(control->objectName()).arg(int(role)).arg(colour.name())));
        }
    }
}

// Every column title of list fits its section, and so does every cell's text but the file
// names' (a long name is cut in its middle, its whole path in the tooltip).
void CheckColumnsFit(QTreeWidget& list, int nameColumn) {
    const QFontMetrics metrics(list.font());
    QHeaderView& header = *list.header();
    const int headerMargin = 2 * list.style()->pixelMetric(QStyle::PM_HeaderMargin, nullptr, &header);
    const int cellMargin = 2 * (list.style()->pixelMetric(QStyle::PM_FocusFrameHMargin, nullptr, &list) + 1);
    for (int column = 0; column < list.columnCount(); ++column) {
        const QString title = list.headerItem()->text(column);
        const int room = header.sectionSize(column);
        QVERIFY2(metrics.horizontalAdvance(title) + headerMargin <= room,
                 qPrintable(QStringLiteral("column “%1” needs %2 px, has %3")
                                .arg(title).arg(metrics.horizontalAdvance(title) + headerMargin).arg(room)));
        if (column == nameColumn || column == list.columnCount() - 1) continue;  // the last one stretches
        for (int row = 0; row < list.topLevelItemCount(); ++row) {
            const QString text = list.topLevelItem(row)->text(column);
            QVERIFY2(metrics.horizontalAdvance(text) + cellMargin <= room,
                     qPrintable(QStringLiteral("“%1” needs %2 px in column “%3”, has %4")
                                    .arg(text).arg(metrics.horizontalAdvance(text) + cellMargin).arg(title).arg(room)));
        }
    }
}

}  // namespace

class AppearanceTest : public QObject {
    Q_OBJECT

private:
    QTranslator translator_;
    QFont platformFont_;
    QPalette platformPalette_;
    QPointer<MainWindow> window_;
    QString shot_;  // the name this row's pictures start with

    void Open() {
        window_ = new MainWindow;
        window_->show();
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }

    void Save(QWidget& window, const QString& what) {
        const QString folder = qEnvironmentVariable("JIAJIEMI_SHOT_DIR");
        if (folder.isEmpty()) return;
        QDir().mkpath(folder);
        window.grab().save(QDir(folder).filePath(shot_ + "-" + what + ".png"));
    }

    // Runs open, which shows a dialog and waits for it; check runs on that dialog as soon as
    // it is up (found by find), after which the dialog is closed by close.
    void WhileShown(const std::function<QWidget*()>& find, const std::function<void(QWidget&)>& check,
                    const std::function<void(QWidget&)>& close, const std::function<void()>& open) {
        bool seen = false;
        QTimer poll;
        poll.setInterval(10);
        connect(&poll, &QTimer::timeout, this, [&] {
            QWidget* dialog = find();
            if (!dialog || !dialog->isVisible()) return;
            poll.stop();
            seen = true;
            check(*dialog);
            close(*dialog);
        });
        poll.start();
        open();
        QVERIFY(seen);
    }

    static QWidget* Modal() { return QApplication::activeModalWidget(); }
    static void Reject(QWidget& dialog) { static_cast<QDialog&>(dialog).reject(); }

    void CheckWindow(QWidget& window, const QString& what) {
        CheckFits(window);
        CheckColoursFromPalette(window);
        Save(window, what);
    }

private slots:
    void initTestCase() {
        // Qt's own captions (确定, 取消...) in Chinese, as the program shows them.
        if (translator_.load(QLocale(QLocale::Chinese, QLocale::China), QStringLiteral("qtbase"), QStringLiteral("_"),
                             QLibraryInfo::path(QLibraryInfo::TranslationsPath))) {
            QApplication::installTranslator(&translator_);
        }
        platformFont_ = QApplication::font();
        platformPalette_ = QApplication::palette();
    }

    void cleanup() {
        delete window_;
        QApplication::setFont(platformFont_);
        QApplication::setPalette(platformPalette_);
    }

    void windowsFit_data() {
        QTest::addColumn<int>("points");  // 0: the platform's font
        QTest::addColumn<bool>("dark");
        QTest::newRow("platform font") << 0 << false;
        QTest::newRow("platform font, dark") << 0 << true;
        QTest::newRow("20 pt") << 20 << false;
        QTest::newRow("20 pt, dark") << 20 << true;
    }

    void windowsFit() {
        QFETCH(int, points);
        QFETCH(bool, dark);
        if (points > 0) {
            QFont large = platformFont_;
            large.setPointSize(points);
            QApplication::setFont(large);
        }
        if (dark) QApplication::setPalette(DarkPalette());
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        shot_ = QStringLiteral("scale%1-%2%3").arg(scale, points ? QString::number(points) + "pt" : "font",
                                                   dark ? "-dark" : "");
        Open();

        CheckWindow(*window_, QStringLiteral("main"));
        if (points == 0) {
            // The design's size: its outer size once the frame is known, else its client area.
            if (window_->windowHandle()->frameMargins().isNull()) {
                QCOMPARE(window_->size(), MainWindow::kSmallestClient);
            } else {
                QCOMPARE(window_->frameGeometry().size(), MainWindow::kOuterSize);
            }
        } else {
            // Large text is shown at the size asked for; the window grows around it.
            QCOMPARE(QFontInfo(window_->font()).pointSize(), points);
            QVERIFY(window_->width() > MainWindow::kSmallestClient.width());
        }

        WhileShown(Modal, [&](QWidget& dialog) { CheckWindow(dialog, "confirm"); }, Reject,
                   [&] { window_->AskPasswordAgain(); });
        WhileShown(Modal, [&](QWidget& box) { CheckWindow(box, "error"); }, Reject,
                   [&] { window_->ShowMessage("指定文件在加密过程中被改动，未创建加密文件！", MessageStyle::Error); });
        WhileShown(Modal, [&](QWidget& box) { CheckWindow(box, "question"); }, Reject,
                   [&] { window_->AskYesNo("密码为空，文件内容将不会被加密。仍要继续吗？"); });

        std::atomic<bool> release{false};
        WorkProgress progress;
        progress.Expect(100);
        WhileShown([&]() -> QWidget* { return window_->findChild<QProgressDialog*>(QStringLiteral("进度框")); },
                   [&](QWidget& box) { CheckWindow(box, "progress"); },
                   [&](QWidget&) { release = true; },
                   [&] {
                       window_->RunInBackground([&] {
                           progress.Advance(42);
                           while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                       }, progress);
                   });
    }

    // The batch view on a folder whose rows hold the widest sizes and kinds, at each font
    // and palette: nothing cut, nothing overlapping.
    void batchViewFits_data() { windowsFit_data(); }

    void batchViewFits() {
        QFETCH(int, points);
        QFETCH(bool, dark);
        if (points > 0) {
            QFont large = platformFont_;
            large.setPointSize(points);
            QApplication::setFont(large);
        }
        if (dark) QApplication::setPalette(DarkPalette());
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        shot_ = QStringLiteral("scale%1-%2%3").arg(scale, points ? QString::number(points) + "pt" : "font",
                                                   dark ? "-dark" : "");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const auto write = [&](const QString& name, qint64 size) {
            QFile file(folder.filePath(name));
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.write(QByteArray(size, 'x')) == size);
        };
        write(QStringLiteral("一个名字相当长的文件，长得放不下.txt"), 1023);
        write(QStringLiteral("b.bin"), 1023 * 1024 + 1000);
        QVERIFY(::mkfifo(folder.filePath(QStringLiteral("fifo")).toLocal8Bit().constData(), 0600) == 0);
        QPointer<BatchView> view = new BatchView({folder.path()});
        view->show();
        view->activateWindow();
        QVERIFY(QTest::qWaitForWindowExposed(view));
        CheckWindow(*view, QStringLiteral("batch"));
        auto* list = view->findChild<QTreeWidget*>(QStringLiteral("文件列表"));
        QVERIFY(list);
        QCOMPARE(list->topLevelItemCount(), 3);
        CheckColumnsFit(*list, BatchView::NameColumn);
        delete view;
    }

    // 更改密码 on one file with a long path and on several, at each font and palette, idle
    // and at work (its bar showing): nothing cut, nothing overlapping, the palette's
    // colours, and the focus showing on each control that takes it.
    void changePasswordFits_data() { windowsFit_data(); }

    void changePasswordFits() {
        QFETCH(int, points);
        QFETCH(bool, dark);
        if (points > 0) {
            QFont large = platformFont_;
            large.setPointSize(points);
            QApplication::setFont(large);
        }
        if (dark) QApplication::setPalette(DarkPalette());
        const QString scale = qEnvironmentVariable("QT_SCALE_FACTOR", QStringLiteral("1"));
        shot_ = QStringLiteral("scale%1-%2%3").arg(scale, points ? QString::number(points) + "pt" : "font",
                                                   dark ? "-dark" : "");
        QTemporaryDir folder;
        QVERIFY(folder.isValid());
        const std::string longPath =
            folder.filePath(QStringLiteral("一个名字相当长的加密文件，长得一行放不下，只好在中间省略.txt")).toStdString();
        const std::vector<std::vector<std::string>> rows = {{longPath}, {longPath, longPath + ".2", longPath + ".3"}};
        for (const std::vector<std::string>& files : rows) {
            const QString what = files.size() == 1 ? QStringLiteral("change-password") : QStringLiteral("change-passwords");
            QPointer<ChangePasswordDialog> dialog = new ChangePasswordDialog(files);
            dialog->show();
            dialog->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(dialog));
            CheckWindow(*dialog, what);
            if (points > 0) QCOMPARE(QFontInfo(dialog->font()).pointSize(), points);
            for (QWidget* control : dialog->findChildren<QWidget*>()) {
                if (control->focusPolicy() != Qt::StrongFocus && control->focusPolicy() != Qt::TabFocus) continue;
                if (qobject_cast<QLabel*>(control) || !control->isVisible()) continue;
                const QString name = control->objectName();
                QWidget* elsewhere = dialog->findChild<QWidget*>(name == QStringLiteral("取消按钮") ? "确定按钮" : "取消按钮");
                elsewhere->setFocus();
                QTRY_VERIFY(elsewhere->hasFocus());
                const QImage unfocused = control->grab().toImage();
                control->setFocus();
                QTRY_VERIFY(control->hasFocus());
                QVERIFY2(control->grab().toImage() != unfocused, qPrintable(name + ": the focus does not show"));
            }

            // At work: the bar shows in the room kept for it.
            std::atomic<bool> release{false};
            WorkProgress progress;
            progress.Expect(100);
            WhileShown([&]() -> QWidget* {
                           auto* bar = dialog->findChild<QProgressBar*>(QStringLiteral("进度条"));
                           return bar && bar->isVisible() && bar->value() > 0 ? dialog.data() : nullptr;
                       },
                       [&](QWidget& shown) { CheckWindow(shown, what + "-working"); },
                       [&](QWidget&) { release = true; },
                       [&] {
                           dialog->RunInBackground([&] {
                               progress.Advance(42);
                               while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
                           }, progress);
                       });
            delete dialog;
        }
    }

    // A focused control looks different from the same control unfocused.
    void focusShows_data() {
        QTest::addColumn<QString>("name");
        for (const char* name : {"文件名编辑框", "浏览按钮", "密码编辑框", "加密", "解密"}) {
            QTest::newRow(name) << QString::fromUtf8(name);
        }
    }

    void focusShows() {
        QFETCH(QString, name);
        Open();
        auto* control = window_->findChild<QWidget*>(name);
        QVERIFY(control);
        QWidget* elsewhere = window_->findChild<QWidget*>(name == QStringLiteral("加密") ? "解密" : "加密");
        elsewhere->setFocus();
        QTRY_VERIFY(elsewhere->hasFocus());
        const QImage unfocused = control->grab().toImage();
        control->setFocus();
        QTRY_VERIFY(control->hasFocus());
        const QImage focused = control->grab().toImage();
        QVERIFY2(focused != unfocused, "the focus does not show");
    }

    // The command buttons' access keys are drawn underlined at all times.
    void accessKeysUnderlined() {
        Open();
        for (const char* name : {"加密", "解密"}) {
            auto* button = window_->findChild<QPushButton*>(QString::fromUtf8(name));
            const QString caption = button->text();
            const QImage marked = button->grab().toImage();
            button->setText(Shown(*button));  // the same caption without its access key
            const QImage plain = button->grab().toImage();
            button->setText(caption);
            QVERIFY2(marked != plain, name);
        }
    }

    // In a dark palette the window is dark, and it follows the palette when the desktop
    // changes it while the window is open.
    void darkPalette() {
        Open();
        const double light = MeanLightness(window_->grab().toImage());
        QApplication::setPalette(DarkPalette());
        QTRY_COMPARE(window_->palette().color(QPalette::Window), DarkPalette().color(QPalette::Button));
        CheckColoursFromPalette(*window_);
        const double dark = MeanLightness(window_->grab().toImage());
        QVERIFY2(dark < 0.3 && light > 0.6, qPrintable(QStringLiteral("lightness %1 light, %2 dark").arg(light).arg(dark)));
    }
};

QTEST_MAIN(AppearanceTest)
#include "appearance_test.moc"
