// SPDX-License-Identifier: MIT
// The texts of the Windows window's controls: read as UTF-16, a password box's "*", and a
// control's name for screen readers.
#pragma once

#include <windows.h>

#include <string>

namespace jiajiemi {

// The whole text of a control (a box, a button, a window's caption).
std::wstring TextOf(HWND control);

// Makes an ES_PASSWORD box show "*" for every character, whatever the visual style would
// draw (version 6 of the common controls draws a dot).
void MaskPassword(HWND box);

// Gives control the name a screen reader says instead of its text ("..." says nothing),
// through the accessibility annotation of the system; false where it cannot be set.
bool SetAccessibleName(HWND control, const std::wstring& name);

}  // namespace jiajiemi
