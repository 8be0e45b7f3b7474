// SPDX-License-Identifier: MIT
// What a window asks and checks before a batch runs, in its order, through the questions
// of a QuestionSurface; the window only shows the dialogs.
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
//   4. the names, with the out folder: CheckBatchNames, its problem in the window's words.
// The request to run (the folders walked, in place or under the out folder, absolute),
// or nothing when the user declined or a message was shown.
std::optional<BatchRequest> AskBeforeBatch(QuestionSurface& surface, const BatchChoice& choice);

}  // namespace jiajiemi
