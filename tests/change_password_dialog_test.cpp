// SPDX-License-Identifier: MIT
// 更改密码 driven by the keyboard alone: its controls as a screen reader finds them, the
// Tab order and access keys, a change that works, the refusals with their one message, a
// cancel while it works, and several files at once.
#include "window/change_password_dialog.h"
#include "commands/messages.h"
#include "protect/record.h"

#include <QApplication>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QProgressBar>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

using namespace jiajiemi;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

QString Q(std::string_view text) { return QString::fromUtf8(text.data(), qsizetype(text.size())); }

// The dialog, its first work (the check of the names, for several files) held on its thread
// until it is cancelled (or a minute passed), as the check of a great many names would be.
class HeldDialog : public ChangePasswordDialog {
public:
    using ChangePasswordDialog::ChangePasswordDialog;
    std::atomic<int> works{0};           // the works begun
    std::atomic<bool> held{false};       // the first is held now
    std::atomic<bool> cancelled{false};  // and was let go by a cancel
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override {
        if (++works > 1) return ChangePasswordDialog::RunInBackground(work, progress);
        ChangePasswordDialog::RunInBackground([&] {
            held = true;
            for (int k = 0; k < 6000 && !progress.CancelAsked(); ++k)
                std::this_thread::sleep_for(std::chrono::milliseconds(10));
            cancelled = progress.CancelAsked();
            held = false;
            work();
        }, progress);
    }
};

}  // namespace

class ChangePasswordDialogTest : public QObject {
    Q_OBJECT

private:
    QTemporaryDir folder_;
    std::unique_ptr<ChangePasswordDialog> dialog_;
    QStringList messages_;   // every message box, as shown
    QStringList questions_;  // every question
    bool answerYes_ = false;
    std::function<void()> whileWorking_;  // the user's move once the progress bar shows

    std::string Path(const char* name) const { return folder_.filePath(QString::fromUtf8(name)).toStdString(); }
    QLineEdit* Box(const char* name) { return dialog_->findChild<QLineEdit*>(QString::fromUtf8(name)); }
    QPushButton* Button(const char* name) { return dialog_->findChild<QPushButton*>(QString::fromUtf8(name)); }

    void Open(std::vector<std::string> files, bool held = false) {
        dialog_ = held ? std::make_unique<HeldDialog>(std::move(files)) : std::make_unique<ChangePasswordDialog>(std::move(files));
        dialog_->show();
        QVERIFY(QTest::qWaitForWindowActive(dialog_.get()));
    }

    // Plays the user at every message box and question: reads it and answers it.
    void AnswerBoxes() {
        auto* user = new QTimer(this);
        connect(user, &QTimer::timeout, this, [this] {
            if (whileWorking_) {
                auto* bar = dialog_ ? dialog_->findChild<QProgressBar*>(QStringLiteral("进度条")) : nullptr;
                if (bar && bar->isVisible()) std::exchange(whileWorking_, nullptr)();
            }
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible()) return;
            if (box->button(QMessageBox::Yes)) {
                questions_ << box->text();
                QAbstractButton* answer = box->button(answerYes_ ? QMessageBox::Yes : QMessageBox::No);
                QTimer::singleShot(0, box, [answer] { answer->click(); });
            } else {
                messages_ << box->text();
                QTimer::singleShot(0, box, [box] { box->buttons().front()->click(); });
            }
        });
        user->start(10);
    }

    // Types into the focused control as a user would; a character with no key of its own
    // arrives as an input method would send it, as text.
    static void Type(const QString& text) {
        for (const QChar c : text) {
            if (c.unicode() < 0x80)
                QTest::keyClick(QApplication::focusWidget(), c.toLatin1());
            else
                QTest::sendKeyEvent(QTest::Click, QApplication::focusWidget(), Qt::Key_unknown, QString(c), Qt::NoModifier);
        }
    }

    // Fills the three boxes and presses Enter, all by keys.
    void TypeAndEnter(const QString& oldPassword, const QString& newPassword, const QString& again) {
        QCOMPARE(QApplication::focusWidget(), Box("原密码编辑框"));
        Type(oldPassword);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Type(newPassword);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
        Type(again);
        QCOMPARE(Box("确认新密码编辑框")->text(), again);
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Return);
    }

    void Protect(const std::string& path, const char* password, const ByteString& content) {
        QCOMPARE(WriteProtectedFile(path, password, content), WriteOutcome::Written);
    }

private slots:
    void initTestCase() {
        QVERIFY(folder_.isValid());
        AnswerBoxes();
    }
    void cleanup() {
        dialog_.reset();
        messages_.clear();
        questions_.clear();
        answerYes_ = false;
        whileWorking_ = nullptr;
    }

    // Every control is found by its name, labelled for a screen reader, and reached by
    // Tab in the order of the form and by the access keys of its label.
    void controlsAndKeys() {
        Protect(Path("a.e"), "old", ByteString{1, 2, 3});
        Open({Path("a.e")});
        QCOMPARE(dialog_->windowTitle(), QStringLiteral("更改密码"));
        auto* file = dialog_->findChild<QLabel*>(QStringLiteral("文件标签"));
        QVERIFY(file);
        QCOMPARE(file->toolTip(), QString::fromStdString(Path("a.e")));
        struct Row {
            const char* box;
            const char* label;
            const char* name;
            Qt::Key key;
        };
        const Row rows[] = {{"原密码编辑框", "原密码标签", "原密码", Qt::Key_O},
                            {"新密码编辑框", "新密码标签", "新密码", Qt::Key_N},
                            {"确认新密码编辑框", "确认新密码标签", "确认新密码", Qt::Key_C}};
        for (const Row& row : rows) {
            QLineEdit* box = Box(row.box);
            QVERIFY2(box, row.box);
            QCOMPARE(box->echoMode(), QLineEdit::Password);
            QCOMPARE(box->accessibleName(), QString::fromUtf8(row.name));
            auto* label = dialog_->findChild<QLabel*>(QString::fromUtf8(row.label));
            QVERIFY2(label && label->buddy() == box, row.label);
        }
        QVERIFY(Button("确定按钮") && Button("确定按钮")->isDefault());
        QVERIFY(Button("取消按钮"));
        QVERIFY(!dialog_->findChild<QProgressBar*>(QStringLiteral("进度条"))->isVisible());

        const char* order[] = {"原密码编辑框", "新密码编辑框", "确认新密码编辑框", "确定按钮", "取消按钮", "原密码编辑框"};
        QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromUtf8(order[0]));
        for (std::size_t k = 1; k < std::size(order); ++k) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            QCOMPARE(QApplication::focusWidget()->objectName(), QString::fromUtf8(order[k]));
        }
        for (const Row& row : {rows[2], rows[1], rows[0]}) {
            QTest::keyClick(QApplication::focusWidget(), row.key, Qt::AltModifier);
            QCOMPARE(QApplication::focusWidget(), Box(row.box));
        }
        // Esc closes it, and nothing was changed.
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        QTRY_VERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Rejected));
        QVERIFY(messages_.isEmpty());
    }

    // The keyboard alone changes the password: one message, the dialog closes, and the
    // file opens with the new password only.
    void changesWithTheKeyboard() {
        const ByteString content(100000, 7);
        Protect(Path("b.e"), "old", content);
        Open({Path("b.e")});
        TypeAndEnter(QStringLiteral("old"), QStringLiteral("新的"), QStringLiteral("新的"));
        QTRY_COMPARE(messages_.size(), 1);
        QCOMPARE(messages_.front(), Q(messages::RekeyedBefore) + QString::fromStdString(Path("b.e")) + Q(messages::RekeyedAfter));
        QTRY_VERIFY(!dialog_->isVisible());
        QCOMPARE(dialog_->result(), int(QDialog::Accepted));
        const RecordReading reading = ReadProtectedFile(Path("b.e"), "\xd0\xc2\xb5\xc4");  // "新的" in CP936
        QCOMPARE(reading.check, RecordCheck::Passed);
        QVERIFY(reading.content == content);
        QCOMPARE(ReadProtectedFile(Path("b.e"), "old").check, RecordCheck::WrongPassword);
    }

    // Each refusal: its one message (or question), the dialog still open for another try,
    // the file's bytes as they were.
    void refusalsLeaveTheFile_data() {
        QTest::addColumn<QString>("oldPassword");
        QTest::addColumn<QString>("newPassword");
        QTest::addColumn<QString>("again");
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("question");
        QTest::addColumn<int>("files");
        QTest::newRow("wrong current password") << "olt" << "new" << "new" << Q(messages::WrongPassword) << "" << 1;
        QTest::newRow("typed again otherwise") << "old" << "new" << "nwe" << Q(messages::PasswordsDiffer) << "" << 1;
        QTest::newRow("empty new password, No") << "old" << "" << "" << "" << Q(messages::EmptyPasswordQuestion) << 1;
        QTest::newRow("the new password is the current one")
            << "old" << "old" << "old" << Q(messages::NewPasswordSame) << "" << 1;
        QTest::newRow("several files: the new password is the current one")
            << "old" << "old" << "old" << Q(messages::NewPasswordSame) << "" << 3;
        QTest::newRow("several files: typed again otherwise")
            << "old" << "new" << "nwe" << Q(messages::PasswordsDiffer) << "" << 3;
    }
    void refusalsLeaveTheFile() {
        QFETCH(QString, oldPassword);
        QFETCH(QString, newPassword);
        QFETCH(QString, again);
        QFETCH(QString, message);
        QFETCH(QString, question);
        QFETCH(int, files);
        std::vector<std::string> paths;
        for (int k = 0; k < files; ++k) {
            paths.push_back(Path(k == 0 ? "c.e" : qPrintable(QStringLiteral("c%1.e").arg(k))));
            Protect(paths.back(), "old", ByteString(5000, 3));
        }
        const QByteArray before = ReadAll(QString::fromStdString(Path("c.e")));
        Open(paths);
        TypeAndEnter(oldPassword, newPassword, again);
        if (!message.isEmpty()) {
            QTRY_COMPARE(messages_, QStringList{message});
        } else {
            QTRY_COMPARE(questions_, QStringList{question});
        }
        QTest::qWait(100);
        QCOMPARE(messages_.size(), message.isEmpty() ? 0 : 1);
        QVERIFY(dialog_->isVisible());
        for (const std::string& path : paths) QCOMPARE(ReadAll(QString::fromStdString(path)), before);
    }

    // Esc while the file is re-enciphered stops the work: no message, the file as it was,
    // nothing left beside it, and the dialog still there.
    void escapeWhileWorkingCancels() {
        Protect(Path("d.e"), "old", ByteString(48u << 20, 9));
        const QByteArray before = ReadAll(QString::fromStdString(Path("d.e")));
        Open({Path("d.e")});
        whileWorking_ = [this] {
            QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Button("取消按钮")));
            QVERIFY(!Box("原密码编辑框")->isEnabled());
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        };
        TypeAndEnter(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
        QTRY_VERIFY(Box("原密码编辑框")->isEnabled());
        QVERIFY(!whileWorking_);
        QTest::qWait(100);
        QVERIFY(messages_.isEmpty());
        QVERIFY(dialog_->isVisible());
        QCOMPARE(ReadAll(QString::fromStdString(Path("d.e"))), before);
        QCOMPARE(QDir(folder_.path()).entryList(QStringList{QStringLiteral(".*jiajiemi-*")}, QDir::Hidden | QDir::Files),
                 QStringList());
    }

    // Thousands of files: their names are checked on a thread of their own while the dialog
    // stays awake, and Esc stops the check: no change begins, nothing is shown, the dialog
    // stays with its boxes for another try.
    void escapeStopsTheCheckOfManyFiles() {
        constexpr int Files = 3000;
        Protect(Path("n0.e"), "old", ByteString{4, 2});
        const QByteArray bytes = ReadAll(QString::fromStdString(Path("n0.e")));
        std::vector<std::string> files{Path("n0.e")};
        for (int k = 1; k < Files; ++k) {
            files.push_back(Path(qPrintable(QStringLiteral("n%1.e").arg(k))));
            QFile file(QString::fromStdString(files.back()));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        }
        Open(files, true);
        auto* held = static_cast<HeldDialog*>(dialog_.get());
        // The user, from the dialog's event loop while the check is held: it must keep
        // turning (a timer fires again and again), with 取消 focused and the boxes waiting;
        // then Esc.
        int ticks = 0;
        QStringList seen;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            if (!held->held || ++ticks < 5) return;
            user.stop();
            seen << (QApplication::focusWidget() == Button("取消按钮") ? "取消 focused" : "focus elsewhere")
                 << (Box("原密码编辑框")->isEnabled() ? "boxes free" : "boxes wait");
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Escape);
        });
        user.start(5);
        TypeAndEnter(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
        QTRY_VERIFY_WITH_TIMEOUT(!user.isActive(), 60000);
        QCOMPARE(seen, (QStringList{"取消 focused", "boxes wait"}));
        QTRY_VERIFY(Box("原密码编辑框")->isEnabled());
        QVERIFY(held->cancelled);
        QTest::qWait(200);
        QCOMPARE(held->works.load(), 1);
        QVERIFY(messages_.isEmpty());
        QVERIFY(dialog_->isVisible());
        QCOMPARE(Box("新密码编辑框")->text(), QStringLiteral("new"));
        for (const int k : {0, Files / 2, Files - 1}) QCOMPARE(ReadAll(QString::fromStdString(files[std::size_t(k)])), bytes);
    }

    // Several files: the number of files shown, one message with the summary and a line for
    // each file that failed; the others have their new password.
    void severalFiles() {
        Protect(Path("m1.e"), "old", ByteString{1});
        Protect(Path("m2.e"), "old", ByteString{2, 2});
        Protect(Path("m3.e"), "other", ByteString{3, 3, 3});
        Open({Path("m1.e"), Path("m2.e"), Path("m3.e")});
        QCOMPARE(dialog_->findChild<QLabel*>(QStringLiteral("文件标签"))->text(), QStringLiteral("3 个文件"));
        TypeAndEnter(QStringLiteral("old"), QStringLiteral("new"), QStringLiteral("new"));
        QTRY_COMPARE(messages_.size(), 1);
        const QStringList lines = messages_.front().split(QLatin1Char('\n'));
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(Q(messages::SummaryDone) + "2"), qPrintable(lines[0]));
        QCOMPARE(lines[1], QString::fromStdString(Path("m3.e")) + Q(messages::FailedSeparator) + Q(messages::WrongPassword));
        QVERIFY(dialog_->isVisible());
        QCOMPARE(ReadProtectedFile(Path("m1.e"), "new").check, RecordCheck::Passed);
        QCOMPARE(ReadProtectedFile(Path("m2.e"), "new").check, RecordCheck::Passed);
        QCOMPARE(ReadProtectedFile(Path("m3.e"), "other").check, RecordCheck::Passed);
    }
};

QTEST_MAIN(ChangePasswordDialogTest)
#include "change_password_dialog_test.moc"
