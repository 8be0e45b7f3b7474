// SPDX-License-Identifier: MIT
// jiajiemi-cli's console on Windows: a password typed at the console, keys put into the
// console's own input, read without echo and with the console's mode as it was afterwards.
#include "cli/console.h"

#include <windows.h>

#include <gtest/gtest.h>

#include <fcntl.h>
#include <io.h>
#include <iostream>
#include <sstream>
#include <string>

namespace jiajiemi {
namespace {

// What the console's screen shows, from its first line to the cursor's; the texts looked for
// have no character twice in a row.
std::wstring Screen() {
    HANDLE screen = reinterpret_cast<HANDLE>(::_get_osfhandle(StandardError));
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!::GetConsoleScreenBufferInfo(screen, &info)) return {};
    std::wstring shown(std::size_t(info.dwSize.X) * std::size_t(info.dwCursorPosition.Y + 1), L' ');
    DWORD read = 0;
    ::ReadConsoleOutputCharacterW(screen, shown.data(), DWORD(shown.size()), COORD{0, 0}, &read);
    shown.resize(read);
    // Some consoles hold a wide character in both of its cells: it is shown once.
    std::wstring once;
    for (const wchar_t c : shown)
        if (c < 0x1100 || once.empty() || once.back() != c) once += c;
    return once;
}

// A console of the test's own on standard input and error when the test runner gave pipes.
bool HaveConsole() {
    if (IsTerminal(StandardInput) && IsTerminal(StandardError)) return true;
    ::FreeConsole();
    if (!::AllocConsole()) return false;
    const auto reopen = [](const wchar_t* name, int fd) {
        HANDLE handle = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                                      OPEN_EXISTING, 0, nullptr);
        if (handle == INVALID_HANDLE_VALUE) return false;
        const int opened = ::_open_osfhandle(reinterpret_cast<intptr_t>(handle), _O_BINARY);
        return opened >= 0 && ::_dup2(opened, fd) == 0;
    };
    return reopen(L"CONIN$", StandardInput) && reopen(L"CONOUT$", StandardError) && IsTerminal(StandardInput);
}

void Type(std::wstring_view keys) {
    HANDLE input = reinterpret_cast<HANDLE>(::_get_osfhandle(StandardInput));
    for (const wchar_t key : keys) {
        INPUT_RECORD records[2]{};
        for (int k = 0; k < 2; ++k) {
            records[k].EventType = KEY_EVENT;
            records[k].Event.KeyEvent.bKeyDown = k == 0;
            records[k].Event.KeyEvent.wRepeatCount = 1;
            records[k].Event.KeyEvent.wVirtualKeyCode = key == L'\r' ? VK_RETURN : 0;
            records[k].Event.KeyEvent.uChar.UnicodeChar = key;
        }
        DWORD written = 0;
        ::WriteConsoleInputW(input, records, 2, &written);
    }
}

TEST(WindowsConsole, PasswordTypedWithoutEcho) {
    if (!HaveConsole()) GTEST_SKIP() << "no console to be had";
    HANDLE input = reinterpret_cast<HANDLE>(::_get_osfhandle(StandardInput));
    DWORD before = 0;
    ASSERT_TRUE(::GetConsoleMode(input, &before));
    struct Case {
        std::wstring keys;
        LineRead result;
        std::string text;
    };
    const Case cases[] = {
        {L"密码 q7z\r", LineRead::Read, "密码 q7z"},
        {L"\r", LineRead::Read, ""},
        {L"😀x\rnext\r", LineRead::Read, "😀x"},  // a pair of UTF-16 units is one character
        {L"next\r", LineRead::Read, "next"},      // the rest of the input before stays for the next
        {L"\x1a\r", LineRead::Nothing, ""},       // Ctrl-Z: the end of input
    };
    for (const Case& c : cases) {
        if (c.keys != L"next\r") Type(c.keys);
        std::ostringstream err;
        const PasswordLine line = ReadLineWithoutEcho("密码：", err);
        EXPECT_EQ(line.result, c.result);
        EXPECT_EQ(line.text, c.text);
        EXPECT_EQ(err.str(), "密码：");
        DWORD after = 0;
        ::GetConsoleMode(input, &after);
        EXPECT_EQ(after, before) << "the mode after a line";
    }
    // Nothing typed reached the screen.
    EXPECT_EQ(Screen().find(L"q7z"), std::wstring::npos);
}

// std::cerr on the console shows its UTF-8 as the characters it means, also when a
// character's bytes come in separate writes.
TEST(WindowsConsole, TextWrittenAsCharacters) {
    if (!HaveConsole()) GTEST_SKIP() << "no console to be had";
    PrepareStandardStreams();
    for (const char byte : std::string("已完成：文件😀 z9k")) std::cerr.write(&byte, 1) << std::flush;
    std::cerr << std::endl;
    WriteToTerminal(StandardError, "进度 q5w\n");
    const std::wstring shown = Screen();
    EXPECT_NE(shown.find(L"已完成：文件😀 z9k"), std::wstring::npos);
    EXPECT_NE(shown.find(L"进度 q5w"), std::wstring::npos);
}

}  // namespace
}  // namespace jiajiemi
