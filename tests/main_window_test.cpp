// SPDX-License-Identifier: MIT
// The window as the user meets it: its controls, keys, the two file dialogs it
// builds from their settings, its message box and the commands' seam.
#include "window/chinese_texts.h"
#include "window/main_window.h"
#include "window/qt_file_dialog.h"
#include "protect/record.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QFontMetrics>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPointer>
#include <QProgressDialog>
#include <QPushButton>
#include <QScreen>
#include <QSignalSpy>
#include <QStyle>
#include <QTextDocument>
#include <QTreeView>
#include <QTemporaryDir>
#include <QTimer>
#include <QUrl>
#include <QtTest>

#include <chrono>
#include <optional>
#include <functional>
#include <thread>
#include <string>
#include <vector>

using namespace jiajiemi;

namespace {

// Records each command asked for, with the texts the window's surface held at that moment.
struct CommandRecord {
    // One emitted command, with copies of the file-name and password texts taken when its signal
    // fired. Later edits to the boxes therefore cannot change what a call recorded.
    struct Call {
        QString command;
        std::string fileName;
        std::string password;
    };
    // Kept in emission order. It is cleared in init, so each test sees only its own commands.
    std::vector<Call> calls;

    // Runs from the connected lambdas in init. Those are direct connections within one thread, so
    // the surface's texts are read while the button's signal is still being emitted.
    void Add(const QString& command, CommandSurface& surface) {
        calls.push_back({command, surface.FileNameText(), surface.PasswordText()});
    }

    // Only the command names, in order, so a test can compare them against a QStringList in one
    // step.
    QStringList Names() const {
        QStringList names;
        for (const Call& call : calls) names << call.command;
        return names;
    }
};

// The window's accessors return std::string. QString::fromStdString reads them as UTF-8, so
// Chinese paths and passwords compare against literal QStrings.
QString Utf8(const std::string& text) { return QString::fromStdString(text); }

}  // namespace

// QtTest calls init before and cleanup after each test function, and again for each data row. So
// every test, and every row of a data-driven test, gets a fresh MainWindow that is shown and
// active.
class MainWindowTest : public QObject {
    Q_OBJECT

private:
    // Filled by the encryptRequested and decryptRequested connections made in init.
    CommandRecord commands_;
    // A QPointer, so it becomes null once the window deletes itself. escapeCloses depends on that,
    // and cleanup's delete of a null pointer does nothing.
    QPointer<MainWindow> window_;
    // The single polling timer behind WhenShown. A later WhenShown replaces any earlier one.
    QPointer<QTimer> answerer_;
    // Created once for the whole test object and shared by all tests. Files made by MakeFile
    // accumulate in it across tests until the object is destroyed.
    QTemporaryDir folder_;

    // Looks a control up by its object name. On a miss it only warns and returns null, so callers
    // that dereference the result at once depend on the name being right.
    template <typename T>
    T* Find(const char* name) {
        T* widget = window_->findChild<T*>(QString::fromUtf8(name));
        if (!widget) qWarning("no control %s", name);
        return widget;
    }

    // Runs answer on the next modal dialog of type T as soon as it shows. The flag tells
    // whether it ever did.
    template <typename T>
    std::shared_ptr<bool> WhenShown(std::function<void(T*)> answer) {
        // Shared so that the lambda's copy outlives this call. The caller reads the flag only
        // after the modal dialog has returned.
        auto shown = std::make_shared<bool>(false);
        // Any earlier answerer is discarded first, so only one polling timer is ever looking for a
        // dialog.
        delete answerer_;
        answerer_ = new QTimer(this);
        // Opening a modal dialog blocks the caller inside the dialog's own event loop. Polling
        // every 10 ms from a timer is what lets code run while the dialog is up.
        answerer_->setInterval(10);
        connect(answerer_, &QTimer::timeout, this, [this, shown, answer] {
            // The top modal widget is taken only if it is a T that is already visible. Anything
            // else leaves the timer running to try again on the next tick.
            auto* dialog = qobject_cast<T*>(QApplication::activeModalWidget());
            if (!dialog || !dialog->isVisible()) return;
            // Stopped before the answer runs. Warnings or nested loops that the answer brings up
            // then cannot fire it a second time.
            answerer_->stop();
            *shown = true;
            answer(dialog);
            // A dialog that the answer left open fails the test instead of hanging it.
            QTimer::singleShot(5000, dialog, [dialog] {
                if (!dialog->isVisible()) return;
                qWarning("the answer left the dialog open");
                // The cast requires T to derive from QDialog. Rejecting ends the dialog's event
                // loop, which lets the blocked caller return.
                static_cast<QDialog*>(dialog)->reject();
            });
        });
        answerer_->start();
        return shown;
    }

    // Types the path into the name field and presses OK, as a user would.
    static void Confirm(QFileDialog* dialog, const QString& path) {
        // The name looked up is the line edit inside Qt's own widget-based file dialog. The lookup
        // relies on that dialog being shown rather than a native one.
        auto* name = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
        QVERIFY(name);
        name->setText(path);
        // With a missing file in open mode, or a missing folder in save mode, the dialog stays
        // open after this. saveDialogRefusesAMissingFolder relies on that behaviour.
        static_cast<QDialog*>(dialog)->accept();  // QFileDialog checks the name here
    }

    // Creates an empty file in the shared folder. The path is returned even if creation failed;
    // only a warning marks that case.
    QString MakeFile(const QString& name) {
        const QString path = folder_.filePath(name);
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly)) qWarning("cannot create %s", qPrintable(path));
        return path;
    }

private slots:
    // Fails the test early if the temporary folder could not be created, because many tests make
    // their files there.
    void init() {
        QVERIFY(folder_.isValid());
        commands_.calls.clear();
        window_ = new MainWindow;
        // MainWindow serves as the CommandSurface here, so each recorded call holds the boxes'
        // texts at the moment its button fired.
        connect(window_, &MainWindow::encryptRequested, this, [this] { commands_.Add("Encrypt", *window_); });
        connect(window_, &MainWindow::decryptRequested, this, [this] { commands_.Add("Decrypt", *window_); });
        // Both dialogs' starting folders come from this call, as openDialogStartsInTheRunDirectory
        // checks.
        window_->WindowCreated(QDir::currentPath().toStdString());
        window_->show();
        window_->activateWindow();
        // Waiting for activation lets the focus and keyboard tests start from a window that really
        // holds the keyboard.
        QVERIFY(QTest::qWaitForWindowActive(window_));
    }

    // After Escape closes the window it may already be gone. window_ is then null and the delete
    // does nothing.
    void cleanup() {
        delete answerer_;
        delete window_;
    }

    // As the program does at its start, whatever the locale the tests run in.
    void initTestCase() { QVERIFY(UseChineseTexts()); }

    // Rows name a file under the test's "kinds" folder. fileKind rebuilds that folder's contents
    // for every row.
    void fileKind_data() {
        QTest::addColumn<QString>("name");  // under the test's folder; "" for an empty box
        QTest::addColumn<QString>("kind");  // "" for no status shown
        QTest::addColumn<QString>("size");
        QTest::newRow("empty box") << "" << "" << "";
        // A protected file holding a six-byte payload, written with the password "pw", is expected
        // to total 78 bytes.
        QTest::newRow("protected, a text file's name") << "p.txt" << "加密文件" << "78 字节";
        // The ".e" suffix does not make a file protected; the kind comes from its content. At
        // 30,000,000 bytes, the text "30.0" means the size is divided by 1,000,000, since dividing
        // by 1,048,576 would give 28.6.
        QTest::newRow("plain, a protected file's suffix") << "plain.e" << "普通文件" << "30.0 兆字节";
        // A file holding only those four bytes still counts as protected.
        QTest::newRow("the magic alone") << "magic" << "加密文件" << "4 字节";
        QTest::newRow("a folder") << "folder" << "文件夹" << "";
        QTest::newRow("nothing there") << "missing" << "不存在" << "";
    }

    // Beside the file box, what the file named is, by its content as the batch tells it; the
    // box's tooltip holds the whole path with its kind and size. The window keeps its frame.
    void fileKind() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, size);
        // Rewritten on every row. Each row then sees the same four entries whichever row ran
        // first.
        const QString dir = folder_.filePath(QStringLiteral("kinds"));
        QDir().mkpath(dir + QStringLiteral("/folder"));
        QVERIFY(WriteProtectedFile((dir + QStringLiteral("/p.txt")).toStdString(), "pw", ByteString{1, 2, 3, 4, 5, 6}) ==
                WriteOutcome::Written);
        QFile plain(dir + QStringLiteral("/plain.e"));
        QVERIFY(plain.open(QIODevice::WriteOnly) && plain.resize(30'000'000));
        QFile magic(dir + QStringLiteral("/magic"));
        QVERIFY(magic.open(QIODevice::WriteOnly) && magic.write("\x09\x50\x64\x45", 4) == 4);
        magic.close();
        // Captured before the text changes, so the test can show that a longer kind or size never
        // resizes the fixed window.
        const QSize before = window_->size();
        const QString path = name.isEmpty() ? QString() : dir + u'/' + name;
        // The label is checked right after setText with no wait, so the window has to update it
        // synchronously on the text change.
        Find<QLineEdit>("文件名编辑框")->setText(path);
        auto* label = Find<QLabel>("文件类型标签");
        QVERIFY(label);
        // The label is hidden only for the empty box. Its text is compared in every row, including
        // "" when hidden.
        QCOMPARE(label->isVisible(), !kind.isEmpty());
        QCOMPARE(label->text(), kind);
        QVERIFY(!label->accessibleDescription().isEmpty());
        QCOMPARE(window_->size(), before);
        QVERIFY(window_->rect().contains(label->geometry()));
        // Text wider than the label would be clipped, so its advance must fit the label's width.
        QVERIFY(label->fontMetrics().horizontalAdvance(label->text()) <= label->width());
        // The label must fit between the existing controls, not only inside the window.
        for (const char* other : {"标签1", "文件名编辑框", "浏览按钮", "标签2", "密码编辑框", "加密", "解密"})
            QVERIFY2(!label->geometry().intersects(Find<QWidget>(other)->geometry()), other);
        QTextDocument tip;
        tip.setHtml(Find<QLineEdit>("文件名编辑框")->toolTip());
        // The tooltip is rich text, so it is parsed to plain text first. Any zero-width spaces it
        // carries are dropped before the comparison.
        const QString shown = tip.toPlainText().remove(QChar(0x200b));
        if (path.isEmpty()) {
            QVERIFY(shown.isEmpty());
        } else {
            QVERIFY2(shown.startsWith(path), qPrintable(shown));
            QVERIFY2(shown.contains(kind), qPrintable(shown));
            // The size follows a full-width comma at the end. Rows with no size, the folder and
            // the missing entry, check only the path prefix and the kind.
            if (!size.isEmpty()) QVERIFY2(shown.endsWith(QStringLiteral("，") + size), qPrintable(shown));
        }
    }

    // Qt's file dialog speaks Chinese whatever the locale: its headers, a file's size (by
    // the tool's one rule) and its type.
    void fileDialogInChinese() {
        // A folder with exactly one file, so the model's first row is known.
        const QString dir = folder_.filePath(QStringLiteral("dialog"));
        QDir().mkpath(dir);
        QFile big(dir + QStringLiteral("/大文件.txt"));
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(30'000'000));
        big.close();
        // OpenDialog returns the window's live settings, so changing initialFolder here decides
        // where the next Browse starts.
        window_->OpenDialog().initialFolder = dir.toStdString();
        QStringList seen;
        const auto shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            auto* view = dialog->findChild<QTreeView*>(QStringLiteral("treeView"));
            // The file dialog's model fills in asynchronously. This waits up to 100 × 50 ms = 5 s
            // for the first row to appear.
            for (int wait = 0; wait < 100 && view && view->model()->rowCount(view->rootIndex()) == 0; ++wait)
                QTest::qWait(50);
            // Fewer or more rows than one leave seen empty. The size check after the dialog then
            // fails instead of reading the wrong row.
            if (view && view->model()->rowCount(view->rootIndex()) == 1) {
                const QAbstractItemModel* model = view->model();
                // The first three columns give three header/cell pairs: name, size and type.
                for (int column = 0; column < 3; ++column) {
                    seen << model->headerData(column, Qt::Horizontal).toString();
                    seen << model->index(0, column, view->rootIndex()).data().toString();
                }
            }
            dialog->reject();
        });
        // Space activates the focused button. keyClick returns only after the modal dialog the
        // click opened has been rejected.
        QTest::keyClick(Find<QPushButton>("浏览按钮"), Qt::Key_Space);
        QVERIFY(*shown);
        QCOMPARE(seen.size(), 6);
        QCOMPARE(seen[0], QStringLiteral("名称"));
        QCOMPARE(seen[1], QStringLiteral("大文件.txt"));
        QCOMPARE(seen[2], QStringLiteral("体积"));  // Qt's own word for it
        QCOMPARE(seen[3], QStringLiteral("30.0 兆字节"));
        QCOMPARE(seen[4], QStringLiteral("类型"));
        // Only the type's absence of Latin letters is checked, because its exact Chinese wording
        // comes from Qt.
        QVERIFY2(!seen[5].isEmpty() && !seen[5].contains(QRegularExpression(QStringLiteral("[A-Za-z]"))),
                 qPrintable(seen[5]));
    }

    // Each row fixes one control's class, pixel geometry, text and, for labels, the box it names.
    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QRect>("place");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("buddy");  // the box a label names

        QTest::newRow("标签1") << "标签1" << "QLabel" << QRect(8, 16, 128, 16) << "选择欲加解密的文件名：" << "文件名编辑框";
        QTest::newRow("文件名编辑框") << "文件名编辑框" << "QLineEdit" << QRect(6, 40, 122, 20) << "" << "";
        QTest::newRow("浏览按钮") << "浏览按钮" << "QPushButton" << QRect(141, 40, 30, 20) << "..." << "";
        QTest::newRow("标签2") << "标签2" << "QLabel" << QRect(8, 64, 88, 16) << "请输入密码：" << "密码编辑框";
        QTest::newRow("密码编辑框") << "密码编辑框" << "QLineEdit" << QRect(6, 85, 122, 20) << "" << "";
        QTest::newRow("加密") << "加密" << "QPushButton" << QRect(8, 120, 80, 32) << "加密(&E)" << "";
        QTest::newRow("解密") << "解密" << "QPushButton" << QRect(96, 120, 80, 32) << "解密(&D)" << "";
    }

    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QRect, place);
        QFETCH(QString, text);
        QFETCH(QString, buddy);

        auto* control = window_->findChild<QWidget*>(name);
        QVERIFY(control);
        // The class name is compared exactly, so a subclass of the expected widget would fail.
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->geometry(), place);
        QVERIFY(control->isVisible());
        QVERIFY(control->isEnabled());
        QVERIFY(window_->rect().contains(control->geometry()));
        QCOMPARE(control->font(), window_->font());

        if (auto* label = qobject_cast<QLabel*>(control)) {
            QCOMPARE(label->text(), text);
            QCOMPARE(label->textFormat(), Qt::PlainText);
            QCOMPARE(label->focusPolicy(), Qt::NoFocus);
            // Every label must have a buddy, which is where keyboard focus goes through it.
            QVERIFY(label->buddy());
            QCOMPARE(label->buddy()->objectName(), buddy);
            // With the window's font, the label text must fit its fixed width.
            QVERIFY2(label->fontMetrics().horizontalAdvance(text) <= place.width(), "text wider than its label");
        } else if (auto* edit = qobject_cast<QLineEdit*>(control)) {
            QCOMPARE(edit->text(), text);
            QVERIFY(!edit->isReadOnly());
            // 32767 is QLineEdit's default maximum length, so the window sets no length limit of
            // its own.
            QCOMPARE(edit->maxLength(), 32767);  // Qt's largest: no limit of its own
        } else if (auto* button = qobject_cast<QPushButton*>(control)) {
            QCOMPARE(button->text(), text);
            // Neither button is default nor autoDefault. That is why Enter runs no command in the
            // keys test.
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
    }

    void window() {
        QCOMPARE(window_->windowTitle(), QStringLiteral("加解密工具："));
        // The flags allow closing and the system menu, but not minimising or maximising, and do
        // not keep the window on top.
        const Qt::WindowFlags flags = window_->windowFlags();
        QVERIFY(flags & Qt::WindowCloseButtonHint);
        QVERIFY(flags & Qt::WindowSystemMenuHint);
        QVERIFY(!(flags & Qt::WindowMinimizeButtonHint));
        QVERIFY(!(flags & Qt::WindowMaximizeButtonHint));
        QVERIFY(!(flags & Qt::WindowStaysOnTopHint));
        // Equal minimum and maximum sizes give the window a fixed size.
        QCOMPARE(window_->minimumSize(), window_->maximumSize());  // the user cannot resize it
        QVERIFY(window_->autoFillBackground());
        // The window fills its own background, using the palette's Button colour for it.
        QCOMPARE(window_->palette().color(window_->backgroundRole()), window_->palette().color(QPalette::Button));
    }

    // The offscreen platform reports no frame, so the client area is the whole window.
    void centredOnThePrimaryScreen() {
        const QRect screen = QGuiApplication::primaryScreen()->geometry();
        const QRect outer = window_->frameGeometry();
        // Integer division, so an odd leftover puts the extra pixel on the right and the bottom.
        QCOMPARE(outer.left() - screen.left(), (screen.width() - outer.width()) / 2);
        QCOMPARE(outer.top() - screen.top(), (screen.height() - outer.height()) / 2);
    }

    // Checked right after init's activation, with no key pressed yet.
    void focusStartsInTheFileNameBox() { QCOMPARE(QApplication::focusWidget(), Find<QLineEdit>("文件名编辑框")); }

    // Six presses go one past a full cycle, which shows the wrap. The labels have NoFocus, so they
    // never appear in either order.
    void tabCycle_data() {
        QTest::addColumn<int>("key");
        QTest::addColumn<QStringList>("visited");
        QTest::newRow("Tab") << int(Qt::Key_Tab)
                             << QStringList{"浏览按钮", "密码编辑框", "加密", "解密", "文件名编辑框", "浏览按钮"};
        QTest::newRow("Shift+Tab") << int(Qt::Key_Backtab)
                                   << QStringList{"解密", "加密", "密码编辑框", "浏览按钮", "文件名编辑框", "解密"};
    }

    void tabCycle() {
        QFETCH(int, key);
        QFETCH(QStringList, visited);
        QStringList seen;
        for (int i = 0; i < visited.size(); ++i) {
            // Each press goes to whatever holds focus at that moment, so every step continues from
            // the previous one. Backtab is sent together with Shift.
            QTest::keyClick(QApplication::focusWidget(), Qt::Key(key),
                            key == Qt::Key_Backtab ? Qt::ShiftModifier : Qt::NoModifier);
            // "(none)" records a press that left no widget focused, so the comparison shows where
            // the chain broke.
            seen << (QApplication::focusWidget() ? QApplication::focusWidget()->objectName() : "(none)");
        }
        QCOMPARE(seen, visited);
    }

    void passwordShowsStarsAndReadsAsTyped() {
        auto* box = Find<QLineEdit>("密码编辑框");
        box->setFocus();
        // The typed text includes '&' and a space, which must stay literal and not act as a
        // mnemonic or separator.
        QTest::keyClicks(box, "s3cr&t Pw");
        QCOMPARE(box->displayText(), QString(9, u'*'));
        QCOMPARE(box->text(), QStringLiteral("s3cr&t Pw"));
        QCOMPARE(Utf8(window_->PasswordText()), QStringLiteral("s3cr&t Pw"));
        // The style's password character must be '*', matching the stars expected in displayText.
        QCOMPARE(box->style()->styleHint(QStyle::SH_LineEdit_PasswordCharacter, nullptr, box), int('*'));
        // Characters that cannot be typed through QTest still read back as UTF-8.
        box->setText(QStringLiteral("密码"));
        // Compared byte for byte against a std::string, so the accessor returns UTF-8 rather than
        // a locale encoding.
        QCOMPARE(window_->PasswordText(), std::string("\xE5\xAF\x86\xE7\xA0\x81"));
        Find<QLineEdit>("文件名编辑框")->setText(QStringLiteral("/tmp/报告.txt"));
        QCOMPARE(window_->FileNameText(), std::string("/tmp/\xE6\x8A\xA5\xE5\x91\x8A.txt"));
    }

    // Alt with E or D reaches the buttons through the "&E" and "&D" in their texts, wherever the
    // focus is. Enter and keypad Enter run nothing because no button is a default.
    void keys_data() {
        QTest::addColumn<QString>("focus");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QStringList>("calls");
        // Stored as an int to fit the int column, then turned back into KeyboardModifiers in keys.
        const int alt = Qt::AltModifier;
        QTest::newRow("Alt+E in the password box") << "密码编辑框" << int(Qt::Key_E) << alt << QStringList{"Encrypt"};
        QTest::newRow("Alt+D in the password box") << "密码编辑框" << int(Qt::Key_D) << alt << QStringList{"Decrypt"};
        QTest::newRow("Alt+E in the file-name box") << "文件名编辑框" << int(Qt::Key_E) << alt << QStringList{"Encrypt"};
        QTest::newRow("Alt+D on the browse button") << "浏览按钮" << int(Qt::Key_D) << alt << QStringList{"Decrypt"};
        QTest::newRow("Alt+X runs nothing") << "密码编辑框" << int(Qt::Key_X) << alt << QStringList{};
        QTest::newRow("Enter in the password box") << "密码编辑框" << int(Qt::Key_Return) << 0 << QStringList{};
        QTest::newRow("Enter in the file-name box") << "文件名编辑框" << int(Qt::Key_Return) << 0 << QStringList{};
        QTest::newRow("Enter on 加密") << "加密" << int(Qt::Key_Return) << 0 << QStringList{};
        QTest::newRow("keypad Enter on 解密") << "解密" << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << QStringList{};
    }

    void keys() {
        QFETCH(QString, focus);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QStringList, calls);

        // Both boxes are filled first, so each recorded call can be checked for the texts it saw.
        Find<QLineEdit>("文件名编辑框")->setText(QStringLiteral("/tmp/报告.txt"));
        Find<QLineEdit>("密码编辑框")->setText(QStringLiteral("密码"));
        auto* target = window_->findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key(key), Qt::KeyboardModifiers(modifiers));

        // An access key animates the click, which lands a moment later.
        if (calls.isEmpty()) QTest::qWait(300);
        // QTRY_COMPARE retries for up to its default 5 s until the names match. With no calls
        // expected it would pass at once, which is why the 300 ms wait comes first.
        QTRY_COMPARE(commands_.Names(), calls);
        for (const CommandRecord::Call& call : commands_.calls) {
            QCOMPARE(Utf8(call.fileName), QStringLiteral("/tmp/报告.txt"));
            QCOMPARE(Utf8(call.password), QStringLiteral("密码"));
        }
        QVERIFY(window_->isVisible());
        // The animated click triggers the button without taking the focus from the box that had
        // it.
        QCOMPARE(QApplication::focusWidget(), target);  // nothing moved the focus
    }

    void clicksRunTheCommands() {
        QTest::mouseClick(Find<QPushButton>("加密"), Qt::LeftButton);
        QTest::mouseClick(Find<QPushButton>("解密"), Qt::LeftButton);
        // Mouse clicks emit at once, with no animation, so no retry is needed.
        QCOMPARE(commands_.Names(), (QStringList{"Encrypt", "Decrypt"}));
    }

    void escapeCloses_data() {
        QTest::addColumn<QString>("focus");
        QTest::newRow("文件名编辑框") << "文件名编辑框";
        QTest::newRow("密码编辑框") << "密码编辑框";
        QTest::newRow("加密") << "加密";
    }

    void escapeCloses() {
        QFETCH(QString, focus);
        auto* target = window_->findChild<QWidget*>(focus);
        target->setFocus();
        QTest::keyClick(target, Qt::Key_Escape);
        // The QPointer becomes null only when the window is deleted. A window that was only hidden
        // would fail this check.
        QTRY_VERIFY(window_.isNull());  // closed and, like the close button, destroyed
        QVERIFY(commands_.calls.empty());
    }

    // Another window takes activation and then gives it back. The button that had focus before
    // must have it again.
    void focusComesBackAfterDeactivation() {
        auto* button = Find<QPushButton>("加密");
        button->setFocus();
        // A plain top-level widget, destroyed when the test ends.
        QWidget other;
        other.show();
        other.activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(&other));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        QCOMPARE(QApplication::focusWidget(), button);
    }

    void browse_data() {
        QTest::addColumn<QString>("before");
        QTest::addColumn<bool>("confirm");
        QTest::newRow("cancel, empty box") << "" << false;
        QTest::newRow("cancel, path typed") << "/somewhere/typed.txt" << false;
        QTest::newRow("confirm, empty box") << "" << true;
        QTest::newRow("confirm, path typed") << "/somewhere/typed.txt" << true;
    }

    void browse() {
        QFETCH(QString, before);
        QFETCH(bool, confirm);
        // The name holds a space and Chinese characters, and both must reach the box unchanged.
        const QString chosen = MakeFile(QStringLiteral("报告 1.txt"));
        auto* box = Find<QLineEdit>("文件名编辑框");
        box->setText(before);

        const auto shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            // Returning the void reject call also ends the lambda, so cancelled rows never reach
            // Confirm.
            if (!confirm) return dialog->reject();
            Confirm(dialog, chosen);
        });
        auto* browse = Find<QPushButton>("浏览按钮");
        browse->setFocus();
        QTest::keyClick(browse, Qt::Key_Space);

        QVERIFY(*shown);
        // A cancel keeps whatever was in the box, including a typed path.
        QCOMPARE(box->text(), confirm ? chosen : before);
        // The settings' fileName is set only by a confirmed choice. On cancel it stays empty even
        // when the box held a typed path.
        QCOMPARE(Utf8(window_->OpenDialog().fileName), confirm ? chosen : QString());
        QVERIFY(commands_.calls.empty());
        // A file chosen, the password comes next; cancelled, the keyboard is where it was.
        // (The offscreen platform gives the window back its activation only when asked.)
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        // QTRY because the focus move can follow the dialog's closing by a few events.
        QTRY_COMPARE(QApplication::focusWidget(), confirm ? static_cast<QWidget*>(Find<QLineEdit>("密码编辑框")) : browse);
    }

    void secondBrowseStartsFromTheFirstChoice() {
        const QString first = MakeFile(QStringLiteral("第一.txt"));
        auto shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            Confirm(dialog, first);
        });
        // Browse is called directly and returns once the dialog closes.
        window_->Browse();
        QVERIFY(*shown);

        QString startedIn;
        QStringList startedWith;
        shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            startedIn = dialog->directory().absolutePath();
            startedWith = dialog->selectedFiles();
            dialog->reject();
        });
        window_->Browse();
        QVERIFY(*shown);
        // The second dialog starts in the first choice's folder, with that file already selected.
        QCOMPARE(startedIn, QDir(folder_.path()).absolutePath());
        QCOMPARE(startedWith, QStringList{first});
        // Cancelling the second dialog leaves the first choice in the box.
        QCOMPARE(Find<QLineEdit>("文件名编辑框")->text(), first);
    }

    // What each setting becomes in the dialog that is shown.
    void dialogFromSettings_data() {
        // Each row sets one dialog's settings. The remaining columns are what the shown
        // QFileDialog must report.
        QTest::addColumn<bool>("save");
        QTest::addColumn<QString>("filter");
        QTest::addColumn<int>("filterIndex");
        QTest::addColumn<QString>("suffix");
        QTest::addColumn<bool>("askToOverwrite");
        QTest::addColumn<QStringList>("nameFilters");
        QTest::addColumn<QString>("selectedFilter");  // as shown: the patterns are hidden

        // Without '|', the whole filter becomes one name that matches everything, with " (*)"
        // appended. The full-width brackets are not read as a pattern.
        QTest::newRow("save, filter without pattern")
            << true << "易语言源文件（*.e）" << 0 << "e" << true << QStringList{"易语言源文件（*.e） (*)"}
            << "易语言源文件（*.e）";
        // Name and pattern alternate between '|' characters, and ';' between patterns becomes a
        // space. Index 1 selects the second type, so the index counts from zero.
        QTest::newRow("save, second type preselected")
            << true << "Text|*.txt;*.log|Pictures|*.png" << 1 << "" << false
            << QStringList{"Text (*.txt *.log)", "Pictures (*.png)"} << "Pictures";
        // An index of 5 with only two types falls back to the first type.
        QTest::newRow("save, index past the types")
            << true << "Text|*.txt|Pictures|*.png" << 5 << "" << true
            << QStringList{"Text (*.txt)", "Pictures (*.png)"} << "Text";
        // Qt's own, in Chinese as the program has it whatever the locale.
        QTest::newRow("open, no filter") << false << "" << 0 << "" << true << QStringList{"所有文件 (*)"}
                                         << "所有文件";
    }

    void dialogFromSettings() {
        QFETCH(bool, save);
        QFETCH(QString, filter);
        QFETCH(int, filterIndex);
        QFETCH(QString, suffix);
        QFETCH(bool, askToOverwrite);
        QFETCH(QStringList, nameFilters);
        QFETCH(QString, selectedFilter);

        // A reference into the window, so these changes affect the very next dialog it builds.
        FileDialogSettings& settings = save ? window_->SaveDialog() : window_->OpenDialog();
        settings.filter = filter.toStdString();
        settings.setInitialFilterIndex(filterIndex);
        settings.defaultSuffix = suffix.toStdString();
        settings.askToOverwrite = askToOverwrite;
        // An existing file, so the dialog both starts in its folder and preselects it.
        settings.fileName = MakeFile(QStringLiteral("起点.txt")).toStdString();

        Qt::WindowModality modality = Qt::NonModal;
        QString title, directory, defaultSuffix, selectedNameFilter;
        QStringList filters, selected;
        QFileDialog::AcceptMode acceptMode{};
        QFileDialog::FileMode fileMode{};
        bool confirmsOverwrite = false;
        const auto shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            modality = dialog->windowModality();
            title = dialog->windowTitle();
            directory = dialog->directory().absolutePath();
            defaultSuffix = dialog->defaultSuffix();
            filters = dialog->nameFilters();
            selectedNameFilter = dialog->selectedNameFilter();
            selected = dialog->selectedFiles();
            acceptMode = dialog->acceptMode();
            fileMode = dialog->fileMode();
            // Overwrite confirmation is on unless the DontConfirmOverwrite option is set.
            confirmsOverwrite = !dialog->testOption(QFileDialog::DontConfirmOverwrite);
            dialog->reject();
        });
        // Kept to show that rejecting the dialog leaves the settings' fileName untouched.
        const std::string before = settings.fileName;
        // Browse returns nothing. The comma expression gives false, so both branches yield a bool.
        const bool confirmed = save ? window_->OpenSaveDialog() : (window_->Browse(), false);

        QVERIFY(*shown);
        QVERIFY(!confirmed);
        QCOMPARE(settings.fileName, before);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(title, save ? QStringLiteral("请输入欲保存到的文件名：") : QStringLiteral("请输入欲加解密的文件名："));
        QCOMPARE(acceptMode, save ? QFileDialog::AcceptSave : QFileDialog::AcceptOpen);
        // The open dialog accepts only existing files; the save dialog accepts any name.
        QCOMPARE(fileMode, save ? QFileDialog::AnyFile : QFileDialog::ExistingFile);
        // The open row sets askToOverwrite to true yet expects no confirmation, so the setting
        // only matters when saving.
        QCOMPARE(confirmsOverwrite, save && askToOverwrite);
        QCOMPARE(defaultSuffix, suffix);
        QCOMPARE(filters, nameFilters);
        QCOMPARE(selectedNameFilter, selectedFilter);
        QCOMPARE(directory, QDir(folder_.path()).absolutePath());
        QCOMPARE(selected, QStringList{Utf8(before)});
    }

    void openDialogStartsInTheRunDirectory() {
        // Called again with the test folder. Both dialogs' starting folders must follow this
        // latest call.
        window_->WindowCreated(folder_.path().toStdString());
        QCOMPARE(Utf8(window_->OpenDialog().initialFolder), folder_.path());
        QCOMPARE(Utf8(window_->SaveDialog().initialFolder), folder_.path());
        QString directory;
        const auto shown = WhenShown<QFileDialog>([&](QFileDialog* dialog) {
            directory = dialog->directory().absolutePath();
            dialog->reject();
        });
        window_->Browse();
        QVERIFY(*shown);
        QCOMPARE(directory, QDir(folder_.path()).absolutePath());
    }

    // Each MessageStyle value maps to one QMessageBox icon.
    void message_data() {
        QTest::addColumn<int>("style");
        QTest::addColumn<int>("icon");
        QTest::newRow("error") << int(MessageStyle::Error) << int(QMessageBox::Critical);
        QTest::newRow("information") << int(MessageStyle::Information) << int(QMessageBox::Information);
    }

    void message() {
        QFETCH(int, style);
        QFETCH(int, icon);
        // -1 is not an icon value, so an unanswered box would show up as a mismatch.
        int shownIcon = -1;
        QString caption, text;
        // Starts as the window, so the later null check proves the box's parent really was read
        // and was null.
        QWidget* parent = window_;
        Qt::WindowModality modality{};
        QList<QAbstractButton*> buttons;
        const auto shown = WhenShown<QMessageBox>([&](QMessageBox* box) {
            shownIcon = box->icon();
            caption = box->windowTitle();
            text = box->text();
            parent = box->parentWidget();
            modality = box->windowModality();
            buttons = box->buttons();
            box->button(QMessageBox::Ok)->click();
        });
        // The text contains HTML tags. The check is that the box holds it unchanged, tags
        // included.
        window_->ShowMessage("创建加密文件“/tmp/<b>a</b>.e”成功！", MessageStyle(style));
        QVERIFY(*shown);
        QCOMPARE(shownIcon, icon);
        QCOMPARE(caption, QStringLiteral("Zaltor出品"));
        QCOMPARE(text, QStringLiteral("创建加密文件“/tmp/<b>a</b>.e”成功！"));
        QCOMPARE(parent, nullptr);
        QCOMPARE(modality, Qt::ApplicationModal);
        QCOMPARE(buttons.size(), 1);
    }

    // The heavy part of a command runs off the window's thread: the window goes on with its
    // events, shows a busy cursor and, after half a second, the progress box, and takes no
    // other input meanwhile, so no second command can start.
    void workRunsBesideTheWindow() {
        std::thread::id workThread;
        int ticks = 0;
        bool waitCursor = false;
        QTimer ticker;
        // Counts event-loop turns while the work runs. At 20 ms over a 1200 ms job, about 60 ticks
        // are possible, and the test asks for more than 20.
        connect(&ticker, &QTimer::timeout, this, [&] {
            ++ticks;
            const QCursor* cursor = QGuiApplication::overrideCursor();
            // Once a wait cursor has been seen, the flag stays true.
            waitCursor = waitCursor || (cursor && cursor->shape() == Qt::WaitCursor);
        });
        ticker.start(20);
        bool boxShown = false;
        // At 300 ms, a click and an Alt+D arrive mid-work. Neither may reach the commands, as
        // checked below.
        QTimer::singleShot(300, this, [this] {
            QTest::mouseClick(Find<QPushButton>("加密"), Qt::LeftButton);
            QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key_D, Qt::AltModifier);
        });
        int busyMaximum = -1;
        // At 800 ms, past the half-second delay, the progress box must be visible.
        QTimer::singleShot(800, this, [&] {
            auto* box = window_->findChild<QProgressDialog*>();
            boxShown = box && box->isVisible();
            if (box) busyMaximum = box->maximum();
        });

        // Nothing announces an amount of work here. RunInBackground returns only after the work
        // ends, and the timers firing meanwhile show that it keeps the event loop running.
        window_->RunInBackground([&] {
            workThread = std::this_thread::get_id();
            std::this_thread::sleep_for(std::chrono::milliseconds(1200));
        }, Unwatched());

        // The work ran on a thread of its own: its id was set, and it differs from the test's
        // thread.
        QVERIFY(workThread != std::thread::id() && workThread != std::this_thread::get_id());
        QCOMPARE(busyMaximum, 0);  // nothing announced: a busy bar, not 0 %
        QVERIFY2(ticks > 20, qPrintable(QString::number(ticks)));
        QVERIFY(waitCursor);
        QVERIFY(boxShown);
        // The override cursor is removed once the work ends.
        QVERIFY(!QGuiApplication::overrideCursor());
        QVERIFY(commands_.calls.empty());
        QVERIFY(window_->isVisible());
    }

    // Esc stops the work wherever the keyboard is, before the box shows and after.
    void escapeCancelsTheWork() {
        // At 200 ms the Esc comes before the half-second box appears; at 800 ms it comes after.
        for (const int after : {200, 800}) {
            // A fresh progress for each round. 1000 steps of 5 ms last about 5 s, so each Esc
            // lands mid-work.
            WorkProgress progress;
            progress.Expect(1000);
            // Esc goes to the password box, not to the progress box.
            QTimer::singleShot(after, this, [this] { QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key_Escape); });
            bool cancelled = false;
            // The work body has no cancellation check of its own; only its Advance calls link it
            // to the window. The test expects RunInBackground to end by throwing WorkCancelled.
            try {
                window_->RunInBackground([&] {
                    for (int k = 0; k < 1000; ++k) {
                        std::this_thread::sleep_for(std::chrono::milliseconds(5));
                        progress.Advance(1);
                    }
                }, progress);
            } catch (const WorkCancelled&) {
                cancelled = true;
            }
            QVERIFY2(cancelled, qPrintable(QString::number(after)));
            QVERIFY(window_->isVisible());  // Esc during work cancels; it does not close the window
        }
    }

    // 100 ms of work is below the half-second delay. Polling every 5 ms watches for any modal or
    // visible progress box in that time.
    void shortWorkShowsNoBox() {
        bool boxShown = false;
        QTimer watcher;
        connect(&watcher, &QTimer::timeout, this, [&] {
            const auto* box = window_->findChild<QProgressDialog*>();
            boxShown = boxShown || QApplication::activeModalWidget() || (box && box->isVisible());
        });
        watcher.start(5);
        window_->RunInBackground([] { std::this_thread::sleep_for(std::chrono::milliseconds(100)); }, Unwatched());
        QVERIFY(!boxShown);
    }

    // A name in a folder that does not exist is refused by the save dialog itself, which
    // then stays open, as the open dialog does for a missing file.
    void saveDialogRefusesAMissingFolder() {
        // Neither "none" nor anything in it exists under the test folder.
        const QString missing = folder_.filePath(QStringLiteral("none/out.e"));
        // 0 means waiting for the dialog, 1 means a Confirm is queued, 2 means the warning was
        // dismissed, and 3 means the dialog was rejected.
        int step = 0;
        QString warning;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible()) return;
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                if (step == 0) {
                    step = 1;
                    // From the event loop: the warning it brings up must find this timer free.
                    QTimer::singleShot(0, dialog, [dialog, missing] { Confirm(dialog, missing); });
                } else if (step == 2) {
                    step = 3;
                    dialog->reject();
                }
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                warning = box->text();
                step = 2;
                // The first button of the warning box dismisses it, after which the save dialog is
                // visible again.
                box->buttons().front()->click();
            }
        });
        user.start(10);
        // Rejecting the dialog makes OpenSaveDialog return false.
        QVERIFY(!window_->OpenSaveDialog());
        // Step 3 proves the dialog stayed open after the warning and was rejected only afterwards.
        QCOMPARE(step, 3);
        QVERIFY2(warning.contains(QStringLiteral("不存在")), qPrintable(warning));
    }

    // Each command button, by click or by its Alt key, emits its own signal once.
    void buttonsEmitTheirSignals() {
        // Spies on the signals themselves, apart from the connections init made to the record.
        QSignalSpy encrypt(window_.data(), &MainWindow::encryptRequested);
        QSignalSpy decrypt(window_.data(), &MainWindow::decryptRequested);
        QTest::mouseClick(Find<QPushButton>("加密"), Qt::LeftButton);
        QTest::keyClick(Find<QLineEdit>("文件名编辑框"), Qt::Key_D, Qt::AltModifier);
        // The Alt key animates its click, so the decrypt count is awaited with QTRY. The mouse
        // click has already emitted.
        QTRY_COMPARE(decrypt.count(), 1);
        QCOMPARE(encrypt.count(), 1);
    }

    // Opened with a file, the path is there and the password is what the user types next.
    void fileGivenAtStartTakesTheFocusToThePassword() {
        window_->SetFileNameText("/tmp/报告.txt");
        QCOMPARE(Find<QLineEdit>("文件名编辑框")->text(), QStringLiteral("/tmp/报告.txt"));
        // QTRY because the focus may move to the password box a few events later.
        QTRY_COMPARE(QApplication::focusWidget(), Find<QLineEdit>("密码编辑框"));
    }

    void drop_data() {
        QTest::addColumn<QList<QUrl>>("urls");
        QTest::addColumn<bool>("taken");
        // True when the dropped names go to batchRequested instead of the file-name box.
        QTest::addColumn<bool>("batch");  // the names go to the batch view
        const QString file = MakeFile(QStringLiteral("报告.txt"));
        const QString other = MakeFile(QStringLiteral("other.txt"));
        QTest::newRow("one file") << QList<QUrl>{QUrl::fromLocalFile(file)} << true << false;
        QTest::newRow("two files") << QList<QUrl>{QUrl::fromLocalFile(file), QUrl::fromLocalFile(other)} << true
                                   << true;
        QTest::newRow("a folder") << QList<QUrl>{QUrl::fromLocalFile(folder_.path())} << true << true;
        // One non-local URL makes the whole drop rejected, even alongside a local file.
        QTest::newRow("a file and a web address")
            << QList<QUrl>{QUrl::fromLocalFile(file), QUrl(QStringLiteral("https://localhost/a.txt"))} << false << false;
        QTest::newRow("not a local file") << QList<QUrl>{QUrl(QStringLiteral("https://localhost/a.txt"))} << false
                                          << false;
        // With no URLs, the MIME data carries only text, which must not be taken as a file.
        QTest::newRow("no file at all") << QList<QUrl>{} << false << false;
    }

    // A drop from a file manager, anywhere on the window (the boxes take no dragged text):
    // one local file fills 文件名编辑框; several local files or a folder are asked of the
    // batch view, the window left as it was; anything else gets no drop cursor.
    void drop() {
        QFETCH(QList<QUrl>, urls);
        QFETCH(bool, taken);
        QFETCH(bool, batch);
        QSignalSpy batchAsked(window_.data(), &MainWindow::batchRequested);
        // None of the controls accepts drops, so every drop over them reaches the window.
        for (const char* name : {"文件名编辑框", "密码编辑框", "浏览按钮", "加密", "解密"})
            QVERIFY2(!Find<QWidget>(name)->acceptDrops(), name);
        QVERIFY(window_->acceptDrops());
        Find<QLineEdit>("文件名编辑框")->setText(QStringLiteral("before"));
        QMimeData data;
        // The empty row gets text instead of URLs, to show that plain text is refused.
        if (urls.isEmpty()) data.setText(QStringLiteral("/tmp/a.txt"));
        else data.setUrls(urls);
        const QPoint at = Find<QLineEdit>("文件名编辑框")->geometry().center();
        // The event goes to the window at the centre of the file box, where a file manager's drop
        // would land.
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_, &enter);
        QCOMPARE(enter.isAccepted(), taken);
        // The drop is sent even when the enter was refused, to show the window ignores it too.
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(window_, &drop);
        // Only a single local file replaces the text. Every other row keeps "before".
        QCOMPARE(Find<QLineEdit>("文件名编辑框")->text(),
                 taken && !batch ? urls.front().toLocalFile() : QStringLiteral("before"));
        QCOMPARE(batchAsked.count(), batch ? 1 : 0);
        if (batch) {
            QStringList names;
            for (const QUrl& url : urls) names << url.toLocalFile();
            // The signal's first argument lists the local paths in the order they were dropped.
            QCOMPARE(batchAsked.front().front().toStringList(), names);
        }
    }

    // The question before an empty password is stored in plain: Yes and No, No the default.
    void emptyPasswordQuestion() {
        // Both answers are tried, one after the other, against the same window.
        for (const bool yes : {false, true}) {
            QString caption, text;
            QMessageBox::StandardButton defaultButton{};
            QMessageBox::StandardButtons buttons{};
            const auto shown = WhenShown<QMessageBox>([&](QMessageBox* box) {
                caption = box->windowTitle();
                text = box->text();
                // Maps the default button back to its StandardButton, so it can be compared with
                // No.
                defaultButton = box->standardButton(box->defaultButton());
                buttons = box->standardButtons();
                box->button(yes ? QMessageBox::Yes : QMessageBox::No)->click();
            });
            // Returns true only when Yes was clicked.
            QCOMPARE(window_->AskYesNo("密码为空，文件内容将不会被加密。仍要继续吗？"), yes);
            QVERIFY(*shown);
            QCOMPARE(caption, QStringLiteral("Zaltor出品"));
            QCOMPARE(text, QStringLiteral("密码为空，文件内容将不会被加密。仍要继续吗？"));
            QCOMPARE(buttons, QMessageBox::Yes | QMessageBox::No);
            QCOMPARE(defaultButton, QMessageBox::No);
        }
    }

    void passwordAgain_data() {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<bool>("confirmed");
        QTest::newRow("confirmed") << QStringLiteral("pass 1") << true;
        QTest::newRow("cancelled") << QStringLiteral("pass 1") << false;
    }

    // The second typing of the password: a small modal dialog with a masked box.
    void passwordAgain() {
        QFETCH(QString, typed);
        QFETCH(bool, confirmed);
        QString caption, label;
        QLineEdit::EchoMode echo{};
        // Matches any visible modal QDialog, which is why the password box is then looked up by
        // name.
        const auto shown = WhenShown<QDialog>([&](QDialog* dialog) {
            caption = dialog->windowTitle();
            // The first QLabel in the dialog is taken to be its prompt.
            label = dialog->findChild<QLabel*>()->text();
            auto* box = dialog->findChild<QLineEdit*>(QStringLiteral("确认密码编辑框"));
            echo = box->echoMode();
            QTest::keyClicks(box, typed);
            // Return accepts the dialog and Escape rejects it.
            QTest::keyClick(box, confirmed ? Qt::Key_Return : Qt::Key_Escape);
        });
        // Empty when the dialog was cancelled. Otherwise it holds the typed text.
        const std::optional<std::string> again = window_->AskPasswordAgain();
        QVERIFY(*shown);
        QCOMPARE(caption, QStringLiteral("确认密码"));
        QCOMPARE(label, QStringLiteral("请再次输入密码："));
        QCOMPARE(echo, QLineEdit::Password);
        QCOMPARE(again.has_value(), confirmed);
        // The typed text comes back as UTF-8 and is compared after converting it to QString.
        if (confirmed) QCOMPARE(Utf8(*again), typed);
    }
};

// QTEST_MAIN builds the QApplication and runs every private slot. The moc include is needed
// because the Q_OBJECT class is declared in this .cpp file.
QTEST_MAIN(MainWindowTest)
#include "main_window_test.moc"
