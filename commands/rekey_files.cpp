// SPDX-License-Identifier: MIT
// Several files' password changed as one batch: the checks before the run, the run, and its
// one message.
#include "commands/rekey_files.h"

#include "commands/batch.h"
#include "commands/command_steps.h"
#include "commands/messages.h"
#include "protect/secret.h"

#include <optional>
#include <utility>

namespace jiajiemi {

CommandOutcome RunRekeyFilesCommand(CommandSurface& surface, const std::vector<std::string>& files) {
    // The run takes the passwords over and zeroes them when done.
    BatchRequest request;
    request.mode = BatchMode::Rekey;
    request.password = surface.PasswordText();
    request.newPassword = surface.NewPasswordText().value_or(std::string());
    struct WipeOnReturn {  // before the run has them
        BatchRequest& request;
        ~WipeOnReturn() {
            Wipe(request.password.data(), request.password.size());
            Wipe(request.newPassword.data(), request.newPassword.size());
        }
    } wipe{request};
    for (const std::string* password : {&request.password, &request.newPassword}) {
        if (const auto problem = PasswordProblem(*password))
            return Report(surface, CommandOutcome::PasswordNotEncodable, *problem);
    }
    if (request.newPassword == request.password)
        return Report(surface, CommandOutcome::PasswordUnchanged, messages::NewPasswordSame);
    // Refused, or told that they differ: nothing is done.
    if (const auto stopped = ConfirmPassword(surface, SecretText(std::string_view(request.newPassword))))
        return *stopped;
    // Thousands of names take a while to check: off the surface's thread, and a cancel stops it.
    std::optional<BatchNamesProblem> problem;
    {
        WorkProgress checking;
        surface.RunInBackground(
            [&] { problem = CheckBatchNames(files, false, {}, [&] { return checking.CancelAsked(); }); }, checking);
        if (checking.CancelAsked()) return CommandOutcome::Cancelled;
    }
    if (problem) return Report(surface, CommandOutcome::SourceUnreadable, BatchNamesMessage(*problem));

    BatchRun run(std::move(request));
    // Called by one worker at a time, and read only once the run is over.
    std::vector<std::string> failures;
    BatchCallbacks callbacks;
    callbacks.finished = [&failures](const FileReport& report) {
        if (report.result == FileResult::Failed) failures.push_back(report.line);
    };
    BatchSummary summary;
    WorkProgress progress;
    surface.RunInBackground([&] { summary = run.Run(files, true, callbacks, progress); }, progress);
    std::string text = summary.Line();
    for (const std::string& line : failures) text += "\n" + line;
    if (summary.failed == 0 && summary.cancelled == 0)
        return Report(surface, CommandOutcome::Succeeded, text, MessageStyle::Information);
    return Report(surface, CommandOutcome::WriteFailed, text);
}

}  // namespace jiajiemi
