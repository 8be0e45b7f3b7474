// SPDX-License-Identifier: MIT
// Steps that the commands share.
#include "commands/command_steps.h"

#include "commands/messages.h"
#include "protect/folders.h"
#include "protect/password_bytes.h"

namespace jiajiemi {

// The message is shown with the given style, Error by default, and the outcome is returned as it
// was passed in.
CommandOutcome Report(QuestionSurface& surface, CommandOutcome outcome, std::string_view message, MessageStyle style) {
    surface.ShowMessage(std::string(message), style);
    return outcome;
}

CommandOutcome ReportWrite(CommandSurface& surface, WriteOutcome written, const std::string& destination,
                           const WriteMessages& texts) {
    switch (written) {
    // Each failing outcome shows one message and maps to its own CommandOutcome.
    case WriteOutcome::OpenFailed: return Report(surface, CommandOutcome::DestinationRefused, texts.refused);
    case WriteOutcome::WriteFailed: return Report(surface, CommandOutcome::WriteFailed, texts.failed);
    case WriteOutcome::FolderNotFlushed:
        // The file is in place but its folder was not flushed. The path is still named with the
        // success prefix, followed by the not-flushed ending.
        return Report(surface, CommandOutcome::NotFlushed,
                      std::string(texts.successBefore) + destination + std::string(messages::NotFlushedAfter));
    case WriteOutcome::Written: break;
    }
    const std::string success = std::string(texts.successBefore) + destination + std::string(messages::SucceededAfter);
    // Only a Written outcome reaches here, and it is shown with the information icon.
    return Report(surface, CommandOutcome::Succeeded, success, MessageStyle::Information);
}

Replacing ReplacingFor(CommandSurface& surface, const std::string& destination) {
    // NotFollowed: a link at the destination counts as existing even when it points nowhere.
    const bool exists = Found(InfoOfName(ByPath, destination, Links::NotFollowed));
    return exists || surface.ReplaceAsked() ? Replacing::Allowed : Replacing::Forbidden;
}

std::optional<SecretText> PasswordBytesOrReport(CommandSurface& surface) {
    // The text typed is zeroed here once its bytes are made, and the bytes when they go.
    std::optional<SecretText> bytes = PasswordBytes(SecretText(surface.PasswordText()));
    // The message is shown here, so the caller only returns PasswordNotEncodable without showing
    // anything more.
    if (!bytes) Report(surface, CommandOutcome::PasswordNotEncodable, messages::PasswordNotEncodable);
    return bytes;
}

std::optional<CommandOutcome> ReportCheck(CommandSurface& surface, RecordCheck check) {
    switch (check) {
    // Passed gives nothing. Every failure shows its one message and returns its outcome.
    case RecordCheck::Passed: return std::nullopt;
    case RecordCheck::OpenFailed: return Report(surface, CommandOutcome::SourceMissing, messages::ProtectedOpenFailed);
    case RecordCheck::NotProtected: return Report(surface, CommandOutcome::NotProtected, messages::NotProtected);
    case RecordCheck::WrongPassword: return Report(surface, CommandOutcome::WrongPassword, messages::WrongPassword);
    case RecordCheck::Tampered: return Report(surface, CommandOutcome::Tampered, messages::Tampered);
    case RecordCheck::Unreadable:
        return Report(surface, CommandOutcome::SourceUnreadable, messages::ProtectedUnreadable);
    }
    // Reached only for a value outside the cases listed.
    return std::nullopt;
}

std::optional<CommandOutcome> ConfirmPassword(QuestionSurface& surface, const SecretText& typed) {
    // An empty password skips the second typing. Yes lets the command go on; No cancels with no
    // message.
    if (typed.empty()) {
        if (surface.AskYesNo(std::string(messages::EmptyPasswordQuestion))) return std::nullopt;
        return CommandOutcome::Cancelled;
    }
    std::optional<std::string> asked = surface.AskPasswordAgain();
    // A cancelled second dialog stops the command silently as Cancelled.
    if (!asked) return CommandOutcome::Cancelled;
    // The retyped text is held as a SecretText too, and compared with the first as such.
    const SecretText again(std::move(*asked));
    if (again != typed) return Report(surface, CommandOutcome::PasswordsDiffer, messages::PasswordsDiffer);
    return std::nullopt;
}

}  // namespace jiajiemi
