// SPDX-License-Identifier: MIT
// The command surface of a terminal.
#include "cli/cli_surface.h"

#include "cli/utf8_path.h"
#include "commands/batch.h"
#include "commands/messages.h"

#include <exception>
#include <filesystem>
#include <ostream>
#include <system_error>

namespace jiajiemi {

CliSurface::CliSurface(std::string source, std::string destination, std::string password, bool force,
                       std::ostream& out, std::ostream& err, int progressTerminal, ProgressTiming progressTiming)
    : source_(std::move(source)),
      destination_(std::move(destination)),
      password_(std::move(password)),
      force_(force),
      out_(out),
      err_(err),
      progressTerminal_(progressTerminal),
      progressTiming_(progressTiming) {}

bool CliSurface::Refused() const {
    if (force_ || destination_.empty()) return false;
    // Whatever is at DEST, a link to nothing too, is there.
    std::error_code error;
    try {
        return std::filesystem::exists(std::filesystem::symlink_status(PathOfUtf8(destination_), error));
    } catch (const std::exception&) {
        return false;  // a name no path can hold is no file in the way
    }
}

std::string CliSurface::AbsoluteDestination() const {
    std::error_code error;
    try {
        const std::filesystem::path absolute = std::filesystem::absolute(PathOfUtf8(destination_), error);
        return error ? destination_ : Utf8OfPath(absolute);
    } catch (const std::exception&) {
        return destination_;
    }
}

bool CliSurface::OpenSaveDialog() {
    if (Refused()) {
        err_ << messages::DestinationExistsBefore << ShownText(destination_) << messages::DestinationExistsAfter << std::endl;
        return false;
    }
    saveDialog_.fileName = AbsoluteDestination();
    return true;
}

std::optional<std::string> CliSurface::DestinationKnownAhead() { return AbsoluteDestination(); }

void CliSurface::ShowMessage(const std::string& text, MessageStyle style) {
    // The names in it are the user's: shown escaped, so that none can move the cursor or
    // forge a line.
    (style == MessageStyle::Error ? err_ : out_) << ShownText(text) << std::endl;
}

void CliSurface::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    RunShowingProgress(work, progress, progressTerminal_, progressTiming_);
}

}  // namespace jiajiemi
