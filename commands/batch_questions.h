// SPDX-License-Identifier: MIT
// What a window asks and checks before a batch runs, in its order, through the questions
// of a QuestionSurface, and how it words the run's rows and its end; the window only shows
// the dialogs and the texts.
#pragma once

#include "commands/batch.h"
#include "commands/command_surface.h"

#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

// What the user chose before starting a batch.
struct BatchChoice {
    BatchMode mode = BatchMode::Encrypt;
    std::vector<std::string> names;  // the files and folders listed
    std::string password;            // as typed (UTF-8)
    std::string outFolder;           // as typed; empty: in place
    std::string baseFolder;          // a relative outFolder lies here (where the files are)
};

// Asks and checks, stopping at the first refusal:
//   1. a password no file can be used with: its message;
//   2. encrypt: an empty password agreed to (Yes/No), any other typed again alike
//      (ConfirmPassword, as the one-file encrypt asks);
//   3. no out folder: whether the files are to be replaced (Yes/No);
//   4. the names, with the out folder: CheckBatchNames, its problem in the window's words;
//   5. an out folder that already holds files of the run at their places: whether to
//      replace them or skip them, with how many (替换 / 跳过 / 取消, 取消 the default).
// The checks of 4 and 5, which walk every name given, run through the surface's
// RunInBackground (a window's off its own thread); its cancel stops them, and then nothing
// more is asked or shown. Every question and message comes on the caller's thread.
// The request to run (the folders walked, in place or under the out folder, absolute),
// or nothing when the user declined or a message was shown. Under an out folder, a file
// already there is replaced only when the user said 替换; otherwise it is skipped (one that
// appears after the question too), and no row tells of a command-line option.
std::optional<BatchRequest> AskBeforeBatch(QuestionSurface& surface, const BatchChoice& choice);

// A file's line as the window's row shows it: every path it names that lies in folder
// (the folder the list's paths are relative to) is written relative to it, as the rows'
// names are.
std::string RowLine(const FileReport& report, const std::string& folder);

// The message at the end of a window's run: the summary with the information icon, the
// error icon when a file failed; a run stopped by the user before every file was done
// starts with 已取消 and ends with how many were not done, under the warning icon.
struct BatchEnding {
    std::string text;
    MessageStyle style = MessageStyle::Information;
};
BatchEnding EndOfRun(const BatchSummary& summary);

}  // namespace jiajiemi
