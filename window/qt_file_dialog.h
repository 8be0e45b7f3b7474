// SPDX-License-Identifier: MIT
// The open operation of a file dialog: shows a Qt file dialog built from the settings.
#pragma once

#include "commands/file_dialog_settings.h"

#include <QStringList>

#include <vector>

class QFileDialog;
class QWidget;

namespace jiajiemi {

// Modal to the application while it is shown. True when the user confirmed a name, which
// then stands in settings.fileName as a full path; false leaves the settings as they were.
bool OpenFileDialog(FileDialogSettings& settings, QWidget* parent);

// A folder chosen in Qt's own folder dialog, titled title and opened at start; empty when
// the user cancelled.
QString ChooseFolder(QWidget* parent, const QString& title, const QString& start);

// The types as Qt's name filters, "description (patterns)"; a type without a pattern
// offers every file.
QStringList NameFilters(const std::vector<FileType>& types);

// Makes the dialog's columns speak as the rest of the window, whatever the locale the
// program was started in: sizes by the one rule of the commands, dates in Chinese.
void ShowColumnsInChinese(QFileDialog& dialog);

}  // namespace jiajiemi
