// SPDX-License-Identifier: MIT
// The two commands through the real window: keys typed into the boxes, Alt+E and Alt+D,
// the real save dialog and message box answered as a user would, and the files on disk.
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "window/main_window.h"
#include "protect/record.h"
#include "protect/typed_io.h"
#include "protect/temporary_files.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QMessageBox>
#include <QPointer>
#include <QPushButton>
#include <QTemporaryDir>
#include <QProgressDialog>
#include <QTimer>
#include <QtTest>

#include <sys/resource.h>
#include <unistd.h>

using namespace jiajiemi;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

}  // namespace

class WindowCommandsTest : public QObject {
    Q_OBJECT

private:
    QPointer<MainWindow> window_;
    QTemporaryDir folder_;
    QString saveAs_;        // what the user types into the save dialog
    QStringList messages_;  // every message box, as shown
    QStringList questions_;  // every Yes/No question, as shown
    QList<QMessageBox::StandardButton> questionDefaults_;
    bool enterAtQuestions_ = false;  // the user presses Enter (the default) rather than Yes
    int saveDialogs_ = 0;
    int largestProgress_ = -1;                   // the progress box's value, at its largest
    std::function<bool(QProgressDialog*)> atProgress_;  // the user's move at the progress box; true once made

    QLineEdit* Box(const char* name) { return window_->findChild<QLineEdit*>(QString::fromUtf8(name)); }

    // Plays the user at whatever modal dialog comes up: types saveAs_ into the save
    // dialog and confirms it, and reads and closes each message box.
    void AnswerDialogs() {
        auto* user = new QTimer(window_);
        connect(user, &QTimer::timeout, this, [this] {
            // The progress box is the window's own, shown without Qt's modality.
            QWidget* modal = QApplication::activeModalWidget();
            if (auto* busy = window_->findChild<QProgressDialog*>(); busy && busy->isVisible() && !modal) modal = busy;
            if (!modal || !modal->isVisible()) return;
            if (auto* dialog = qobject_cast<QFileDialog*>(modal)) {
                ++saveDialogs_;
                // As if typed: the name replaces the one the dialog came up with selected.
                dialog->selectFile(saveAs_);
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(saveAs_);
                // Accepted from the event loop: a question the dialog asks then is answered too.
                QTimer::singleShot(0, dialog, [dialog] { static_cast<QDialog*>(dialog)->accept(); });
            } else if (auto* busy = qobject_cast<QProgressDialog*>(modal)) {
                largestProgress_ = std::max(largestProgress_, busy->value());
                if (atProgress_ && atProgress_(busy)) atProgress_ = nullptr;
            } else if (modal->objectName() == QStringLiteral("确认密码对话框")) {
                modal->findChild<QLineEdit*>(QStringLiteral("确认密码编辑框"))->setText(Box("密码编辑框")->text());
                QTimer::singleShot(0, modal, [modal] { static_cast<QDialog*>(modal)->accept(); });
            } else if (auto* question = qobject_cast<QMessageBox*>(modal); question && question->button(QMessageBox::Yes)) {
                // The save dialog's question whether to replace an existing file: yes.
                questions_ << question->text();
                questionDefaults_ << question->standardButton(question->defaultButton());
                QTimer::singleShot(0, question, [question, enter = enterAtQuestions_] {
                    if (enter) QTest::keyClick(question, Qt::Key_Return);
                    else question->button(QMessageBox::Yes)->click();
                });
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                messages_ << box->text();
                QTimer::singleShot(0, box, [box] { box->buttons().front()->click(); });  // OK
            }
        });
        user->start(10);
    }

    // Types the keys into a box as a user would; a character with no key of its own
    // arrives as an input method would send it, as text.
    void Type(const char* box, const QString& text) {
        QLineEdit* edit = Box(box);
        edit->setFocus();
        edit->clear();
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(edit, c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, edit, Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
        QCOMPARE(edit->text(), text);
    }

private slots:
    void init() {
        window_ = new MainWindow;
        connect(window_, &MainWindow::encryptRequested, this, [this] { RunEncryptCommand(*window_); });
        connect(window_, &MainWindow::decryptRequested, this, [this] { RunDecryptCommand(*window_); });
        window_->show();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        messages_.clear();
        questions_.clear();
        questionDefaults_.clear();
        enterAtQuestions_ = false;
        saveDialogs_ = 0;
        AnswerDialogs();
    }

    void cleanup() {
        delete window_;
        atProgress_ = nullptr;
        largestProgress_ = -1;
    }

    // Files large enough that a command on them takes well over half a second.
    void initTestCase() {
        RemoveTemporaryFilesOnSignals();  // as the window program does first
        QVERIFY(folder_.isValid());
        QFile big(Big());
        QVERIFY(big.open(QIODevice::WriteOnly) && big.resize(qint64(768) << 20));
        big.close();
        QVERIFY(EncryptFile(Big().toStdString(), BigProtected().toStdString(), "pw").written == WriteOutcome::Written);
    }
    QString Big() const { return folder_.filePath(QStringLiteral("big.txt")); }
    QString BigProtected() const { return folder_.filePath(QStringLiteral("big.e")); }

    QStringList Entries() const {
        return QDir(folder_.path()).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot);
    }

    // Starts a command on a large file with password "pw", as typed by the user.
    void Start(bool encrypt, const QString& saveAs) {
        Type("文件名编辑框", encrypt ? Big() : BigProtected());
        Type("密码编辑框", QStringLiteral("pw"));
        saveAs_ = saveAs;
        QTest::keyClick(Box("密码编辑框"), encrypt ? Qt::Key_E : Qt::Key_D, Qt::AltModifier);
    }

    // A long command shows how far it is, up to the whole.
    void progressReachesTheWhole() {
        Start(true, folder_.filePath(QStringLiteral("whole.e")));
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 60000);
        QCOMPARE(messages_.front(), QStringLiteral("创建加密文件“%1”成功！").arg(folder_.filePath(QStringLiteral("whole.e"))));
        // The box moves with the bytes read and written; the last step may fall between
        // two of its updates.
        QVERIFY2(largestProgress_ >= 950, qPrintable(QString::number(largestProgress_)));
        QVERIFY(QFile::remove(folder_.filePath(QStringLiteral("whole.e"))));
    }

    void cancelStops_data() {
        QTest::addColumn<bool>("encrypt");
        QTest::addColumn<bool>("existing");
        QTest::addColumn<bool>("byClosing");
        QTest::newRow("encrypt, new destination") << true << false << false;
        QTest::newRow("encrypt, existing destination") << true << true << false;
        QTest::newRow("decrypt, new destination") << false << false << false;
        QTest::newRow("decrypt, existing destination") << false << true << false;
        QTest::newRow("encrypt, window closed") << true << true << true;
        QTest::newRow("decrypt, window closed") << false << false << true;
    }

    // 取消 at a third of the way, or closing the window, stops the command with no
    // message: the folder is exactly as before, an existing destination unchanged.
    void cancelStops() {
        QFETCH(bool, encrypt);
        QFETCH(bool, existing);
        QFETCH(bool, byClosing);
        const QString destination = folder_.filePath(QStringLiteral("destination"));
        QFile::remove(destination);
        if (existing) {
            QFile file(destination);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write("old") == 3);
        }
        const QStringList before = Entries();
        // Decrypt checks the whole file first; the cancel comes while it writes, when this
        // process holds its temporary file open in the folder (a file with no name there).
        const auto writing = [this] {
            const std::string folder = folder_.path().toStdString() + "/";
            for (int fd = 0; fd < 1024; ++fd) {
                char bytes[4096];
                const ssize_t length = readlink(("/proc/self/fd/" + std::to_string(fd)).c_str(), bytes, sizeof bytes);
                if (length <= 0) continue;
                const std::string target(bytes, std::size_t(length));
                if (target.rfind(folder, 0) == 0 &&
                    (target.find("/#") != std::string::npos || target.find(".jiajiemi-") != std::string::npos))
                    return true;
            }
            return false;
        };
        atProgress_ = [&](QProgressDialog* busy) {
            if (busy->value() < 300 || (!encrypt && !writing())) return false;
            if (byClosing)
                window_->close();
            else
                QTest::mouseClick(busy->findChild<QPushButton*>(), Qt::LeftButton);  // 取消
            return true;
        };
        Start(encrypt, destination);
        QTRY_VERIFY_WITH_TIMEOUT(!atProgress_, 60000);  // it came to the cancel
        if (byClosing) QTRY_VERIFY(window_.isNull());
        // The command has ended once nothing modal and no busy cursor is left.
        QTRY_VERIFY_WITH_TIMEOUT(!QGuiApplication::overrideCursor() && !QApplication::activeModalWidget() &&
                                     (window_.isNull() || !window_->findChild<QProgressDialog*>()),
                                 10000);
        QTest::qWait(200);
        QVERIFY2(messages_.isEmpty(), qPrintable(messages_.join(u' ')));
        QCOMPARE(Entries(), before);
        if (existing) QCOMPARE(ReadAll(destination), QByteArray("old"));
    }

    void encryptThenDecryptWithTheKeyboard() {
        const QString source = folder_.filePath(QStringLiteral("报告.txt"));
        const QByteArray content = QByteArray("第一行\nsecond line\n").repeated(500);
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly));
            file.write(content);
        }
        const QString protectedPath = folder_.filePath(QStringLiteral("报告.txt.e"));
        Type("文件名编辑框", source);
        Type("密码编辑框", QStringLiteral("密码pw"));
        saveAs_ = protectedPath;
        QTest::keyClick(Box("密码编辑框"), Qt::Key_E, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 10000);
        QCOMPARE(messages_.front(), QStringLiteral("创建加密文件“%1”成功！").arg(protectedPath));

        const RecordReading reading = ReadProtectedFile(protectedPath.toStdString(), "\xc3\xdc\xc2\xeb" "pw");
        QCOMPARE(int(reading.check), int(RecordCheck::Passed));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(reading.content.data()), qsizetype(reading.content.size())), content);

        const QString back = folder_.filePath(QStringLiteral("回来.txt"));
        // The user comes back to the window once the message is closed.
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        Type("文件名编辑框", protectedPath);
        saveAs_ = back;
        QTest::keyClick(Box("文件名编辑框"), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 2, 10000);
        QCOMPARE(messages_.back(), QStringLiteral("创建解密文件“%1”成功！").arg(back));
        QCOMPARE(ReadAll(back), content);
    }

    // Destination names of 240, 250 and 255 bytes, new and then replaced; and a write that
    // meets the file-size limit, which fails with the write-failure message instead of
    // ending the program, and leaves nothing behind.
    void longNamesAndAFileSizeLimit() {
        const QString source = folder_.filePath(QStringLiteral("small.txt"));
        {
            QFile file(source);
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(1 << 20));
        }
        Type("文件名编辑框", source);
        Type("密码编辑框", QStringLiteral("pw"));
        for (const int length : {240, 250, 255}) {
            // 密 (3 bytes each), and the suffix the save dialog would otherwise add.
            const QString name = QString((length - 4) / 3, QChar(0x5bc6)) + QString((length - 4) % 3, u'x') + QStringLiteral(".txt");
            QCOMPARE(name.toUtf8().size(), length);
            saveAs_ = folder_.filePath(name);
            for (const bool existing : {false, true}) {
                messages_.clear();
                window_->activateWindow();
                QVERIFY(QTest::qWaitForWindowActive(window_));
                QTest::keyClick(Box("密码编辑框"), Qt::Key_E, Qt::AltModifier);
                QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 20000);
                QVERIFY2(messages_.front() == QStringLiteral("创建加密文件“%1”成功！").arg(saveAs_),
                         qPrintable(QString::number(length) + u' ' + QString::number(existing) + u' ' +
                                    messages_.front().right(20)));
                QVERIFY2(QFile::exists(saveAs_), existing ? "replaced" : "new");
            }
            QVERIFY(QFile::remove(saveAs_));
        }
        const QStringList before = Entries();
        rlimit old{};
        getrlimit(RLIMIT_FSIZE, &old);
        const rlimit limited{100000, old.rlim_max};
        setrlimit(RLIMIT_FSIZE, &limited);
        messages_.clear();
        saveAs_ = folder_.filePath(QStringLiteral("limited.e"));
        window_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(window_));
        QTest::keyClick(Box("密码编辑框"), Qt::Key_E, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 20000);
        setrlimit(RLIMIT_FSIZE, &old);
        QCOMPARE(messages_.front(), QStringLiteral("写入加密文件失败，原有文件未被改动！"));
        QCOMPARE(Entries(), before);
    }

    // Encrypt on a file that already is a protected file asks first, No the default: Enter
    // ends the command with nothing written and nothing more asked; Yes goes on to the save
    // dialog and gives the file a second layer.
    void secondLayerIsAskedFirst() {
        const QString source = folder_.filePath(QStringLiteral("已加密.txt"));
        QVERIFY(WriteProtectedFile(source.toStdString(), "inner", ByteString{1, 2, 3}) == WriteOutcome::Written);
        const QByteArray before = ReadAll(source);
        Type("文件名编辑框", source);
        Type("密码编辑框", QStringLiteral("pw"));
        saveAs_ = folder_.filePath(QStringLiteral("两层.txt"));
        const QString question = QStringLiteral("该文件已是加密文件，仍要再加密一次吗？");
        for (const bool enter : {true, false}) {
            questions_.clear();
            questionDefaults_.clear();
            enterAtQuestions_ = enter;
            window_->activateWindow();
            QVERIFY(QTest::qWaitForWindowActive(window_));
            QTest::keyClick(Box("密码编辑框"), Qt::Key_E, Qt::AltModifier);
            if (enter) {
                QTRY_COMPARE(questions_.size(), 1);
                QTRY_VERIFY(!QApplication::activeModalWidget());
                QTest::qWait(100);
                QCOMPARE(saveDialogs_, 0);
                QVERIFY(messages_.isEmpty());
                QVERIFY(!QFile::exists(saveAs_));
            } else {
                QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 10000);
                QCOMPARE(messages_.front(), QStringLiteral("创建加密文件“%1”成功！").arg(saveAs_));
                QCOMPARE(saveDialogs_, 1);
            }
            QCOMPARE(questions_, QStringList{question});
            QCOMPARE(questionDefaults_, QList<QMessageBox::StandardButton>{QMessageBox::No});
        }
        QCOMPARE(ReadAll(source), before);
        const RecordReading outer = ReadProtectedFile(saveAs_.toStdString(), "pw");
        QCOMPARE(int(outer.check), int(RecordCheck::Passed));
        QCOMPARE(QByteArray(reinterpret_cast<const char*>(outer.content.data()), qsizetype(outer.content.size())), before);
    }

    void wrongPasswordIsToldAndNothingWritten() {
        const QString source = folder_.filePath(QStringLiteral("a.bin"));
        QVERIFY(WriteProtectedFile(source.toStdString(), "right", ByteString{1, 2, 3}) == WriteOutcome::Written);
        Type("文件名编辑框", source);
        Type("密码编辑框", QStringLiteral("wrong"));
        saveAs_ = folder_.filePath(QStringLiteral("never"));
        QTest::keyClick(Box("密码编辑框"), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(messages_.size(), 1, 10000);
        QCOMPARE(messages_.front(), QStringLiteral("不正确的密码！"));
        QVERIFY(!QFile::exists(saveAs_));
    }
};

QTEST_MAIN(WindowCommandsTest)
#include "window_commands_test.moc"
