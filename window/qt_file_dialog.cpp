// SPDX-License-Identifier: MIT
// The open operation of a file dialog on Qt's own file dialog, which behaves the same on
// every desktop and which the tests can drive.
#include "window/qt_file_dialog.h"

#include "commands/size_text.h"

#include <QDir>
#include <QFileDialog>
#include <QFileInfo>
#include <QFileSystemModel>
#include <QHeaderView>
#include <QIdentityProxyModel>
#include <QLocale>
#include <QMessageBox>
#include <QString>
#include <QTreeView>

namespace jiajiemi {

namespace {

QString FromUtf8(const std::string& text) { return QString::fromStdString(text); }

// Qt's dialog with the "folder must exist" rule: a name in a folder that does not exist is
// refused while the dialog stays open, as a missing file is in the open dialog.
class FolderCheckingDialog : public QFileDialog {
public:
    using QFileDialog::QFileDialog;
    bool folderMustExist = false;

    void accept() override {
        const QStringList chosen = selectedFiles();
        if (folderMustExist && acceptMode() == AcceptSave && !chosen.isEmpty()) {
            const QDir folder = QFileInfo(chosen.front()).absoluteDir();
            if (!folder.exists()) {
                QMessageBox::warning(this, windowTitle(),
                                     QStringLiteral("文件夹“%1”不存在。\n请检查路径是否正确。").arg(folder.path()));
                return;
            }
        }
        QFileDialog::accept();
    }
};

// Qt's file model writes sizes and dates by the locale the program was started in (the
// system's, which may be English), whatever the default: these two columns are written
// here instead. The type column follows the default locale by itself.
class ChineseColumns : public QIdentityProxyModel {
public:
    using QIdentityProxyModel::QIdentityProxyModel;

    QVariant data(const QModelIndex& index, int role) const override {
        const auto* files = qobject_cast<const QFileSystemModel*>(sourceModel());
        if (role != Qt::DisplayRole || !files || (index.column() != SizeColumn && index.column() != DateColumn))
            return QIdentityProxyModel::data(index, role);
        const QFileInfo info = files->fileInfo(mapToSource(index));
        if (index.column() == DateColumn) return QLocale().toString(info.lastModified(), QLocale::ShortFormat);
        return info.isDir() ? QString() : QString::fromStdString(SizeText(info.size()));
    }

private:
    // QFileSystemModel's columns: name, size, type, date modified.
    static constexpr int SizeColumn = 1;
    static constexpr int DateColumn = 3;
};

}  // namespace

void ShowColumnsInChinese(QFileDialog& dialog) {
    dialog.setProxyModel(new ChineseColumns(&dialog));
    // The dialog's own widths fit short English texts: "30.0 兆字节" or a date would be cut.
    // Size, type and date take what their texts need; the name has the rest.
    if (auto* view = dialog.findChild<QTreeView*>(QStringLiteral("treeView"))) {
        QHeaderView* header = view->header();
        header->setSectionResizeMode(QHeaderView::ResizeToContents);
        header->setSectionResizeMode(0, QHeaderView::Stretch);
        header->setStretchLastSection(false);
    }
}

QString ChooseFolder(QWidget* parent, const QString& title, const QString& start) {
    QFileDialog dialog(parent, title, start);
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    dialog.setOption(QFileDialog::ShowDirsOnly);
    dialog.setFileMode(QFileDialog::Directory);
    dialog.setWindowModality(Qt::ApplicationModal);
    ShowColumnsInChinese(dialog);
    if (dialog.exec() != QDialog::Accepted || dialog.selectedFiles().isEmpty()) return {};
    return dialog.selectedFiles().front();
}

QStringList NameFilters(const std::vector<FileType>& types) {
    QStringList filters;
    for (const FileType& type : types) {
        // Patterns are separated by ";" in the filter text and by spaces in Qt's filters.
        QString patterns = FromUtf8(type.pattern).replace(u';', u' ').simplified();
        if (patterns.isEmpty()) patterns = QStringLiteral("*");
        filters << FromUtf8(type.description) + QStringLiteral(" (") + patterns + u')';
    }
    return filters;
}

bool OpenFileDialog(FileDialogSettings& settings, QWidget* parent) {
    const bool opening = settings.kind == FileDialogKind::Open;

    FolderCheckingDialog dialog(parent);
    dialog.folderMustExist = settings.folderMustExist;
    // The platform's dialog would ignore several of the settings and cannot be driven by tests.
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    ShowColumnsInChinese(dialog);
    // The descriptions usually name their patterns already.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setWindowModality(Qt::ApplicationModal);
    dialog.setAcceptMode(opening ? QFileDialog::AcceptOpen : QFileDialog::AcceptSave);
    // A save dialog must accept a name that does not exist yet, whatever the flag says.
    dialog.setFileMode(opening && settings.fileMustExist ? QFileDialog::ExistingFile : QFileDialog::AnyFile);
    dialog.setOption(QFileDialog::DontConfirmOverwrite, opening || !settings.askToOverwrite);
    // keepCurrentDirectory needs nothing: Qt's dialog never changes the current directory.

    if (!settings.title.empty()) dialog.setWindowTitle(FromUtf8(settings.title));
    if (!settings.initialFolder.empty()) dialog.setDirectory(FromUtf8(settings.initialFolder));
    if (!settings.defaultSuffix.empty()) dialog.setDefaultSuffix(FromUtf8(settings.defaultSuffix));

    const QStringList filters = NameFilters(settings.FileTypes());
    if (!filters.isEmpty()) {
        dialog.setNameFilters(filters);
        const int index = settings.initialFilterIndex() < filters.size() ? settings.initialFilterIndex() : 0;
        dialog.selectNameFilter(filters[index]);
    }

    // An absolute name also moves the dialog into that name's folder.
    const std::string name = settings.NameForDialog();
    if (!name.empty()) dialog.selectFile(FromUtf8(name));

    for (;;) {
        if (dialog.exec() != QDialog::Accepted) return false;
        const QStringList chosen = dialog.selectedFiles();
        if (chosen.isEmpty()) return false;
        if (settings.askToCreate && !QFileInfo::exists(chosen.front()) &&
            QMessageBox::question(&dialog, dialog.windowTitle(),
                                  QStringLiteral("“%1”不存在。要创建该文件吗？").arg(QFileInfo(chosen.front()).fileName())) !=
                QMessageBox::Yes) {
            continue;
        }
        settings.fileName = chosen.front().toStdString();
        return true;
    }
}

}  // namespace jiajiemi
