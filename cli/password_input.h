// SPDX-License-Identifier: MIT
// Where jiajiemi-cli's password comes from: a password file, the terminal or standard input.
#pragma once

#include "cli/password_line.h"

#include <iosfwd>
#include <optional>
#include <string>
#include <string_view>

namespace jiajiemi {

// What the terminal is asked: the password, and the same once more.
struct PasswordPrompts {
    std::string_view first;
    std::string_view again;
};

// The password: the first line of passwordFile when one is named, else asked on the
// terminal without echo (twice when confirm), else the next line of standard input.
// Nothing, after a message on err, when none can be had.
std::optional<std::string> ReadPassword(const std::string& passwordFile, bool confirm, std::ostream& err);
std::optional<std::string> ReadPassword(const std::string& passwordFile, bool confirm, std::ostream& err,
                                        const PasswordPrompts& prompts);

}  // namespace jiajiemi
