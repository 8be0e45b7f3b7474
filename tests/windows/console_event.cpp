// SPDX-License-Identifier: MIT
// Sends a console event to a program at work, as Windows sends it, and ends as the program
// ended:
//   console_event EVENT TEMPORARIES PROGRAM [ARGUMENT...]
// starts PROGRAM with this program's standard streams, waits until a file matches
// TEMPORARIES (a pattern with * and ?), sends EVENT and gives PROGRAM's exit code.
// ctrl-break is the key: GenerateConsoleCtrlEvent to PROGRAM's own process group, as the
// console sends it. break, close, logoff and shutdown are sent as the system itself sends
// every event: a thread of PROGRAM's begun at kernelbase's CtrlRoutine, which runs the
// handlers PROGRAM registered; the window closing, the user logging off and the system
// shutting down come only that way.
// Exit 120: PROGRAM did not start; 121: it ended before a temporary file appeared;
// 122: the event could not be sent (the reason on standard error); 123: PROGRAM has
// user32.dll or gdi32.dll loaded, and Windows would give it no log-off or shut-down event
// (it counts as a program with windows, which is told by window messages instead).
#include <windows.h>
// After windows.h, which it needs.
#include <tlhelp32.h>

#include <cstdint>
#include <cstdio>
#include <string>

namespace {

constexpr int NotStarted = 120, EndedFirst = 121, NotSent = 122, WindowLibraries = 123;

// One argument as CreateProcessW's command line gives it back to the C runtime.
std::wstring Quoted(const std::wstring& argument) {
    if (!argument.empty() && argument.find_first_of(L" \t\"") == std::wstring::npos) return argument;
    std::wstring quoted = L"\"";
    std::size_t backslashes = 0;
    for (const wchar_t c : argument) {
        if (c == L'\\') {
            ++backslashes;
            continue;
        }
        // Backslashes double before a quote, which is escaped itself.
        quoted.append(c == L'"' ? 2 * backslashes + 1 : backslashes, L'\\');
        backslashes = 0;
        quoted += c;
    }
    quoted.append(2 * backslashes, L'\\');
    return quoted + L"\"";
}

bool Matches(const wchar_t* pattern) {
    WIN32_FIND_DATAW entry;
    const HANDLE listing = ::FindFirstFileW(pattern, &entry);
    if (listing == INVALID_HANDLE_VALUE) return false;
    ::FindClose(listing);
    return true;
}

// Whether the process has a library loaded that makes it a program with windows.
bool HasWindowLibraries(DWORD process) {
    const HANDLE modules = ::CreateToolhelp32Snapshot(TH32CS_SNAPMODULE, process);
    if (modules == INVALID_HANDLE_VALUE) return false;
    MODULEENTRY32W module{};
    module.dwSize = sizeof module;
    bool found = false;
    for (BOOL more = ::Module32FirstW(modules, &module); more && !found; more = ::Module32NextW(modules, &module))
        found = _wcsicmp(module.szModule, L"user32.dll") == 0 || _wcsicmp(module.szModule, L"gdi32.dll") == 0;
    ::CloseHandle(modules);
    if (found) std::fprintf(stderr, "user32.dll or gdi32.dll is loaded\n");
    return found;
}

bool Send(DWORD event, bool byKey, const PROCESS_INFORMATION& program) {
    if (byKey) {
        if (::GenerateConsoleCtrlEvent(CTRL_BREAK_EVENT, program.dwProcessId)) return true;
        std::fprintf(stderr, "GenerateConsoleCtrlEvent: error %lu\n", ::GetLastError());
        return false;
    }
    // The same address in every process: the system's own DLLs are loaded at one place.
    const auto routine = reinterpret_cast<LPTHREAD_START_ROUTINE>(
        reinterpret_cast<void*>(::GetProcAddress(::GetModuleHandleW(L"kernelbase.dll"), "CtrlRoutine")));
    if (routine == nullptr) {
        std::fprintf(stderr, "no CtrlRoutine in kernelbase.dll\n");
        return false;
    }
    const HANDLE thread = ::CreateRemoteThread(program.hProcess, nullptr, 0, routine,
                                               reinterpret_cast<void*>(std::uintptr_t(event)), 0, nullptr);
    if (thread == nullptr) {
        std::fprintf(stderr, "CreateRemoteThread: error %lu\n", ::GetLastError());
        return false;
    }
    ::CloseHandle(thread);
    return true;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    if (argc < 4) {
        std::fprintf(stderr, "usage: console_event ctrl-break|break|close|logoff|shutdown TEMPORARIES PROGRAM "
                             "[ARGUMENT...]\n");
        return 2;
    }
    const std::wstring name = argv[1];
    const bool byKey = name == L"ctrl-break";
    DWORD event = 0;
    if (byKey || name == L"break")
        event = CTRL_BREAK_EVENT;
    else if (name == L"close")
        event = CTRL_CLOSE_EVENT;
    else if (name == L"logoff")
        event = CTRL_LOGOFF_EVENT;
    else if (name == L"shutdown")
        event = CTRL_SHUTDOWN_EVENT;
    else {
        std::fprintf(stderr, "unknown event\n");
        return 2;
    }
    std::wstring commandLine;
    for (int k = 3; k < argc; ++k) commandLine += (k > 3 ? L" " : L"") + Quoted(argv[k]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = ::GetStdHandle(STD_OUTPUT_HANDLE);
    startup.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
    PROCESS_INFORMATION program{};
    // The key's event goes to a group of PROGRAM's own, not to this launcher. Only then: a
    // new group ignores Ctrl-C, and under wine every event that CtrlRoutine is given.
    if (!::CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, byKey ? CREATE_NEW_PROCESS_GROUP : 0,
                          nullptr, nullptr, &startup, &program))
        return NotStarted;
    ::CloseHandle(program.hThread);
    bool sent = false;
    while (::WaitForSingleObject(program.hProcess, 10) == WAIT_TIMEOUT) {
        if (!Matches(argv[2])) continue;
        int failure = 0;
        if ((event == CTRL_LOGOFF_EVENT || event == CTRL_SHUTDOWN_EVENT) && HasWindowLibraries(program.dwProcessId))
            failure = WindowLibraries;
        else if (!Send(event, byKey, program))
            failure = NotSent;
        if (failure != 0) {
            ::TerminateProcess(program.hProcess, UINT(failure));
            return failure;
        }
        sent = true;
        break;
    }
    ::WaitForSingleObject(program.hProcess, INFINITE);
    DWORD code = 0;
    ::GetExitCodeProcess(program.hProcess, &code);
    return sent ? int(code) : EndedFirst;
}
