// SPDX-License-Identifier: MIT
// The command that changes a protected file's password.
#include "commands/rekey_command.h"

#include "commands/command_steps.h"
#include "commands/messages.h"
#include "protect/password_bytes.h"
#include "protect/record_rekey.h"

namespace jiajiemi {

CommandOutcome RunRekeyCommand(CommandSurface& surface) {
    const std::string path = surface.FileNameText();
    // A current password with no encodable bytes ends the command here, with no message of its
    // own.
    const std::optional<SecretText> oldPassword = PasswordBytesOrReport(surface);
    if (!oldPassword) return CommandOutcome::PasswordNotEncodable;
    std::optional<std::string> asked = surface.NewPasswordText();
    // No text means the new-password question was cancelled, so nothing is checked or written.
    if (!asked) return CommandOutcome::Cancelled;
    const SecretText newText(std::move(*asked));
    // The two typed texts are compared before any conversion, so a new password that is the
    // current one is refused before the file is opened.
    if (newText == SecretText(surface.PasswordText()))
        return Report(surface, CommandOutcome::PasswordUnchanged, messages::NewPasswordSame);
    const std::optional<SecretText> newPassword = PasswordBytes(newText);
    if (!newPassword) return Report(surface, CommandOutcome::PasswordNotEncodable, messages::PasswordNotEncodable);
    // The new password protects the file from now on, as a password given to encrypt does.
    if (const auto stopped = ConfirmPassword(surface, newText)) return *stopped;

    RecordRekeying rekeying;
    WorkProgress progress;
    try {
        // The worker fills rekeying while progress carries its cancel; a cancel surfaces as
        // WorkCancelled.
        surface.RunInBackground([&] { rekeying = RekeyProtectedFile(path, *oldPassword, *newPassword, progress); },
                                progress);
    } catch (const WorkCancelled&) {
        return CommandOutcome::Cancelled;  // the old file stays, the temporary file is gone
    }
    // Checked first: a file written during the change keeps its current bytes, whatever its check
    // says.
    if (rekeying.changed) return Report(surface, CommandOutcome::SourceUnreadable, messages::RekeyChanged);
    // Only a passed check goes on to the write results; any other check returns after
    // ReportCheck's message.
    if (const auto failed = ReportCheck(surface, rekeying.check)) return *failed;
    switch (rekeying.written) {
    case WriteOutcome::OpenFailed:
        return Report(surface, CommandOutcome::DestinationRefused, messages::EncryptedCreateFailed);
    case WriteOutcome::WriteFailed: return Report(surface, CommandOutcome::WriteFailed, messages::EncryptedWriteFailed);
    // The file already has its new password; only the folder's flush is uncertain, so the path is
    // still named.
    case WriteOutcome::FolderNotFlushed:
        return Report(surface, CommandOutcome::NotFlushed,
                      std::string(messages::RekeyedBefore) + path + std::string(messages::RekeyNotFlushedAfter));
    case WriteOutcome::Written: break;
    }
    const std::string success = std::string(messages::RekeyedBefore) + path + std::string(messages::RekeyedAfter);
    return Report(surface, CommandOutcome::Succeeded, success, MessageStyle::Information);
}

}  // namespace jiajiemi
