// SPDX-License-Identifier: MIT
// Reading jiajiemi-cli's password, bounded, from a file, the terminal or standard input.
#include "cli/password_input.h"

#include "cli/console.h"
#include "cli/utf8_path.h"
#include "commands/batch.h"
#include "commands/messages.h"

#include <fstream>
#include <iostream>
#include <string_view>

namespace jiajiemi {
namespace {

// Reads one line from the terminal with echo off; the line end typed, not echoed, is
// written after it.
PasswordLine Prompt(std::string_view question, std::ostream& err) {
    const PasswordLine line = ReadLineWithoutEcho(question, err);
    err << std::endl;
    return line;
}

// The message for a line that cannot be a password; false when there is none to give.
bool ReportUnusable(const PasswordLine& line, std::ostream& err) {
    switch (line.result) {
    case LineRead::TooLong: err << messages::PasswordTooLong << std::endl; return true;
    case LineRead::Utf16: err << messages::PasswordUtf16 << std::endl; return true;
    case LineRead::Read:
    case LineRead::Nothing: break;
    }
    return false;
}

}  // namespace

std::optional<std::string> ReadPassword(const std::string& passwordFile, bool confirm, std::ostream& err) {
    return ReadPassword(passwordFile, confirm, err, {messages::PasswordPrompt, messages::PasswordPromptAgain});
}

std::optional<std::string> ReadPassword(const std::string& passwordFile, bool confirm, std::ostream& err,
                                        const PasswordPrompts& prompts) {
    if (!passwordFile.empty()) {
        std::ifstream in(PathOfUtf8(passwordFile), std::ios::binary);
        PasswordLine line;
        if (in) line = ReadPasswordLine(in, true);
        if (ReportUnusable(line, err)) return std::nullopt;
        if (line.result != LineRead::Read) {
            err << messages::PasswordFileUnreadableBefore << ShownText(passwordFile) << messages::PasswordFileUnreadableAfter
                << std::endl;
            return std::nullopt;
        }
        return line.text;
    }
    if (!IsTerminal(StandardInput)) {
        const PasswordLine line = ReadPasswordLine(std::cin, true);
        if (ReportUnusable(line, err)) return std::nullopt;
        if (line.result != LineRead::Read) {
            err << messages::StandardInputUnreadable << std::endl;
            return std::nullopt;
        }
        return line.text;
    }
    const PasswordLine first = Prompt(prompts.first, err);
    if (ReportUnusable(first, err) || first.result != LineRead::Read) return std::nullopt;
    if (confirm) {
        const PasswordLine second = Prompt(prompts.again, err);
        if (ReportUnusable(second, err)) return std::nullopt;
        if (second.result != LineRead::Read || second.text != first.text) {
            err << messages::PasswordsDiffer << std::endl;
            return std::nullopt;
        }
    }
    return first.text;
}

}  // namespace jiajiemi
