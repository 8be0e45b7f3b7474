// SPDX-License-Identifier: MIT
// The questions and checks before a batch, in their order.
#include "commands/batch_questions.h"

#include "commands/batch_parts.h"
#include "commands/command_steps.h"
#include "commands/messages.h"
#include "protect/folders.h"
#include "protect/secret.h"

#include <filesystem>
#include <functional>
#include <system_error>

namespace jiajiemi {

namespace {

// The out folder as a clean absolute path: a folder typed without its path is taken from
// where the files are.
std::string OutFolderPath(const std::string& typed, const std::string& base) {
    std::filesystem::path folder = batch_parts::FileSystemPath(typed);
    if (folder.is_relative()) {
        std::error_code error;
        const std::filesystem::path from =
            base.empty() ? std::filesystem::current_path(error) : batch_parts::FileSystemPath(base);
        folder = from / folder;
    }
    std::string path = batch_parts::Utf8Path(folder.lexically_normal(), true);
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
}

// How many files the run would write to a name that is taken already under the out folder;
// the walk stops once cancelled says true.
std::size_t AlreadyThere(const std::vector<std::string>& names, const BatchRequest& request,
                         const std::function<bool()>& cancelled) {
    std::size_t count = 0;
    WalkNames(names, request.recursive, true, [&](const BatchEntry& entry) {
        if (cancelled()) return false;
        using batch_parts::FileSystemPath;
        const std::string destination =
            batch_parts::Utf8Path(FileSystemPath(request.outDir) / FileSystemPath(entry.relative));
        if (ModeTakes(request.mode, entry.kind) && (entry.kind == EntryKind::Plain || entry.kind == EntryKind::Protected) &&
            Found(InfoOfName(ByPath, destination, Links::NotFollowed)))
            ++count;
        return true;
    }, request.outDir);
    return count;
}

// The path as the rows show it: relative to folder when it lies in it (parted from it by
// any of the system's separators: on Windows the names given are parted by backslashes,
// the paths the walk adds by '/').
std::string Shown(const std::string& path, const std::string& folder) {
    if (folder.empty() || path.size() <= folder.size() || path.compare(0, folder.size(), folder) != 0) return path;
    if (PathSeparators.find(folder.back()) != std::string_view::npos) return path.substr(folder.size());
    return PathSeparators.find(path[folder.size()]) != std::string_view::npos ? path.substr(folder.size() + 1) : path;
}

void ReplaceAll(std::string& text, const std::string& from, const std::string& to) {
    if (from.empty() || from == to) return;
    for (std::size_t at = text.find(from); at != std::string::npos; at = text.find(from, at + to.size()))
        text.replace(at, from.size(), to);
}

}  // namespace

std::optional<BatchRequest> AskBeforeBatch(QuestionSurface& surface, const BatchChoice& choice) {
    if (const auto problem = PasswordProblem(choice.password)) {
        surface.ShowMessage(*problem, MessageStyle::Error);
        return std::nullopt;
    }
    if (choice.mode == BatchMode::Encrypt && ConfirmPassword(surface, SecretText(choice.password))) return std::nullopt;

    BatchRequest request;
    request.mode = choice.mode;
    request.recursive = true;
    if (choice.outFolder.empty()) {
        const std::string_view question =
            choice.mode == BatchMode::Encrypt ? messages::InPlaceEncryptQuestion : messages::InPlaceDecryptQuestion;
        if (!surface.AskYesNo(std::string(question))) return std::nullopt;
        request.inPlace = true;
    } else {
        request.outDir = OutFolderPath(choice.outFolder, choice.baseFolder);
    }
    // The checks walk every name, and under an out folder every file twice: thousands take
    // a while, so they run where the surface runs long work (off the window's thread), and
    // its cancel stops them with nothing asked after.
    std::optional<BatchNamesProblem> problem;
    std::size_t there = 0;
    WorkProgress checking;
    const std::function<bool()> cancelled = [&checking] { return checking.CancelAsked(); };
    try {
        surface.RunInBackground([&] {
            // In place too: a file listed twice would be worked on twice at once.
            problem = CheckBatchNames(choice.names, request.recursive, request.outDir, cancelled);
            if (!problem && !request.inPlace && !cancelled()) there = AlreadyThere(choice.names, request, cancelled);
        }, checking);
    } catch (const WorkCancelled&) {
        return std::nullopt;
    }
    if (checking.CancelAsked()) return std::nullopt;
    if (problem) {
        surface.ShowMessage(BatchNamesMessage(*problem), MessageStyle::Error);
        return std::nullopt;
    }
    if (!request.inPlace) {
        request.skipExisting = true;
        if (there > 0) {
            const std::string question = std::string(messages::ExistingQuestionStart) + std::to_string(there) +
                                         std::string(messages::ExistingQuestionEnd);
            const std::vector<std::string> choices{std::string(messages::ReplaceChoice),
                                                   std::string(messages::SkipChoice), std::string(messages::Cancel)};
            const std::optional<std::size_t> chosen = surface.AskChoice(question, choices, 2);
            if (!chosen || *chosen >= 2) return std::nullopt;
            request.force = *chosen == 0;
            request.skipExisting = *chosen == 1;
        }
    }
    request.password = choice.password;
    return request;
}

std::string RowLine(const FileReport& report, const std::string& folder) {
    std::string line = report.line;
    for (const std::string& path : {report.entry.path, report.destination}) {
        if (path.empty()) continue;
        const std::string shown = Shown(path, folder);
        ReplaceAll(line, "“" + path + "”", "“" + shown + "”");
        const std::string failedStart = path + std::string(messages::FailedSeparator);
        if (line.compare(0, failedStart.size(), failedStart) == 0)
            line.replace(0, path.size(), shown);
    }
    return line;
}

BatchEnding EndOfRun(const BatchSummary& summary) {
    if (summary.cancelled > 0) {
        return {std::string(messages::SummaryStoppedInWindow) + std::to_string(summary.done) +
                    std::string(messages::SummarySkipped) + std::to_string(summary.skipped) +
                    std::string(messages::SummaryFailed) + std::to_string(summary.failed) +
                    std::string(messages::SummaryUnprocessed) + std::to_string(summary.cancelled),
                MessageStyle::Warning};
    }
    return {summary.Line(), summary.failed > 0 ? MessageStyle::Error : MessageStyle::Information};
}

}  // namespace jiajiemi
