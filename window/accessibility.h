// SPDX-License-Identifier: MIT
// What the windows tell screen readers beyond what Qt derives from them by itself.
#pragma once

#include <QString>

class QMessageBox;
class QWidget;

namespace jiajiemi {

// Makes every top-level window that is a plain QWidget a frame to screen readers (Qt gives
// it the role of a filler, which readers do not announce as a window). Idempotent.
void InstallWindowRole();

// A control's accessible name (when the name Qt derives is not what the control is) and
// its description, which readers give after the name.
void Describe(QWidget& control, const QString& description, const QString& name = {});

// Names a message box's icon by what it means (错误, 信息...), so that a reader says what
// kind of message it is before reading its text.
void NameMessageIcon(QMessageBox& box);

}  // namespace jiajiemi
