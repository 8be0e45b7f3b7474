// SPDX-License-Identifier: MIT
// The questions and checks before a batch, in their order.
#include "commands/batch_questions.h"

#include "commands/command_steps.h"
#include "commands/messages.h"
#include "protect/secret.h"

#include <filesystem>
#include <system_error>

namespace jiajiemi {

namespace {

// The out folder as a clean absolute path: a folder typed without its path is taken from
// where the files are.
std::string OutFolderPath(const std::string& typed, const std::string& base) {
    std::filesystem::path folder(typed);
    if (folder.is_relative()) {
        std::error_code error;
        const std::filesystem::path from = base.empty() ? std::filesystem::current_path(error) : std::filesystem::path(base);
        folder = from / folder;
    }
    std::string path = folder.lexically_normal().string();
    while (path.size() > 1 && path.back() == '/') path.pop_back();
    return path;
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
    // In place too: a file listed twice would be worked on twice at once.
    if (const auto problem = CheckBatchNames(choice.names, request.recursive, request.outDir)) {
        surface.ShowMessage(BatchNamesMessage(*problem), MessageStyle::Error);
        return std::nullopt;
    }
    request.password = choice.password;
    return request;
}

}  // namespace jiajiemi
