// SPDX-License-Identifier: MIT
// What the one-file window and the batch view show alike: the "*" mask of a password box,
// the 确认密码 dialog, the yes/no question and the message box.
#pragma once

#include "commands/command_surface.h"

#include <QString>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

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

// A question captioned "Zaltor出品" with the buttons given (UTF-8 captions with their access
// keys), Enter taking the one at defaultChoice: the index chosen; nothing for Esc or the
// close button.
std::optional<std::size_t> AskChoiceBox(const QString& question, const std::vector<std::string>& choices,
                                        std::size_t defaultChoice);

// A tooltip that wraps instead of running across the screen: long paths break after each
// "/" as well as between words and CJK characters. Short texts stay as they are.
QString WrappedToolTip(const QString& text);

// One message box captioned "Zaltor出品" with one OK button, no owner window, yet nothing
// else takes input until it is answered.
void ShowMessageBox(const QString& text, MessageStyle style);

}  // namespace jiajiemi
