// SPDX-License-Identifier: MIT
// The console of jiajiemi-cli (Windows half): UTF-16 in and out where a standard stream is
// the console, UTF-8 bytes where it is a file or a pipe, the echo off for a password and
// given back on every way out, console events included.
#include "cli/console.h"

#include "protect/secret.h"
#include "protect/windows/handles.h"
#include "protect/windows/wide_text.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <streambuf>
#include <string>

namespace jiajiemi {
namespace {

bool IsConsole(HANDLE handle) {
    DWORD mode = 0;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && ::GetConsoleMode(handle, &mode) != 0;
}

// The bytes at the end of text that begin a UTF-8 character not yet complete: they wait for
// the rest, so that a character split between two writes is still one character.
std::size_t IncompleteTail(std::string_view text) {
    for (std::size_t back = 1; back <= 3 && back <= text.size(); ++back) {
        const auto byte = static_cast<unsigned char>(text[text.size() - back]);
        if ((byte & 0xc0) == 0x80) continue;  // a continuation: look further back
        const std::size_t length = byte >= 0xf0 ? 4 : byte >= 0xe0 ? 3 : byte >= 0xc0 ? 2 : 1;
        return length > back ? back : 0;
    }
    return 0;
}

bool WriteConsoleText(HANDLE console, std::string_view text) {
    const std::wstring wide = WideFromUtf8(text);
    std::size_t done = 0;
    while (done < wide.size()) {
        // Older consoles refuse writes much larger than this at once.
        const DWORD piece = DWORD(std::min<std::size_t>(wide.size() - done, 8192));
        DWORD written = 0;
        if (!::WriteConsoleW(console, wide.data() + done, piece, &written, nullptr) || written == 0) return false;
        done += written;
    }
    return true;
}

// std::cout or std::cerr on the console: the UTF-8 written to it goes out as UTF-16, a
// line at a time at the latest, as a terminal's standard output does on POSIX.
class ConsoleOutput : public std::streambuf {
public:
    explicit ConsoleOutput(HANDLE console) : console_(console) { setp(buffer_, buffer_ + sizeof buffer_); }

protected:
    std::streamsize xsputn(const char* text, std::streamsize count) override {
        const std::streamsize put = std::streambuf::xsputn(text, count);
        if (traits_type::find(text, std::size_t(put), '\n') != nullptr && !Drain()) return 0;
        return put;
    }
    int_type overflow(int_type c) override {
        if (!Drain()) return traits_type::eof();
        if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
        *pptr() = traits_type::to_char_type(c);
        pbump(1);
        return c;
    }
    int sync() override { return Drain() ? 0 : -1; }

private:
    // Writes what is complete, keeping the start of a character cut short for the next time.
    bool Drain() {
        const std::string_view pending(pbase(), std::size_t(pptr() - pbase()));
        const std::size_t tail = IncompleteTail(pending);
        const bool written = WriteConsoleText(console_, pending.substr(0, pending.size() - tail));
        std::char_traits<char>::move(buffer_, pending.data() + pending.size() - tail, tail);
        setp(buffer_, buffer_ + sizeof buffer_);
        pbump(int(tail));
        return written;
    }

    HANDLE console_;
    char buffer_[4096];
};

// What the console's input was before the prompt hid the echo, for a console event.
std::atomic<HANDLE> inputHidden{nullptr};
std::atomic<DWORD> inputModeBefore{0};

// Gives the echo back; the handlers registered before (the temporary files' one, or the
// system's) then end the process as they would have.
BOOL WINAPI RestoreEchoOnEvent(DWORD) {
    if (HANDLE input = inputHidden.load()) ::SetConsoleMode(input, inputModeBefore.load());
    return FALSE;
}

// Echo off for one prompt's time, and back on however the prompt ends.
class HiddenInput {
public:
    explicit HiddenInput(HANDLE input) : input_(input) {
        if (!::GetConsoleMode(input_, &saved_)) return;
        hidden_ = true;
        inputModeBefore.store(saved_);
        inputHidden.store(input_);
        ::SetConsoleCtrlHandler(RestoreEchoOnEvent, TRUE);
        // Echo can be off only with whole lines; Ctrl-C stays a console event.
        ::SetConsoleMode(input_, (saved_ | ENABLE_LINE_INPUT | ENABLE_PROCESSED_INPUT) & ~DWORD(ENABLE_ECHO_INPUT));
    }
    ~HiddenInput() {
        if (!hidden_) return;
        ::SetConsoleMode(input_, saved_);
        inputHidden.store(nullptr);
        ::SetConsoleCtrlHandler(RestoreEchoOnEvent, FALSE);
    }
    HiddenInput(const HiddenInput&) = delete;
    HiddenInput& operator=(const HiddenInput&) = delete;

private:
    HANDLE input_;
    DWORD saved_ = 0;
    bool hidden_ = false;
};

// A streambuf over text in place, so that the password is not copied once more.
class TextInput : public std::streambuf {
public:
    explicit TextInput(std::string& text) { setg(text.data(), text.data(), text.data() + text.size()); }
};

// One line typed at the console, its "\r\n" included when there was one: the first line end
// ends the reading, and so does a line longer in UTF-16 units (each at least one byte of
// UTF-8) than any password taken. Ctrl-Z at a line's start is the end of input, as for
// every console program.
std::string ReadConsoleLine(HANDLE input) {
    std::wstring line;
    wchar_t piece[256];
    for (;;) {
        DWORD got = 0;
        if (!::ReadConsoleW(input, piece, DWORD(std::size(piece)), &got, nullptr) || got == 0) break;
        line.append(piece, got);
        if (line.find(L'\n') != std::wstring::npos || line.size() > PasswordLimit + 2) break;
    }
    Wipe(piece, sizeof piece);
    const std::size_t end = line.find(L'\n');
    if (end != std::wstring::npos) line.resize(end + 1);
    std::string text = line.starts_with(L'\x1a') ? std::string() : Utf8FromWide(line);
    Wipe(line.data(), line.size() * sizeof(wchar_t));
    return text;
}

}  // namespace

void PrepareStandardStreams() {
    // Bytes in and out unchanged where a stream is a file or a pipe: "\n" stays "\n", and
    // a 0x1A byte in a list of names is not the end of it.
    for (const int fd : {StandardInput, StandardOutput, StandardError}) ::_setmode(fd, _O_BINARY);
    // Left for the process's end: std::cout is flushed after every static object is gone.
    if (HANDLE output = HandleOf(StandardOutput); IsConsole(output)) std::cout.rdbuf(new ConsoleOutput(output));
    if (HANDLE error = HandleOf(StandardError); IsConsole(error)) std::cerr.rdbuf(new ConsoleOutput(error));
}

bool IsTerminal(int fd) { return IsConsole(HandleOf(fd)); }

std::size_t TerminalColumns(int fd) {
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(HandleOf(fd), &info)) return 80;
    const int columns = info.srWindow.Right - info.srWindow.Left + 1;
    return columns > 0 ? std::size_t(columns) : 80;
}

void WriteToTerminal(int fd, std::string_view text) {
    HANDLE handle = HandleOf(fd);
    if (IsConsole(handle)) {
        WriteConsoleText(handle, text);
        return;
    }
    while (!text.empty()) {
        DWORD written = 0;
        if (!::WriteFile(handle, text.data(), DWORD(std::min<std::size_t>(text.size(), 1 << 20)), &written, nullptr) ||
            written == 0)
            return;
        text.remove_prefix(written);
    }
}

PasswordLine ReadLineWithoutEcho(std::string_view question, std::ostream& err) {
    HANDLE input = HandleOf(StandardInput);
    std::string typed;
    {
        HiddenInput hidden(input);
        err << question << std::flush;
        typed = ReadConsoleLine(input);
    }
    TextInput buffer(typed);
    std::istream in(&buffer);
    PasswordLine line = ReadPasswordLine(in, false);
    Wipe(typed.data(), typed.size());
    return line;
}

std::optional<FileState> StandardInputFile() {
    HANDLE input = HandleOf(StandardInput);
    BY_HANDLE_FILE_INFORMATION info{};
    if (input == INVALID_HANDLE_VALUE || ::GetFileType(input) != FILE_TYPE_DISK ||
        !::GetFileInformationByHandle(input, &info) || (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0)
        return std::nullopt;
    return StateOfFile(StandardInput);
}

}  // namespace jiajiemi
