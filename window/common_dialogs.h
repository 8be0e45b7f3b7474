// SPDX-License-Identifier: MIT
// What the one-file window and the batch view show alike: the "*" mask of a password box,
// the 确认密码 dialog, the yes/no question and the message box.
#pragma once

#include "commands/command_surface.h"

#include <QString>

#include <optional>
#include <string>

class QLineEdit;
class QWidget;

namespace jiajiemi {

// Makes box a password box that shows "*" for every character, whatever the style would
// draw, and takes no dragged text. Unlike a style sheet, this leaves its font to follow
// the window's.
void MaskPassword(QLineEdit& box);

// The password typed once more in 确认密码 (application-modal, over parent); nothing when
// the user cancelled it.
std::optional<std::string> AskPasswordAgainDialog(QWidget* parent);

// A question captioned "Zaltor出品", Yes and No, No the default; true for Yes.
bool AskYesNoBox(const QString& question);

// One message box captioned "Zaltor出品" with one OK button, no owner window, yet nothing
// else takes input until it is answered.
void ShowMessageBox(const QString& text, MessageStyle style);

}  // namespace jiajiemi
