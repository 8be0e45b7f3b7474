// SPDX-License-Identifier: MIT
// A process of the hand-over tests, started as Explorer starts jiajiemi.exe:
//   hand_over_probe OUT ACTION GROUP READY GO DELAY NAME...
// It counts itself in on the semaphore READY, waits for the event GO, so that all of a test's
// probes begin together, then DELAY milliseconds more, and takes part in the hand-over of ACTION (window or
// change-password) with its NAMEs, on that action's pipe extended by GROUP (each test its
// own). As the gatherer it writes the gathered names to the file OUT, UTF-8, one a line.
// Exit code 0 when it gathered or handed over, 2 when it could not begin.
#include "app/windows/hand_over.h"
#include "protect/windows/wide_text.h"

#include <windows.h>

#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

int wmain(int count, wchar_t** arguments) {
    if (count < 8) return 2;
    const std::wstring action = arguments[2];
    const std::wstring pipeName =
        jiajiemi::HandOverPipeName(action == L"change-password" ? jiajiemi::HandOverAction::ChangePassword
                                                                : jiajiemi::HandOverAction::Window) +
        L"-" + arguments[3];
    const HANDLE ready = OpenSemaphoreW(SEMAPHORE_MODIFY_STATE, FALSE, arguments[4]);
    const HANDLE go = OpenEventW(SYNCHRONIZE, FALSE, arguments[5]);
    if (!ready || !go || !ReleaseSemaphore(ready, 1, nullptr) || WaitForSingleObject(go, 60000) != WAIT_OBJECT_0) {
        return 2;
    }
    Sleep(DWORD(_wtoi(arguments[6])));

    const std::optional<std::vector<std::wstring>> gathered =
        jiajiemi::GatherStartingNamesAt(pipeName, std::vector<std::wstring>(arguments + 7, arguments + count));
    if (!gathered) return 0;
    FILE* out = _wfopen(arguments[1], L"wb");
    if (!out) return 2;
    for (const std::wstring& name : *gathered) std::fprintf(out, "%s\n", jiajiemi::Utf8FromWide(name).c_str());
    return std::fclose(out) == 0 ? 0 : 2;
}
