// SPDX-License-Identifier: MIT
// The batch view as the user meets it: its controls and keys, the list of a folder's
// files, encrypt in place and decrypt under a folder driven by keys with every question
// answered as a user would, a file that fails among others that succeed, and a cancel.
#include "window/batch_view.h"

#include "commands/batch.h"
#include "protect/record.h"
#include "protect/replace_file.h"

#include <QApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLabel>
#include <QLineEdit>
#include <QMimeData>
#include <QMessageBox>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTimer>
#include <QTextDocument>
#include <QToolTip>
#include <QTreeWidget>
#include <QScreen>
#include <QUrl>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <thread>

using namespace jiajiemi;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

bool Write(const QString& path, const QByteArray& bytes) {
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

// The content of a protected file read with the password; empty when it does not pass.
std::optional<QByteArray> Decrypted(const QString& path, const std::string& password) {
    const RecordReading reading = ReadProtectedFile(path.toStdString(), password);
    if (reading.check != RecordCheck::Passed) return std::nullopt;
    return QByteArray(reinterpret_cast<const char*>(reading.content.data()), qsizetype(reading.content.size()));
}

// Every temporary file a replacement may leave, anywhere under the folder.
QStringList Temporaries(const QString& folder) {
    QStringList found;
    QDirIterator it(folder, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        if (path.contains(QString::fromUtf8(TemporaryFileMarker.data(), qsizetype(TemporaryFileMarker.size()))))
            found << path;
    }
    return found;
}

// The view, its checks before a run held on their thread until they are cancelled (or a
// minute passed), as checks of a great many names would be held by their walk.
class HeldView : public BatchView {
public:
    using BatchView::BatchView;
    std::atomic<bool> held{false};       // the checks are held now
    std::atomic<bool> cancelled{false};  // and were let go by a cancel
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override {
        BatchView::RunInBackground([&] {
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

class BatchViewTest : public QObject {
    Q_OBJECT

private:
    std::unique_ptr<QTemporaryDir> root_;
    QPointer<BatchView> view_;
    QPointer<QTimer> user_;
    // What the user does at the questions and the confirm dialog.
    bool answerYes_ = true;
    std::optional<QString> confirmWith_;  // typed into 确认密码; nothing: the dialog is cancelled
    QString choose_;  // at a question with buttons of its own: the button's name, or "Esc", "Enter"
    QStringList choiceQuestions_;
    QStringList choiceDefaults_;
    // What the user saw.
    QStringList questions_;
    QList<QMessageBox::StandardButton> questionDefaults_;
    QStringList messages_;
    QList<QMessageBox::Icon> messageIcons_;
    int confirmations_ = 0;
    QPointer<QWidget> answered_;  // the dialog last answered, until it is gone

    template <typename T>
    T* Find(const char* name) {
        T* widget = view_->findChild<T*>(QString::fromUtf8(name));
        if (!widget) qWarning("no control %s", name);
        return widget;
    }

    QString Path(const QString& relative) const { return root_->filePath(relative); }

    // The tree most tests work on: plain files at several depths and one protected file.
    std::map<QString, QByteArray> MakeTree() {
        std::map<QString, QByteArray> plain{
            {QStringLiteral("tree/说明.txt"), QByteArray("read me\n")},
            {QStringLiteral("tree/报告/一月.txt"), QByteArray(70000, 'j')},
            {QStringLiteral("tree/报告/2024/总结.docx"), QByteArray("PK\x03\x04 summary", 14)},
            {QStringLiteral("tree/empty.txt"), QByteArray()},
        };
        for (const auto& [name, bytes] : plain) Write(Path(name), bytes);
        Write(Path(QStringLiteral("tree/照片/猫.jpg.plain")), QByteArray("cat picture"));
        EncryptFile(Path(QStringLiteral("tree/照片/猫.jpg.plain")).toStdString(),
                    Path(QStringLiteral("tree/照片/猫.jpg")).toStdString(), "old");
        QFile::remove(Path(QStringLiteral("tree/照片/猫.jpg.plain")));
        return plain;
    }

    void Open(const QStringList& names) {
        view_ = new BatchView(names);
        view_->show();
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_));
    }

    // Plays the user at whatever modal dialog comes up, by keys where a user would use keys.
    // Each answer is given from the event loop, so that a dialog the answer leads to is
    // answered too.
    void PlayTheUser() {
        user_ = new QTimer(this);
        connect(user_, &QTimer::timeout, this, [this] {
            QWidget* modal = QApplication::activeModalWidget();
            if (!modal || !modal->isVisible() || modal == answered_) return;
            answered_ = modal;
            if (modal->objectName() == QStringLiteral("确认密码对话框")) {
                ++confirmations_;
                auto* box = modal->findChild<QLineEdit*>(QStringLiteral("确认密码编辑框"));
                QTimer::singleShot(0, box, [box, typed = confirmWith_] {
                    if (typed) QTest::keyClicks(box, *typed);
                    QTest::keyClick(box, typed ? Qt::Key_Return : Qt::Key_Escape);
                });
            } else if (auto* box = qobject_cast<QMessageBox*>(modal)) {
                if (box->findChild<QPushButton*>(QStringLiteral("替换"))) {
                    choiceQuestions_ << box->text();
                    choiceDefaults_ << box->defaultButton()->text();
                    QTimer::singleShot(0, box, [box, choose = choose_] {
                        if (choose == QStringLiteral("Esc")) QTest::keyClick(box, Qt::Key_Escape);
                        else if (choose == QStringLiteral("Enter")) QTest::keyClick(box, Qt::Key_Return);
                        else box->findChild<QPushButton*>(choose)->click();
                    });
                } else if (box->button(QMessageBox::Yes)) {
                    questions_ << box->text();
                    questionDefaults_ << box->standardButton(box->defaultButton());
                    // Enter takes the default button: No.
                    QTimer::singleShot(0, box, [box, yes = answerYes_] {
                        if (yes) box->button(QMessageBox::Yes)->click();
                        else QTest::keyClick(box, Qt::Key_Return);
                    });
                } else {
                    messages_ << box->text();
                    messageIcons_ << box->icon();
                    QTimer::singleShot(0, box, [box] { QTest::keyClick(box, Qt::Key_Return); });
                }
            }
        });
        user_->start(10);
    }

    void Type(const char* name, const QString& text) {
        auto* box = Find<QLineEdit>(name);
        box->setFocus();
        QTest::keyClicks(box, text);
        QCOMPARE(box->text(), text);
    }

    // A drag from a file manager carrying urls (or, with none, a text) entered the view over
    // the control called over, and dropped there; whether the view took it.
    bool Drop(const QList<QUrl>& urls, const char* over) {
        QMimeData data;
        if (urls.isEmpty()) data.setText(QStringLiteral("/tmp/a.txt"));
        else data.setUrls(urls);
        QWidget* control = Find<QWidget>(over);
        const QPoint at = control->mapTo(view_.data(), control->rect().center());
        QDragEnterEvent enter(at, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_, &enter);
        QDropEvent drop(QPointF(at), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view_, &drop);
        return enter.isAccepted() && drop.isAccepted();
    }

    QStringList RowNames() {
        auto* list = Find<QTreeWidget>("文件列表");
        QStringList names;
        for (int row = 0; row < list->topLevelItemCount(); ++row)
            names << list->topLevelItem(row)->text(BatchView::NameColumn);
        return names;
    }

    QTreeWidgetItem* Row(const QString& shown) {
        const auto items = Find<QTreeWidget>("文件列表")->findItems(shown, Qt::MatchExactly, BatchView::NameColumn);
        return items.size() == 1 ? items.front() : nullptr;
    }

    QString Result(const QString& shown) {
        QTreeWidgetItem* row = Row(shown);
        return row ? row->text(BatchView::ResultColumn) : QStringLiteral("(no row)");
    }

    // Alt+key from the password box, then waits until the run ended and its one message
    // was read, or until no run began (a question answered No).
    // (A button's Alt key clicks it a moment later, from the event loop.)
    void Run(Qt::Key key) {
        QSignalSpy ended(view_.data(), &BatchView::runEnded);
        messages_.clear();
        // The offscreen platform gives the view back no activation when a message box is gone.
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_));
        QTest::keyClick(Find<QLineEdit>("密码编辑框"), key, Qt::AltModifier);
        QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
        QTRY_COMPARE(messages_.size(), 1);
        QVERIFY(!view_->Working());
    }

private slots:
    void init() {
        root_ = std::make_unique<QTemporaryDir>();
        QVERIFY(root_->isValid());
        answerYes_ = true;
        confirmWith_.reset();
        choose_.clear();
        choiceQuestions_.clear();
        choiceDefaults_.clear();
        questions_.clear();
        questionDefaults_.clear();
        messages_.clear();
        messageIcons_.clear();
        confirmations_ = 0;
        PlayTheUser();
    }

    void cleanup() {
        delete user_;
        delete view_;
        root_.reset();
    }

    void controls_data() {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("accessibleName");
        QTest::addColumn<QString>("label");  // the text of the label whose buddy it is
        QTest::newRow("文件列表") << "文件列表" << "QTreeWidget" << "文件" << "文件(&L)：";
        QTest::newRow("密码编辑框") << "密码编辑框" << "QLineEdit" << "密码" << "密码(&P)：";
        QTest::newRow("保存到编辑框") << "保存到编辑框" << "QLineEdit" << "保存到" << "保存到(&S)：";
        QTest::newRow("保存到浏览按钮") << "保存到浏览按钮" << "QPushButton" << "浏览" << "";
        // named by their captions, as the reader reads them (checked through AT-SPI)
        QTest::newRow("加密") << "加密" << "QPushButton" << "" << "";
        QTest::newRow("解密") << "解密" << "QPushButton" << "" << "";
        QTest::newRow("取消") << "取消" << "QPushButton" << "" << "";
        QTest::newRow("进度条") << "进度条" << "QProgressBar" << "进度" << "";
        QTest::newRow("汇总标签") << "汇总标签" << "QLabel" << "" << "";  // its text is its name
    }

    // Each control is found by its name, is named for a screen reader, and a box is
    // reached by its label's Alt key.
    void controls() {
        QFETCH(QString, name);
        QFETCH(QString, kind);
        QFETCH(QString, accessibleName);
        QFETCH(QString, label);
        MakeTree();
        Open({Path("tree")});
        QCOMPARE(view_->windowTitle(), QStringLiteral("批量加解密"));
        auto* control = view_->findChild<QWidget*>(name);
        QVERIFY(control);
        QCOMPARE(control->metaObject()->className(), kind);
        QCOMPARE(control->accessibleName(), accessibleName);
        // 取消 shows only while a run works, the summary once a run has ended
        QCOMPARE(control->isVisible(), name != QStringLiteral("取消") && name != QStringLiteral("汇总标签"));
        if (auto* button = qobject_cast<QPushButton*>(control)) {
            QVERIFY(!button->isDefault());
            QVERIFY(!button->autoDefault());
        }
        if (label.isEmpty()) return;
        QLabel* buddyOf = nullptr;
        for (QLabel* each : view_->findChildren<QLabel*>())
            if (each->buddy() == control) buddyOf = each;
        QVERIFY(buddyOf);
        QCOMPARE(buddyOf->text(), label);
        Find<QPushButton>("加密")->setFocus();
        const QChar key = label.at(label.indexOf(u'&') + 1);
        QTest::keyClick(view_, Qt::Key(key.unicode()), Qt::AltModifier);
        QCOMPARE(QApplication::focusWidget(), control);
    }

    // The password box has the focus; Tab goes through the boxes and the buttons to the
    // list, and Shift+Tab back.
    void keyboardOrder() {
        MakeTree();
        Open({Path("tree")});
        QTRY_COMPARE(QApplication::focusWidget(), Find<QWidget>("密码编辑框"));
        const QStringList forward{"保存到编辑框", "保存到浏览按钮", "加密", "解密", "文件列表", "密码编辑框"};
        QStringList seen;
        for (int i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, forward);
        seen.clear();
        for (int i = 0; i < forward.size(); ++i) {
            QTest::keyClick(QApplication::focusWidget(), Qt::Key_Backtab, Qt::ShiftModifier);
            seen << QApplication::focusWidget()->objectName();
        }
        QCOMPARE(seen, (QStringList{"文件列表", "解密", "加密", "保存到浏览按钮", "保存到编辑框", "密码编辑框"}));
    }

    void listing_data() {
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QString>("common");
        QTest::addColumn<QStringList>("rows");  // shown path, size shown, kind
        QTest::newRow("a folder, walked to the bottom")
            << QStringList{"tree"} << "tree"
            << QStringList{"empty.txt|0 字节|普通文件", "报告/2024/总结.docx|14 字节|普通文件",
                           "报告/一月.txt|70.0 千字节|普通文件", "照片/猫.jpg|", "说明.txt|8 字节|普通文件"};
        QTest::newRow("files of several folders, from where they meet")
            << QStringList{"tree/报告/一月.txt", "tree/照片/猫.jpg", "tree/报告/一月.txt"} << "tree"
            << QStringList{"报告/一月.txt|70.0 千字节|普通文件", "照片/猫.jpg|"};
        QTest::newRow("a folder and a file beside it")
            << QStringList{"tree/报告", "tree/说明.txt"} << "tree"
            << QStringList{"报告/2024/总结.docx|14 字节|普通文件", "报告/一月.txt|70.0 千字节|普通文件",
                           "说明.txt|8 字节|普通文件"};
    }

    // The rows show each file the names hold, relative to the folder they share, with its
    // size and its kind as told by its content.
    void listing() {
        QFETCH(QStringList, names);
        QFETCH(QString, common);
        QFETCH(QStringList, rows);
        MakeTree();
        QStringList paths;
        for (const QString& name : names) paths << Path(name);
        Open(paths);
        QCOMPARE(view_->CommonFolder(), QDir::cleanPath(Path(common)));
        auto* list = Find<QTreeWidget>("文件列表");
        QStringList shown;
        for (int row = 0; row < list->topLevelItemCount(); ++row) {
            const QTreeWidgetItem* item = list->topLevelItem(row);
            // The protected file's size is that of its format: only its kind is checked.
            shown << (item->text(BatchView::KindColumn) == QStringLiteral("加密文件")
                          ? item->text(BatchView::NameColumn) + "|"
                          : QStringList{item->text(BatchView::NameColumn), item->text(BatchView::SizeColumn),
                                        item->text(BatchView::KindColumn)}.join(u'|'));
        }
        QCOMPARE(shown, rows);
    }

    void drop_data() {
        QTest::addColumn<QStringList>("opened");
        QTest::addColumn<QStringList>("dropped");  // local paths; "http:" a remote one; none: a text
        QTest::addColumn<QString>("over");         // the control it is dropped on
        QTest::addColumn<QStringList>("rows");     // nothing: the list unchanged
        QTest::newRow("a file beside the folder, on the list")
            << QStringList{"tree/报告"} << QStringList{"tree/说明.txt"} << "文件列表"
            << QStringList{"报告/2024/总结.docx", "报告/一月.txt", "说明.txt"};
        QTest::newRow("a folder and a file, on the password box")
            << QStringList{"tree/说明.txt"} << QStringList{"tree/照片", "tree/empty.txt"} << "密码编辑框"
            << QStringList{"说明.txt", "照片/猫.jpg", "empty.txt"};
        QTest::newRow("a file listed already") << QStringList{"tree/说明.txt"} << QStringList{"tree/说明.txt"}
                                               << "加密" << QStringList{"说明.txt"};
        QTest::newRow("a remote file among them") << QStringList{"tree/说明.txt"}
                                                  << QStringList{"tree/empty.txt", "http:"} << "文件列表"
                                                  << QStringList{};
        QTest::newRow("a text") << QStringList{"tree/说明.txt"} << QStringList{} << "文件列表" << QStringList{};
    }

    // Files and folders dropped on the view join its list, relative to the folder they now
    // share; anything else is refused and changes nothing.
    void drop() {
        QFETCH(QStringList, opened);
        QFETCH(QStringList, dropped);
        QFETCH(QString, over);
        QFETCH(QStringList, rows);
        MakeTree();
        QStringList paths;
        for (const QString& name : opened) paths << Path(name);
        Open(paths);
        // The drop reaches the view from wherever it lands but 保存到, which takes a text.
        QVERIFY(view_->acceptDrops());
        for (const char* name : {"文件列表", "密码编辑框", "加密", "解密", "保存到浏览按钮"})
            QVERIFY2(!Find<QWidget>(name)->acceptDrops(), name);
        QVERIFY(!Find<QTreeWidget>("文件列表")->viewport()->acceptDrops());
        const QStringList before = RowNames();
        QList<QUrl> urls;
        for (const QString& name : dropped)
            urls << (name == QStringLiteral("http:") ? QUrl(QStringLiteral("http://example.com/a.txt"))
                                                     : QUrl::fromLocalFile(Path(name)));
        QCOMPARE(Drop(urls, over.toUtf8().constData()), !rows.isEmpty());
        QCOMPARE(RowNames(), rows.isEmpty() ? before : rows);
    }

    // By keys alone: the password, Alt+E, the password again, Yes to the in-place question.
    // Every plain file is replaced by its protected form, the protected one is skipped, and
    // the summary stands under the list and is the one message shown.
    void encryptInPlaceByKeys() {
        const auto plain = MakeTree();
        const QByteArray protectedBefore = ReadAll(Path("tree/照片/猫.jpg"));
        Open({Path("tree")});
        Type("密码编辑框", "s3cret");
        confirmWith_ = QStringLiteral("s3cret");
        Run(Qt::Key_E);
        QCOMPARE(confirmations_, 1);
        QCOMPARE(questions_, QStringList{"将用加密后的文件替换原文件，确定吗？"});
        QCOMPARE(questionDefaults_, QList<QMessageBox::StandardButton>{QMessageBox::No});
        QCOMPARE(Find<QLabel>("汇总标签")->text(), QStringLiteral("完成：成功 4，跳过 1，失败 0"));
        QVERIFY(Find<QLabel>("汇总标签")->isVisible());
        QCOMPARE(messages_, QStringList{"完成：成功 4，跳过 1，失败 0"});
        QCOMPARE(messageIcons_.front(), QMessageBox::Information);
        for (const char* row : {"empty.txt", "报告/2024/总结.docx", "报告/一月.txt", "说明.txt"}) {
            QCOMPARE(Result(row), QStringLiteral("成功"));
            // The path as the row names it, relative to the folder above the list.
            QCOMPARE(Row(row)->text(BatchView::LineColumn), QStringLiteral("创建加密文件“%1”成功！").arg(row));
            // Done in place, the file is a protected one now, 72 bytes longer.
            QCOMPARE(Row(row)->text(BatchView::KindColumn), QStringLiteral("加密文件"));
        }
        QCOMPARE(Row("说明.txt")->text(BatchView::SizeColumn), QStringLiteral("80 字节"));
        QCOMPARE(Result("照片/猫.jpg"), QStringLiteral("跳过"));
        QCOMPARE(Row("照片/猫.jpg")->text(BatchView::LineColumn), QStringLiteral("跳过“照片/猫.jpg”：已是加密文件"));
        // The exact count where the size is rounded.
        QCOMPARE(Row("说明.txt")->toolTip(BatchView::SizeColumn), QStringLiteral("80 字节"));
        QCOMPARE(Find<QProgressBar>("进度条")->value(), Find<QProgressBar>("进度条")->maximum());
        for (const auto& [name, bytes] : plain) QCOMPARE(Decrypted(Path(name), "s3cret"), std::optional(bytes));
        QCOMPARE(ReadAll(Path("tree/照片/猫.jpg")), protectedBefore);
        QVERIFY(Temporaries(Path("tree")).isEmpty());
        QTRY_COMPARE(view_->focusWidget(), Find<QWidget>("文件列表"));  // where the results are read
    }

    void refusedBeforeAnythingIsTouched_data() {
        QTest::addColumn<QString>("password");
        QTest::addColumn<QString>("saveTo");
        QTest::addColumn<int>("key");
        QTest::addColumn<bool>("answerYes");
        QTest::addColumn<QString>("confirmWith");  // "-": the confirm dialog is cancelled
        QTest::addColumn<QStringList>("questions");
        QTest::addColumn<QStringList>("messages");
        QTest::addColumn<int>("confirmations");
        const QString inPlaceEncrypt = QStringLiteral("将用加密后的文件替换原文件，确定吗？");
        QTest::newRow("encrypt in place: No") << "pw" << "" << int(Qt::Key_E) << false << "pw"
                                              << QStringList{inPlaceEncrypt} << QStringList{} << 1;
        QTest::newRow("decrypt in place: No") << "pw" << "" << int(Qt::Key_D) << false << "-"
                                              << QStringList{"将用解密后的文件替换原文件，确定吗？"} << QStringList{} << 0;
        QTest::newRow("empty password: No") << "" << "" << int(Qt::Key_E) << false << "-"
                                            << QStringList{"密码为空，文件内容将不会被加密。仍要继续吗？"}
                                            << QStringList{} << 0;
        QTest::newRow("the password typed again differs") << "pw" << "" << int(Qt::Key_E) << true << "pW"
                                                          << QStringList{} << QStringList{"两次输入的密码不一致！"} << 1;
        QTest::newRow("the confirm dialog cancelled") << "pw" << "" << int(Qt::Key_E) << true << "-" << QStringList{}
                                                      << QStringList{} << 1;
        QTest::newRow("a password no file can hold") << QStringLiteral("pw\U0001F600") << "out" << int(Qt::Key_D) << true << "-"
                                                     << QStringList{} << QStringList{"密码中含有无法使用的字符！"} << 0;
    }

    // A question answered No, a password refused or typed differently: no run, every file
    // as it was.
    void refusedBeforeAnythingIsTouched() {
        QFETCH(QString, password);
        QFETCH(QString, saveTo);
        QFETCH(int, key);
        QFETCH(bool, answerYes);
        QFETCH(QString, confirmWith);
        QFETCH(QStringList, questions);
        QFETCH(QStringList, messages);
        QFETCH(int, confirmations);
        const auto plain = MakeTree();
        const QByteArray protectedBefore = ReadAll(Path("tree/照片/猫.jpg"));
        Open({Path("tree")});
        Find<QLineEdit>("密码编辑框")->setText(password);
        Find<QLineEdit>("保存到编辑框")->setText(saveTo);
        answerYes_ = answerYes;
        if (confirmWith != QStringLiteral("-")) confirmWith_ = confirmWith;
        QSignalSpy ended(view_.data(), &BatchView::runEnded);
        QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key(key), Qt::AltModifier);
        QTRY_COMPARE(confirmations_ + questions_.size() + messages_.size(),
                     confirmations + questions.size() + messages.size());
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(confirmations_, confirmations);
        QCOMPARE(questions_, questions);
        if (!questions.isEmpty()) QCOMPARE(questionDefaults_.front(), QMessageBox::No);
        QCOMPARE(messages_, messages);
        QVERIFY(!view_->Working());
        QCOMPARE(ended.count(), 0);
        QVERIFY(Find<QLabel>("汇总标签")->text().isEmpty());
        for (const auto& [name, bytes] : plain) QCOMPARE(ReadAll(Path(name)), bytes);
        QCOMPARE(ReadAll(Path("tree/照片/猫.jpg")), protectedBefore);
        QVERIFY(!QFileInfo::exists(Path("out")));
    }

    // Decrypt under a folder: no in-place question, each file at its path under the folder;
    // the one with another password fails with its reason while the others succeed, and a
    // plain file is skipped. The sources stay as they were.
    void decryptUnderAFolderWithOneWrongPassword() {
        const std::map<QString, QByteArray> contents{
            {QStringLiteral("a.txt"), QByteArray("alpha")},
            {QStringLiteral("sub/b.txt"), QByteArray(300000, 'b')},
            {QStringLiteral("sub/c.txt"), QByteArray("other password")},
        };
        for (const auto& [name, bytes] : contents) {
            Write(Path("plain/" + name), bytes);
            Write(Path("in/" + name), {});
            EncryptFile(Path("plain/" + name).toStdString(), Path("in/" + name).toStdString(),
                        name == QStringLiteral("sub/c.txt") ? "other" : "pw");
        }
        Write(Path("in/readme"), "not protected");
        QMap<QString, QByteArray> before;
        for (const QString name : {"a.txt", "sub/b.txt", "sub/c.txt", "readme"}) before[name] = ReadAll(Path("in/" + name));

        Open({Path("in")});
        Type("密码编辑框", "pw");
        Type("保存到编辑框", Path("out"));
        Run(Qt::Key_D);
        QCOMPARE(questions_, QStringList{});
        QCOMPARE(confirmations_, 0);
        QCOMPARE(Result("a.txt"), QStringLiteral("成功"));
        QCOMPARE(Result("sub/b.txt"), QStringLiteral("成功"));
        QCOMPARE(Result("sub/c.txt"), QStringLiteral("失败"));
        // Written elsewhere, the files listed stay what they were.
        QCOMPARE(Row("a.txt")->text(BatchView::KindColumn), QStringLiteral("加密文件"));
        QCOMPARE(Row("sub/c.txt")->text(BatchView::LineColumn), QStringLiteral("sub/c.txt：不正确的密码！"));
        QCOMPARE(Result("readme"), QStringLiteral("跳过"));
        QCOMPARE(Find<QLabel>("汇总标签")->text(), QStringLiteral("完成：成功 2，跳过 1，失败 1"));
        QCOMPARE(messages_, QStringList{"完成：成功 2，跳过 1，失败 1"});
        QCOMPARE(messageIcons_.front(), QMessageBox::Critical);
        QCOMPARE(ReadAll(Path("out/a.txt")), contents.at("a.txt"));
        QCOMPARE(ReadAll(Path("out/sub/b.txt")), contents.at("sub/b.txt"));
        QVERIFY(!QFileInfo::exists(Path("out/sub/c.txt")));
        QVERIFY(!QFileInfo::exists(Path("out/readme")));
        for (auto it = before.cbegin(); it != before.cend(); ++it) QCOMPARE(ReadAll(Path("in/" + it.key())), it.value());
        QVERIFY(Temporaries(root_->path()).isEmpty());

        // A second run lists the files again, as they are now, and asks once about the two
        // already under the folder, 取消 the default: Esc runs nothing, 跳过 keeps them, in
        // the window's words, and 替换 replaces them.
        const QString asked = QStringLiteral("保存到的文件夹中已有 2 个同名文件。替换这些文件，还是跳过它们？");
        Write(Path("out/a.txt"), "theirs");
        choose_ = QStringLiteral("Esc");
        QSignalSpy ended(view_.data(), &BatchView::runEnded);
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_));
        QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key_D, Qt::AltModifier);
        QTRY_COMPARE(choiceQuestions_.size(), 1);
        QTRY_VERIFY(!QApplication::activeModalWidget());
        QCOMPARE(choiceQuestions_, QStringList{asked});
        QCOMPARE(choiceDefaults_, QStringList{"取消"});
        QCOMPARE(ended.count(), 0);
        choose_ = QStringLiteral("跳过");
        Run(Qt::Key_D);
        QCOMPARE(choiceQuestions_.size(), 2);
        QCOMPARE(Result("a.txt"), QStringLiteral("跳过"));
        QCOMPARE(Result("sub/b.txt"), QStringLiteral("跳过"));
        QCOMPARE(Row("a.txt")->text(BatchView::LineColumn), QStringLiteral("跳过“a.txt”：保存到的文件夹中已有同名文件"));
        for (int row = 0; row < Find<QTreeWidget>("文件列表")->topLevelItemCount(); ++row) {
            const QString line = Find<QTreeWidget>("文件列表")->topLevelItem(row)->text(BatchView::LineColumn);
            QVERIFY2(!line.contains(QStringLiteral("--force")), qPrintable(line));
        }
        QCOMPARE(ReadAll(Path("out/a.txt")), QByteArray("theirs"));
        choose_ = QStringLiteral("替换");
        Run(Qt::Key_D);
        QCOMPARE(choiceQuestions_, (QStringList{asked, asked, asked}));
        QCOMPARE(Result("a.txt"), QStringLiteral("成功"));
        QCOMPARE(ReadAll(Path("out/a.txt")), contents.at("a.txt"));
        QCOMPARE(ReadAll(Path("out/sub/b.txt")), contents.at("sub/b.txt"));
    }

    // A tooltip with a long path or line wraps at some eighty characters instead of running
    // across the screen, and still holds the whole text.
    void longToolTipsWrap() {
        // Narrower than the screen, which Qt's tooltip would wrap at anyway, and wider than
        // ninety characters.
        const QFontMetrics tipMetrics(QToolTip::font());
        const int screenWidth = QGuiApplication::primaryScreen()->geometry().width();
        QString deep = QStringLiteral("tree/");
        while (tipMetrics.horizontalAdvance(Path(deep + QStringLiteral("说明.txt"))) < 95 * tipMetrics.averageCharWidth())
            deep += QStringLiteral("文件夹/");
        deep += QStringLiteral("说明.txt");
        if (tipMetrics.horizontalAdvance(Path(deep)) > screenWidth - 40) QSKIP("the screen is too narrow for the case");
        Write(Path(deep), "read me");
        Open({Path(deep)});
        auto* list = Find<QTreeWidget>("文件列表");
        QTreeWidgetItem* row = list->topLevelItem(0);
        QVERIFY(row);
        const QString tip = row->toolTip(BatchView::NameColumn);
        QTextDocument document;
        document.setHtml(tip);
        QCOMPARE(document.toPlainText().remove(QChar(0x200b)), QDir::cleanPath(Path(deep)));
        const QRect cell = list->visualRect(list->model()->index(0, BatchView::NameColumn));
        QHelpEvent help(QEvent::ToolTip, cell.center(), list->viewport()->mapToGlobal(cell.center()));
        QApplication::sendEvent(list->viewport(), &help);
        QWidget* shown = nullptr;
        QTRY_VERIFY((shown = [] {
            for (QWidget* top : QApplication::topLevelWidgets())
                if (top->objectName() == QStringLiteral("qtooltip_label") && top->isVisible()) return top;
            return static_cast<QWidget*>(nullptr);
        }()));
        const QFontMetrics metrics(shown->font());
        QVERIFY2(shown->width() <= 90 * metrics.averageCharWidth(), qPrintable(QString::number(shown->width())));
        QVERIFY(shown->width() < tipMetrics.horizontalAdvance(Path(deep)));
        QVERIFY2(shown->height() >= 2 * metrics.height(), qPrintable(QString::number(shown->height())));
        QToolTip::hideText();
    }

    void cancelTheChecks_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("取消") << "取消";
        QTest::newRow("closing the view") << "close";
    }

    // Thousands of files to check before a run under a folder: the checks work on a thread
    // of their own while the view stays awake, and stopping them begins no run, asks nothing
    // more and writes nothing.
    void cancelTheChecks() {
        QFETCH(QString, how);
        constexpr int Files = 3000;
        for (int k = 0; k < Files; ++k) Write(Path(QStringLiteral("many/%1/%2.txt").arg(k % 30).arg(k)), QByteArray::number(k));
        // One of them under the out folder already: checks that went on would ask about it.
        Write(Path(QStringLiteral("out/0/0.txt")), "theirs");
        auto* held = new HeldView({Path("many")});
        view_ = held;
        view_->show();
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_));
        QCOMPARE(Find<QTreeWidget>("文件列表")->topLevelItemCount(), Files);
        Type("密码编辑框", "pw");
        Type("保存到编辑框", Path("out"));
        confirmWith_ = QStringLiteral("pw");
        QSignalSpy ended(view_.data(), &BatchView::runEnded);
        // The user, from the view's event loop while the checks are held: it must keep
        // turning (a timer fires again and again), with 取消 shown and focused and the rest
        // waiting; then the check is stopped.
        int ticks = 0;
        QStringList seen;
        QTimer user;
        connect(&user, &QTimer::timeout, this, [&] {
            if (!held->held || ++ticks < 5) return;
            user.stop();
            seen << (view_->Working() ? "working" : "idle")
                 << (Find<QPushButton>("取消")->isVisible() ? "取消 shown" : "取消 hidden")
                 << (view_->focusWidget() == Find<QWidget>("取消") ? "取消 focused" : "focus elsewhere")
                 << (Find<QWidget>("加密")->isEnabled() || Find<QWidget>("密码编辑框")->isEnabled() ? "controls free"
                                                                                               : "controls wait");
            // The offscreen platform gives the view back no activation when a dialog is gone.
            view_->activateWindow();
            if (!QTest::qWaitForWindowActive(view_)) seen << "not active";
            if (how == QStringLiteral("Esc")) QTest::keyClick(view_->focusWidget(), Qt::Key_Escape);
            else if (how == QStringLiteral("取消")) QTest::keyClick(Find<QPushButton>("取消"), Qt::Key_Space);
            else view_->close();
        });
        user.start(5);
        QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY_WITH_TIMEOUT(!user.isActive(), 60000);
        QCOMPARE(confirmations_, 1);
        QCOMPARE(seen, (QStringList{"working", "取消 shown", "取消 focused", "controls wait"}));
        if (how == QStringLiteral("close")) {
            QTRY_VERIFY(!view_);  // gone once the checks stopped
        } else {
            QTRY_VERIFY(!view_->Working());
            QVERIFY(held->cancelled);
            QVERIFY(view_->isVisible());
            QVERIFY(Find<QWidget>("加密")->isEnabled());
            QVERIFY(!Find<QPushButton>("取消")->isVisible());
        }
        QTest::qWait(200);
        QCOMPARE(ended.count(), 0);
        QCOMPARE(messages_, QStringList());
        QCOMPARE(choiceQuestions_, QStringList());
        QCOMPARE(ReadAll(Path("many/0/0.txt")), QByteArray("0"));
        QCOMPARE(ReadAll(Path(QStringLiteral("many/29/%1.txt").arg(Files - 1))), QByteArray::number(Files - 1));
        QCOMPARE(QDir(Path("out")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot), QStringList{"0"});
        QCOMPARE(QDir(Path("out/0")).entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::Hidden), QStringList{"0.txt"});
    }

    void cancel_data() {
        QTest::addColumn<QString>("how");
        QTest::newRow("Esc") << "Esc";
        QTest::newRow("取消") << "取消";
        QTest::newRow("closing the view") << "close";
    }

    // Stopped while it works: the files under way lose their temporaries and stay as they
    // were; every file reported done is whole and on disk. Closing waits for the stop and
    // shows nothing.
    void cancel() {
        QFETCH(QString, how);
        std::map<QString, QByteArray> small;
        for (int i = 0; i < 6; ++i) {
            const QString name = QStringLiteral("many/%1.txt").arg(i);
            small[name] = QByteArray(1000 + i, char('a' + i));
            Write(Path(name), small[name]);
        }
        // Large enough that a run over them is still at work when the key arrives; sparse,
        // so that they cost no disk.
        const QStringList big{"many/big1.bin", "many/big2.bin"};
        for (const QString& name : big) {
            QFile file(Path(name));
            QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(384) << 20));
        }
        Open({Path("many")});
        Type("密码编辑框", "pw");
        confirmWith_ = QStringLiteral("pw");
        QSignalSpy ended(view_.data(), &BatchView::runEnded);
        QTest::keyClick(Find<QLineEdit>("密码编辑框"), Qt::Key_E, Qt::AltModifier);
        QTRY_VERIFY(view_->Working());
        QTRY_VERIFY(Find<QPushButton>("取消")->isVisible());
        QCOMPARE(view_->focusWidget(), Find<QWidget>("取消"));
        QVERIFY(!Find<QWidget>("加密")->isEnabled());
        QVERIFY(!Find<QWidget>("密码编辑框")->isEnabled());
        // Nothing joins a run under way.
        Write(Path("late.txt"), "late");
        const QStringList rows = RowNames();
        QVERIFY(!Drop({QUrl::fromLocalFile(Path("late.txt"))}, "文件列表"));
        QCOMPARE(RowNames(), rows);
        view_->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(view_));
        if (how == QStringLiteral("Esc")) QTest::keyClick(view_->focusWidget(), Qt::Key_Escape);
        else if (how == QStringLiteral("取消")) QTest::keyClick(Find<QPushButton>("取消"), Qt::Key_Space);
        else view_->close();

        QMap<QString, QString> results;
        if (how == QStringLiteral("close")) {
            QTRY_VERIFY_WITH_TIMEOUT(!view_, 60000);  // gone once the run stopped
            QCOMPARE(ended.count(), 1);
            QCOMPARE(messages_, QStringList{});
        } else {
            QTRY_COMPARE_WITH_TIMEOUT(ended.count(), 1, 60000);
            QTRY_COMPARE(messages_.size(), 1);
            QVERIFY(view_->isVisible());
            // A run stopped says so first, under the warning icon, with the files not done.
            QVERIFY2(messages_.front().startsWith(QStringLiteral("已取消：成功 ")), qPrintable(messages_.front()));
            QVERIFY2(messages_.front().contains(QStringLiteral("，未处理 ")), qPrintable(messages_.front()));
            QCOMPARE(messageIcons_.front(), QMessageBox::Warning);
            QCOMPARE(Find<QLabel>("汇总标签")->text(), messages_.front());
            QVERIFY(!Find<QPushButton>("取消")->isVisible());
            QVERIFY(Find<QWidget>("加密")->isEnabled());
            QVERIFY(Find<QProgressBar>("进度条")->value() < Find<QProgressBar>("进度条")->maximum());
            for (const QString& name : big) results[name] = Result(QString(name).remove("many/"));
            for (const auto& [name, bytes] : small) results[name] = Result(QString(name).remove("many/"));
            QVERIFY2(results.values().contains(QStringLiteral("已取消")), qPrintable(results.values().join(',')));
        }
        QVERIFY(Temporaries(root_->path()).isEmpty());
        // Each file is either as it was or, when it was reported done, whole.
        for (const auto& [name, bytes] : small) {
            const QByteArray now = ReadAll(Path(name));
            if (now == bytes) {
                QVERIFY(results.value(name) != QStringLiteral("成功"));
                continue;
            }
            QCOMPARE(Decrypted(Path(name), "pw"), std::optional(bytes));
        }
        for (const QString& name : big) {
            const EntryKind kind = ClassifyFile(Path(name).toStdString(), false);
            if (kind == EntryKind::Plain) {
                QCOMPARE(QFileInfo(Path(name)).size(), qint64(384) << 20);
                QVERIFY(results.value(name) != QStringLiteral("成功"));
            } else {
                QCOMPARE(kind, EntryKind::Protected);
            }
        }
    }
};

QTEST_MAIN(BatchViewTest)
#include "batch_view_test.moc"
