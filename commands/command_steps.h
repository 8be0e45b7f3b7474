// SPDX-License-Identifier: MIT
// Steps that the commands share.
#pragma once

#include "commands/command_surface.h"
#include "protect/record.h"
#include "protect/replace_file.h"
#include "protect/secret.h"

#include <optional>
#include <string>
#include <string_view>

namespace jiajiemi {

// Shows one message and returns the outcome it stands for.
CommandOutcome Report(QuestionSurface& surface, CommandOutcome outcome, std::string_view message,
                      MessageStyle style = MessageStyle::Error);

// The messages of a command that writes a destination.
struct WriteMessages {
    std::string_view refused;        // the destination cannot be created or written
    std::string_view failed;         // writing failed part way
    std::string_view successBefore;  // "创建…文件“", then the path and "”成功！"
};

// Tells how the destination was written, in one message.
CommandOutcome ReportWrite(CommandSurface& surface, WriteOutcome written, const std::string& destination,
                           const WriteMessages& messages);

// Whether the destination may be replaced: when it exists now, just after the save dialog
// confirmed it (or DestinationKnownAhead told of it), or when the user asked ahead.
Replacing ReplacingFor(CommandSurface& surface, const std::string& destination);

// The password's bytes, or nothing after telling the user it cannot be used.
std::optional<SecretText> PasswordBytesOrReport(CommandSurface& surface);

// Says which check of a protected file failed; nothing when they all passed.
std::optional<CommandOutcome> ReportCheck(CommandSurface& surface, RecordCheck check);

// The user's word that the password typed is the one meant, before anything is encrypted
// with it: an empty one stores the content in plain (asked Yes/No), and a typo in a
// non-empty one would lock the file for good (typed again, and a mismatch is reported).
// Nothing when the command may go on; Cancelled or PasswordsDiffer when it stops.
std::optional<CommandOutcome> ConfirmPassword(QuestionSurface& surface, const SecretText& typed);

}  // namespace jiajiemi
