// SPDX-License-Identifier: MIT
// The terminal of jiajiemi-cli (POSIX half): termios for the echo, signals that give it
// back, the window size, and the standard descriptors.
#include "cli/console.h"

#include <cerrno>
#include <csignal>
#include <iostream>
#include <iterator>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

namespace jiajiemi {
namespace {

// The signals that end the process while a prompt has echo off.
constexpr int EndingSignals[] = {SIGINT, SIGTERM, SIGHUP, SIGQUIT};

// What the terminal was before the prompt hid the echo, for the signal handler.
termios terminalBeforePrompt;

// Gives the terminal its echo back, then ends the process as the signal would have.
extern "C" void RestoreTerminalAndEnd(int signal) {
    ::tcsetattr(STDIN_FILENO, TCSANOW, &terminalBeforePrompt);
    ::signal(signal, SIG_DFL);
    ::raise(signal);  // delivered once this handler returns
}

// Echo off for one prompt's time, and back on however the prompt ends.
class HiddenInput {
public:
    HiddenInput() {
        if (::tcgetattr(STDIN_FILENO, &saved_) != 0) return;
        hidden_ = true;
        terminalBeforePrompt = saved_;
        for (std::size_t k = 0; k < std::size(EndingSignals); ++k) {
            struct sigaction previous {};
            ::sigaction(EndingSignals[k], nullptr, &previous);
            if (previous.sa_handler == SIG_IGN) continue;  // whoever started us wants it ignored
            struct sigaction action {};
            action.sa_handler = RestoreTerminalAndEnd;
            sigemptyset(&action.sa_mask);
            ::sigaction(EndingSignals[k], &action, &previous_[k]);
            installed_[k] = true;
        }
        termios hidden = saved_;
        hidden.c_lflag &= ~tcflag_t(ECHO);
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &hidden);
    }
    ~HiddenInput() {
        if (!hidden_) return;
        ::tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved_);
        for (std::size_t k = 0; k < std::size(EndingSignals); ++k)
            if (installed_[k]) ::sigaction(EndingSignals[k], &previous_[k], nullptr);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    termios saved_{};
    bool hidden_ = false;
    struct sigaction previous_[std::size(EndingSignals)] {};
    bool installed_[std::size(EndingSignals)] = {};
};

}  // namespace

void PrepareStandardStreams() {}

bool IsTerminal(int fd) { return fd >= 0 && ::isatty(fd) != 0; }

std::size_t TerminalColumns(int fd) {
    winsize size {};
    return ::ioctl(fd, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 ? size.ws_col : 80;
}

void WriteToTerminal(int fd, std::string_view text) {
    while (!text.empty()) {
        const ssize_t written = ::write(fd, text.data(), text.size());
        if (written < 0 && errno == EINTR) continue;
        if (written <= 0) return;
        text.remove_prefix(std::size_t(written));
    }
}

PasswordLine ReadLineWithoutEcho(std::string_view question, std::ostream& err) {
    HiddenInput hidden;
    err << question << std::flush;
    return ReadPasswordLine(std::cin, false);
}

std::optional<FileState> StandardInputFile() {
    struct stat input {};
    if (::fstat(STDIN_FILENO, &input) != 0 || !S_ISREG(input.st_mode)) return std::nullopt;
    return StateOf(input);
}

}  // namespace jiajiemi
