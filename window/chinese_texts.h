// SPDX-License-Identifier: MIT
// The program speaks Chinese whatever the locale it was started in: Qt's own texts (the
// file dialogs, their questions, the standard buttons) and what Qt writes by the default
// locale (file types, dates).
#pragma once

namespace jiajiemi {

// Installs Qt's Chinese translations (Debian's qt6-translations-l10n) on the running
// application and makes Chinese (China) the default locale. Once, after the QApplication
// is made and before any window; false when the translations cannot be found (the texts
// of Qt's own then stay English).
bool UseChineseTexts();

}  // namespace jiajiemi
