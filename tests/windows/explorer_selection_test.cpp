// SPDX-License-Identifier: MIT
// A selection in Explorer, as Explorer opens it from the menu: one jiajiemi.exe per selected
// file, all started at once. The real program is started (../app/windows/jiajiemi.exe from
// this test); exactly one process stays, with one window for the whole selection, and every
// other one ends at once with exit code 0. Runs on wine's null graphics driver: the windows
// exist without a display, and their controls answer messages from this process.
#include "protect/windows/wide_text.h"
#include "window/windows/resource_ids.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <chrono>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace jiajiemi {
namespace {

using namespace std::chrono_literals;

class ExplorerSelection : public ::testing::Test {
protected:
    void SetUp() override {
        wchar_t temp[MAX_PATH + 1];
        std::random_device random;
        folder_.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
        folder_ += L"jiajiemi-selection-" + std::to_wstring(random()) + L"-文件夹";
        ASSERT_TRUE(CreateDirectoryW(folder_.c_str(), nullptr));
        wchar_t self[MAX_PATH + 1];
        const std::wstring test(self, GetModuleFileNameW(nullptr, self, MAX_PATH + 1));
        program_ = test.substr(0, test.find_last_of(L'\\')) + L"\\..\\app\\windows\\jiajiemi.exe";
        ASSERT_NE(GetFileAttributesW(program_.c_str()), INVALID_FILE_ATTRIBUTES) << Utf8FromWide(program_);
    }

    void TearDown() override {
        for (const PROCESS_INFORMATION& process : processes_) {
            if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) TerminateProcess(process.hProcess, 1);
            CloseHandle(process.hProcess);
        }
        const std::wstring list = folder_ + L'\0';  // SHFileOperationW: ended by two '\0'
        SHFILEOPSTRUCTW removal{};
        removal.wFunc = FO_DELETE;
        removal.pFrom = list.c_str();
        removal.fFlags = FOF_NO_UI;
        SHFileOperationW(&removal);
    }

    // Files of a selection: a Chinese name with a space, a few bytes each.
    std::vector<std::wstring> MakeFiles(int count) {
        std::vector<std::wstring> files;
        for (int i = 0; i < count; ++i) {
            files.push_back(folder_ + L"\\文件 " + std::to_wstring(i) + L".txt");
            const HANDLE file = CreateFileW(files.back().c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, 0, nullptr);
            EXPECT_NE(file, INVALID_HANDLE_VALUE);
            DWORD written = 0;
            WriteFile(file, "content", 7, &written, nullptr);
            CloseHandle(file);
        }
        return files;
    }

    // Starts the program once per file, one right after the other, as Explorer does with
    // the command line of its menu entry (option, if any, then "%1").
    void StartPerFile(const std::wstring& option, const std::vector<std::wstring>& files) {
        for (const std::wstring& file : files) {
            std::wstring line = L"\"" + program_ + L"\" " + option + (option.empty() ? L"" : L" ") + L"\"" + file + L"\"";
            STARTUPINFOW startup{};
            startup.cb = sizeof startup;
            PROCESS_INFORMATION process{};
            ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, folder_.c_str(),
                                       &startup, &process));
            CloseHandle(process.hThread);
            processes_.push_back(process);
        }
    }

    // Waits until all processes but one have ended; their exit codes, and the one left.
    std::pair<std::vector<DWORD>, const PROCESS_INFORMATION*> WaitForAllButOne() {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (std::chrono::steady_clock::now() < deadline) {
            std::vector<DWORD> codes;
            const PROCESS_INFORMATION* left = nullptr;
            for (const PROCESS_INFORMATION& process : processes_) {
                if (WaitForSingleObject(process.hProcess, 0) == WAIT_TIMEOUT) {
                    left = &process;
                } else {
                    DWORD code = 1;
                    GetExitCodeProcess(process.hProcess, &code);
                    codes.push_back(code);
                }
            }
            if (codes.size() + 1 >= processes_.size()) return {codes, left};
            std::this_thread::sleep_for(50ms);
            if (std::chrono::steady_clock::now() >= deadline)
                ADD_FAILURE() << processes_.size() - codes.size() << " processes still run";
        }
        return {};
    }

    // The visible top-level windows of process, by their captions.
    static std::vector<std::pair<HWND, std::wstring>> WindowsOf(DWORD process) {
        struct Search {
            DWORD process;
            std::vector<std::pair<HWND, std::wstring>> found;
        } search{process, {}};
        EnumWindows(
            [](HWND window, LPARAM data) -> BOOL {
                auto& search = *reinterpret_cast<Search*>(data);
                DWORD owner = 0;
                GetWindowThreadProcessId(window, &owner);
                if (owner == search.process && IsWindowVisible(window)) {
                    wchar_t caption[256] = {};
                    GetWindowTextW(window, caption, 256);
                    search.found.emplace_back(window, caption);
                }
                return TRUE;
            },
            reinterpret_cast<LPARAM>(&search));
        return search.found;
    }

    // The one window of process once it shows (up to 30 s); null if it shows none or more.
    static HWND OnlyWindowOf(DWORD process, const std::wstring& caption) {
        for (int tries = 0; tries < 600; ++tries) {
            const auto windows = WindowsOf(process);
            if (!windows.empty()) {
                EXPECT_EQ(windows.size(), 1u);
                return windows.size() == 1 && windows.front().second == caption ? windows.front().first : nullptr;
            }
            std::this_thread::sleep_for(50ms);
        }
        return nullptr;
    }

    // Closes window and expects its process to end with exit code 0.
    static void CloseAndExpectEnd(HWND window, const PROCESS_INFORMATION& process) {
        PostMessageW(window, WM_CLOSE, 0, 0);
        ASSERT_EQ(WaitForSingleObject(process.hProcess, 30000), WAIT_OBJECT_0);
        DWORD code = 1;
        GetExitCodeProcess(process.hProcess, &code);
        EXPECT_EQ(code, 0u);
    }

    std::wstring folder_;
    std::wstring program_;
    std::vector<PROCESS_INFORMATION> processes_;
};

TEST_F(ExplorerSelection, TwentyFilesOpenOneBatchViewWithTwentyRows) {
    StartPerFile(L"", MakeFiles(20));
    const auto [codes, left] = WaitForAllButOne();
    ASSERT_NE(left, nullptr) << "every process ended, or more than one stayed";
    EXPECT_EQ(codes, std::vector<DWORD>(19, 0));

    const HWND view = OnlyWindowOf(left->dwProcessId, L"批量加解密");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(SendMessageW(GetDlgItem(view, IDC_BATCH_LIST), LVM_GETITEMCOUNT, 0, 0), 20);
    wchar_t folder[MAX_PATH + 1] = {};
    GetDlgItemTextW(view, IDC_BATCH_FOLDER, folder, MAX_PATH + 1);
    EXPECT_EQ(std::wstring(folder), folder_);
    CloseAndExpectEnd(view, *left);
}

// Rows of the batch view, once there are count of them (up to 30 s).
int RowsWhenThere(HWND view, int count) {
    int rows = 0;
    for (int tries = 0; tries < 600 && (rows = int(SendMessageW(GetDlgItem(view, IDC_BATCH_LIST), LVM_GETITEMCOUNT, 0, 0))) != count; ++tries)
        std::this_thread::sleep_for(50ms);
    return rows;
}

// Starts slower than the gatherer's pause (a busy machine): they still join its window.
TEST_F(ExplorerSelection, LaterStartsJoinTheWindowOpenForTheSelection) {
    const std::vector<std::wstring> files = MakeFiles(7);
    StartPerFile(L"", {files.begin(), files.begin() + 3});
    ASSERT_NE(WaitForAllButOne().second, nullptr);
    const PROCESS_INFORMATION gatherer = *WaitForAllButOne().second;
    const HWND view = OnlyWindowOf(gatherer.dwProcessId, L"批量加解密");
    ASSERT_NE(view, nullptr);
    EXPECT_EQ(RowsWhenThere(view, 3), 3);

    StartPerFile(L"", {files.begin() + 3, files.begin() + 5});
    const auto [codes, left] = WaitForAllButOne();
    EXPECT_EQ(codes, std::vector<DWORD>(4, 0));
    EXPECT_EQ(left ? left->dwProcessId : 0, gatherer.dwProcessId);
    EXPECT_EQ(RowsWhenThere(view, 5), 5);
    EXPECT_EQ(WindowsOf(gatherer.dwProcessId).size(), 1u);
    CloseAndExpectEnd(view, gatherer);
}

// A file opened alone, then more: the window, still untouched, gives way to one batch view.
TEST_F(ExplorerSelection, LaterStartsTurnAnUntouchedWindowIntoABatchView) {
    const std::vector<std::wstring> files = MakeFiles(4);
    StartPerFile(L"", {files.front()});
    const PROCESS_INFORMATION gatherer = processes_.front();
    ASSERT_NE(OnlyWindowOf(gatherer.dwProcessId, L"加解密工具："), nullptr);

    StartPerFile(L"", {files.begin() + 1, files.end()});
    const auto [codes, left] = WaitForAllButOne();
    EXPECT_EQ(codes, std::vector<DWORD>(3, 0));
    HWND view = nullptr;
    for (int tries = 0; tries < 600; ++tries) {
        const auto windows = WindowsOf(gatherer.dwProcessId);
        if (windows.size() == 1 && windows.front().second == L"批量加解密") {
            view = windows.front().first;
            break;
        }
        std::this_thread::sleep_for(50ms);
    }
    ASSERT_NE(view, nullptr) << "not one batch view alone";
    EXPECT_EQ(RowsWhenThere(view, 4), 4);
    CloseAndExpectEnd(view, gatherer);
}

TEST_F(ExplorerSelection, FilesForANewPasswordOpenOneDialogForThemAll) {
    StartPerFile(L"--change-password", MakeFiles(5));
    const auto [codes, left] = WaitForAllButOne();
    ASSERT_NE(left, nullptr) << "every process ended, or more than one stayed";
    EXPECT_EQ(codes, std::vector<DWORD>(4, 0));

    const HWND dialog = OnlyWindowOf(left->dwProcessId, L"更改密码");
    ASSERT_NE(dialog, nullptr);
    wchar_t files[64] = {};
    GetDlgItemTextW(dialog, IDC_CHANGE_FILE, files, 64);
    EXPECT_EQ(std::wstring(files), L"5 个文件");
    CloseAndExpectEnd(dialog, *left);
}

TEST_F(ExplorerSelection, OneFileOpensTheWindowWithIt) {
    const std::vector<std::wstring> files = MakeFiles(1);
    StartPerFile(L"", files);
    const HWND window = OnlyWindowOf(processes_.front().dwProcessId, L"加解密工具：");
    ASSERT_NE(window, nullptr);
    wchar_t name[MAX_PATH + 1] = {};
    GetDlgItemTextW(window, IDC_FILE_NAME, name, MAX_PATH + 1);
    EXPECT_EQ(std::wstring(name), files.front());
    CloseAndExpectEnd(window, processes_.front());
}

}  // namespace
}  // namespace jiajiemi
