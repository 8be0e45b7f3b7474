// SPDX-License-Identifier: MIT
// 更改密码 on Windows in this process (wine's null graphics driver needs no display): the
// dialog made from its template, driven by keys through its message filter as a user
// would, its message boxes answered by a stand-in that keeps what they were asked to show,
// and the files on disk: a change that works, the refusals, several files with one failing,
// and a cancel while it works.
#include "app/windows/change_password_start.h"
#include "commands/messages.h"
#include "protect/record.h"
#include "protect/windows/wide_text.h"
#include "window/windows/change_password_dialog.h"
#include "window/windows/resource_ids.h"
#include "window/windows/system_dialogs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>
#include <shlobj.h>

#include <atomic>
#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace jiajiemi {
namespace {

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

std::wstring W(std::string_view text) { return WideFromUtf8(text); }

// Answers the dialog's message boxes in the user's stead.
class ScriptedDialogs : public SystemDialogs {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        UINT flags;
        bool operator==(const Box&) const = default;
    };
    std::vector<Box> boxes;
    int answer = IDNO;  // a Yes/No question's answer

    int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override {
        boxes.push_back({text, caption, flags});
        return (flags & MB_TYPEMASK) == MB_YESNO ? answer : IDOK;
    }
    bool ShowFileDialog(OPENFILENAMEW&, FileDialogKind) override {
        ADD_FAILURE() << "更改密码 shows no file dialog";
        return false;
    }
    std::optional<std::wstring> AskPasswordAgain(HWND) override {
        ADD_FAILURE() << "更改密码 takes the new password again from its own box";
        return std::nullopt;
    }
};

// A folder of its own in the temporary folder, removed with what it holds.
class Folder {
public:
    Folder() {
        wchar_t temp[MAX_PATH + 1];
        std::random_device random;
        path_.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
        path_ += L"jiajiemi-password-" + std::to_wstring(random()) + L"-文件夹";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() {
        const std::wstring list = path_ + L'\0';  // SHFileOperationW takes a list ended by two '\0'
        SHFILEOPSTRUCTW removal{};
        removal.wFunc = FO_DELETE;
        removal.pFrom = list.c_str();
        removal.fFlags = FOF_NO_UI;
        SHFileOperationW(&removal);
    }
    std::string operator/(const std::wstring& name) const { return Utf8FromWide(path_ + L"\\" + name); }

    // Every name in it, hidden ones (a temporary) included.
    std::vector<std::wstring> Entries() const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        const HANDLE listing = FindFirstFileW((path_ + L"\\*").c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE) return names;
        do {
            if (std::wstring(entry.cFileName) != L"." && std::wstring(entry.cFileName) != L"..")
                names.emplace_back(entry.cFileName);
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
        return names;
    }

private:
    std::wstring path_;
};

std::string Bytes(const std::string& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(WideFromUtf8(path).c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                                    0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    static char block[1 << 16];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

const std::wstring kCaption = L"Zaltor出品";

class ChangePasswordWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void Open(std::vector<std::string> files) {
        dialog_ = std::make_unique<ChangePasswordDialog>(GetModuleHandleW(nullptr), dialogs_, std::move(files));
        ShowWindow(Window(), SW_SHOW);
        SetActiveWindow(Window());
    }
    void Protect(const std::string& path, const std::string& password, const ByteString& content) {
        ASSERT_EQ(WriteProtectedFile(path, password, content), WriteOutcome::Written);
    }

    HWND Window() const { return dialog_->window(); }
    HWND Control(int id) const { return GetDlgItem(Window(), id); }
    std::wstring TextOf(HWND control) const {
        wchar_t text[1024];
        return std::wstring(text, std::size_t(GetWindowTextW(control, text, 1024)));
    }
    // A key as the program's message loop hands it to the dialog, at the control with the focus.
    void Key(UINT message, WPARAM key) {
        MSG m{GetFocus(), message, key, message == WM_SYSCHAR ? LPARAM(1) << 29 : 0, 0, {}};
        EXPECT_TRUE(dialog_->TakeMessage(m));
    }
    // Fills the three boxes, from 原密码 on with Tab, and presses Enter, as a user would.
    void TypeAndEnter(const std::wstring& oldPassword, const std::wstring& newPassword, const std::wstring& again) {
        ASSERT_EQ(GetFocus(), Control(IDC_OLD_PASSWORD));
        for (const std::wstring* text : {&oldPassword, &newPassword, &again}) {
            SetWindowTextW(GetFocus(), text->c_str());
            if (text != &again) Key(WM_KEYDOWN, VK_TAB);
        }
        ASSERT_EQ(GetFocus(), Control(IDC_CONFIRM_NEW_PASSWORD));
        Key(WM_KEYDOWN, VK_RETURN);
    }

    ScriptedDialogs dialogs_;
    Folder folder_;
    std::unique_ptr<ChangePasswordDialog> dialog_;
};

// The controls as in the Qt dialog, each box just after its label (its access key and its
// name for a screen reader), Tab in the order of the form and the labels' access keys;
// Esc closes it with nothing changed.
TEST_F(ChangePasswordWindowTest, ControlsAndKeys) {
    const std::string file = folder_ / L"甲.e";
    Protect(file, "old", ByteString{1, 2, 3});
    Open({file});
    EXPECT_EQ(TextOf(Window()), L"更改密码");
    EXPECT_EQ(TextOf(Control(IDC_CHANGE_FILE_TITLE)), L"文件：");
    EXPECT_EQ(TextOf(Control(IDC_CHANGE_FILE)), W(file));
    const auto font = reinterpret_cast<HFONT>(SendMessageW(Window(), WM_GETFONT, 0, 0));
    LOGFONTW face{};
    ASSERT_TRUE(font && GetObjectW(font, sizeof face, &face));
    EXPECT_STREQ(face.lfFaceName, L"MS Shell Dlg 2");
    struct Row {
        int label, box;
        const wchar_t* labelText;
        wchar_t key;
    };
    const Row rows[] = {{IDC_OLD_PASSWORD_LABEL, IDC_OLD_PASSWORD, L"原密码(&O)：", L'o'},
                        {IDC_NEW_PASSWORD_LABEL, IDC_NEW_PASSWORD, L"新密码(&N)：", L'n'},
                        {IDC_CONFIRM_NEW_LABEL, IDC_CONFIRM_NEW_PASSWORD, L"确认新密码(&C)：", L'c'}};
    for (const Row& row : rows) {
        SCOPED_TRACE(row.box);
        EXPECT_EQ(TextOf(Control(row.label)), row.labelText);
        EXPECT_EQ(GetWindow(Control(row.box), GW_HWNDPREV), Control(row.label));
        EXPECT_EQ(GetWindowLongPtrW(Control(row.box), GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
        EXPECT_EQ(SendMessageW(Control(row.box), EM_GETPASSWORDCHAR, 0, 0), L'*');
    }
    EXPECT_EQ(TextOf(Control(IDOK)), L"确定");
    EXPECT_EQ(GetWindowLongPtrW(Control(IDOK), GWL_STYLE) & BS_TYPEMASK, BS_DEFPUSHBUTTON);
    EXPECT_EQ(TextOf(Control(IDCANCEL)), L"取消");
    EXPECT_FALSE(IsWindowVisible(Control(IDC_CHANGE_PROGRESS)));

    const int order[] = {IDC_OLD_PASSWORD, IDC_NEW_PASSWORD, IDC_CONFIRM_NEW_PASSWORD,
                         IDOK,             IDCANCEL,         IDC_OLD_PASSWORD};
    EXPECT_EQ(GetFocus(), Control(order[0]));
    for (std::size_t k = 1; k < std::size(order); ++k) {
        Key(WM_KEYDOWN, VK_TAB);
        EXPECT_EQ(GetDlgCtrlID(GetFocus()), order[k]) << "Tab " << k;
    }
    for (const Row& row : {rows[2], rows[1], rows[0]}) {
        Key(WM_SYSCHAR, row.key);
        EXPECT_EQ(GetFocus(), Control(row.box)) << "Alt+" << char(row.key);
    }

    Key(WM_KEYDOWN, VK_ESCAPE);
    EXPECT_EQ(dialog_->window(), nullptr);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_FALSE(dialog_->Changed());
}

// A screen reader names each box as the Qt dialog's reader does, without the label's
// access key and colon.
TEST_F(ChangePasswordWindowTest, BoxesAreNamedForScreenReaders) {
    Open({folder_ / L"甲.e"});
    const std::pair<int, std::wstring> boxes[] = {
        {IDC_OLD_PASSWORD, L"原密码"}, {IDC_NEW_PASSWORD, L"新密码"}, {IDC_CONFIRM_NEW_PASSWORD, L"确认新密码"}};
    bool skipped = false;
    for (const auto& [id, expected] : boxes) {
        IAccessible* box = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(Control(id), DWORD(OBJID_CLIENT), IID_IAccessible,
                                             reinterpret_cast<void**>(&box)),
                  S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR name = nullptr;
        const HRESULT got = box->get_accName(self, &name);
        const std::wstring said = SUCCEEDED(got) && name ? std::wstring(name) : L"";
        SysFreeString(name);
        box->Release();
        if (UnderWine() && said != expected) {
            // Wine takes the name from the label before the box, as Windows does without
            // the annotation.
            std::wstring label = TextOf(GetWindow(Control(id), GW_HWNDPREV));
            label.erase(label.find(L'&'), 1);
            EXPECT_EQ(said, label);
            skipped = true;
            continue;
        }
        EXPECT_EQ(said, expected);
    }
    if (skipped) GTEST_SKIP() << "wine reads no annotated name, only the label's";
}

// Old and new passwords in Chinese: one message, the dialog closes, and the file opens with
// the new password's CP936 bytes only, its content byte for byte.
TEST_F(ChangePasswordWindowTest, OneFileGetsAChinesePassword) {
    std::string text;
    for (int k = 0; k < 3000; ++k) text += "第一行\nsecond line\n";
    const ByteString content(text.begin(), text.end());
    const std::string file = folder_ / L"报告.txt";
    Protect(file, "\xc3\xdc\xc2\xeb" "pw", content);  // "密码pw" in CP936
    const std::vector<std::wstring> names = folder_.Entries();
    Open({file});
    TypeAndEnter(L"密码pw", L"新的密码", L"新的密码");
    EXPECT_EQ(dialogs_.boxes, (std::vector<ScriptedDialogs::Box>{
                                  {W(messages::RekeyedBefore) + W(file) + W(messages::RekeyedAfter), kCaption,
                                   MB_OK | MB_ICONINFORMATION}}));
    EXPECT_EQ(dialog_->window(), nullptr);
    EXPECT_TRUE(dialog_->Changed());
    const RecordReading reading = ReadProtectedFile(file, "\xd0\xc2\xb5\xc4\xc3\xdc\xc2\xeb");  // "新的密码"
    EXPECT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_TRUE(reading.content == content);
    EXPECT_EQ(ReadProtectedFile(file, "\xc3\xdc\xc2\xeb" "pw").check, RecordCheck::WrongPassword);
    EXPECT_EQ(folder_.Entries(), names);
}

// Each refusal: its one message (or question), the dialog still there with the boxes as
// they were, the focus in the box to correct, and every file's bytes as they were.
TEST_F(ChangePasswordWindowTest, RefusalsLeaveTheFilesAndFocusTheBoxToCorrect) {
    struct Case {
        const char* name;
        std::wstring oldPassword, newPassword, again;
        int files;
        std::wstring shown;
        UINT flags;
        int focus;
    };
    const UINT error = MB_OK | MB_ICONERROR;
    const UINT question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    const Case cases[] = {
        {"wrong current password", L"旧", L"新", L"新", 1, W(messages::WrongPassword), error, IDC_OLD_PASSWORD},
        {"typed again otherwise", L"密码", L"新", L"心", 1, W(messages::PasswordsDiffer), error,
         IDC_CONFIRM_NEW_PASSWORD},
        {"the new password is the current one", L"密码", L"密码", L"密码", 1, W(messages::NewPasswordSame), error,
         IDC_NEW_PASSWORD},
        {"empty new password, No", L"密码", L"", L"", 1, W(messages::EmptyPasswordQuestion), question,
         IDC_NEW_PASSWORD},
        {"several files: typed again otherwise", L"密码", L"新", L"心", 3, W(messages::PasswordsDiffer), error,
         IDC_CONFIRM_NEW_PASSWORD},
        {"several files: the new password is the current one", L"密码", L"密码", L"密码", 3,
         W(messages::NewPasswordSame), error, IDC_NEW_PASSWORD},
    };
    int made = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<std::string> files;
        std::vector<std::string> before;
        for (int k = 0; k < c.files; ++k) {
            files.push_back(folder_ / (L"文件" + std::to_wstring(made++) + L".e"));
            Protect(files.back(), "\xc3\xdc\xc2\xeb", ByteString(5000, 3));  // "密码"
            before.push_back(Bytes(files.back()));
        }
        dialogs_.boxes.clear();
        Open(files);
        TypeAndEnter(c.oldPassword, c.newPassword, c.again);
        EXPECT_EQ(dialogs_.boxes, (std::vector<ScriptedDialogs::Box>{{c.shown, kCaption, c.flags}}));
        ASSERT_NE(dialog_->window(), nullptr);
        EXPECT_EQ(GetFocus(), Control(c.focus));
        EXPECT_EQ(TextOf(Control(IDC_NEW_PASSWORD)), c.newPassword);
        EXPECT_EQ(TextOf(Control(IDC_CONFIRM_NEW_PASSWORD)), c.again);
        for (std::size_t k = 0; k < files.size(); ++k) EXPECT_EQ(Bytes(files[k]), before[k]);
    }
}

// Several files: the number of files shown, one message with the summary and a line for
// the file that failed; the others have their new password, and the dialog stays with the
// focus in 原密码.
TEST_F(ChangePasswordWindowTest, SeveralFilesWithOneFailing) {
    const std::string files[] = {folder_ / L"一.e", folder_ / L"二.e", folder_ / L"三.e"};
    Protect(files[0], "old", ByteString{1});
    Protect(files[1], "old", ByteString{2, 2});
    Protect(files[2], "other", ByteString{3, 3, 3});
    Open({files[0], files[1], files[2]});
    EXPECT_EQ(TextOf(Control(IDC_CHANGE_FILE)), L"3 个文件");
    TypeAndEnter(L"old", L"new", L"new");
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    const std::wstring& shown = dialogs_.boxes.front().text;
    EXPECT_EQ(dialogs_.boxes.front().flags, MB_OK | MB_ICONERROR);
    const std::size_t lineEnd = shown.find(L'\n');
    ASSERT_NE(lineEnd, std::wstring::npos);
    EXPECT_EQ(shown.substr(0, lineEnd).rfind(W(messages::SummaryDone) + L"2", 0), 0u) << Utf8FromWide(shown);
    EXPECT_EQ(shown.substr(lineEnd + 1), W(files[2]) + W(messages::FailedSeparator) + W(messages::WrongPassword));
    ASSERT_NE(dialog_->window(), nullptr);
    EXPECT_FALSE(dialog_->Changed());
    EXPECT_EQ(GetFocus(), Control(IDC_OLD_PASSWORD));
    EXPECT_EQ(ReadProtectedFile(files[0], "new").check, RecordCheck::Passed);
    EXPECT_EQ(ReadProtectedFile(files[1], "new").check, RecordCheck::Passed);
    EXPECT_EQ(ReadProtectedFile(files[2], "other").check, RecordCheck::Passed);
}

// While the file is re-enciphered, the boxes wait, 取消 has the focus and the progress bar
// shows. Esc stops the work and the dialog stays for another try; closing stops it and the
// dialog goes. Either way no message, the file as it was and no temporary beside it.
TEST_F(ChangePasswordWindowTest, CancelWhileWorkingLeavesTheFile) {
    const std::string file = folder_ / L"大.e";
    Protect(file, "old", ByteString(std::size_t(32) << 20, 9));
    const std::string before = Bytes(file);
    const std::vector<std::wstring> names = folder_.Entries();
    for (const bool close : {false, true}) {
        SCOPED_TRACE(close ? "closed" : "Esc");
        dialogs_.boxes.clear();
        Open({file});
        const DWORD dialogThread = GetCurrentThreadId();
        const HWND window = Window(), bar = Control(IDC_CHANGE_PROGRESS), oldBox = Control(IDC_OLD_PASSWORD),
                   ok = Control(IDOK), cancel = Control(IDCANCEL);
        std::atomic<bool> returned{false};
        bool boxesWaited = false;
        HWND focusAtWork = nullptr;
        std::thread user([&] {
            while (!IsWindowVisible(bar)) {
                if (returned) return;  // no work began: the test fails below
                Sleep(5);
            }
            boxesWaited = !IsWindowEnabled(oldBox) && !IsWindowEnabled(ok);
            GUITHREADINFO info{};
            info.cbSize = sizeof info;
            if (GetGUIThreadInfo(dialogThread, &info)) focusAtWork = info.hwndFocus;
            // Met by the dialog's own loop while the work goes on.
            if (close)
                PostMessageW(window, WM_CLOSE, 0, 0);
            else
                PostMessageW(cancel, WM_KEYDOWN, VK_ESCAPE, 0);
        });
        TypeAndEnter(L"old", L"new", L"new");
        returned = true;
        user.join();
        EXPECT_TRUE(boxesWaited);
        EXPECT_EQ(focusAtWork, cancel);
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_FALSE(dialog_->Changed());
        if (close) {
            EXPECT_EQ(dialog_->window(), nullptr);
        } else {
            ASSERT_NE(dialog_->window(), nullptr);
            EXPECT_FALSE(IsWindowVisible(bar));
            EXPECT_TRUE(IsWindowEnabled(Control(IDC_OLD_PASSWORD)));
            EXPECT_EQ(GetFocus(), Control(IDC_OLD_PASSWORD));
        }
        EXPECT_EQ(Bytes(file), before);
        EXPECT_EQ(folder_.Entries(), names);
    }
}

// jiajiemi.exe --change-password NAME: the dialog alone, its file made absolute from the
// current folder; changed, it closes and the start returns 0.
TEST(ChangePasswordStartTest, OpensTheDialogForTheFileAndEndsWithIt) {
    Folder folder;
    const std::string file = folder / L"相对.e";
    ASSERT_EQ(WriteProtectedFile(file, "old", ByteString{5, 6, 7}), WriteOutcome::Written);
    wchar_t started[MAX_PATH + 1];
    GetCurrentDirectoryW(MAX_PATH + 1, started);
    ASSERT_TRUE(SetCurrentDirectoryW(WideFromUtf8(file.substr(0, file.rfind('\\'))).c_str()));
    ScriptedDialogs dialogs;
    const DWORD dialogThread = GetCurrentThreadId();
    std::atomic<bool> returned{false};
    std::wstring caption, shownFile;
    std::thread user([&] {
        HWND dialog = nullptr;
        while (!(dialog = FindWindowW(nullptr, L"更改密码")) || !IsWindowVisible(dialog) ||
               GetWindowThreadProcessId(dialog, nullptr) != dialogThread) {
            if (returned) return;
            Sleep(5);
        }
        wchar_t text[1024];
        shownFile.assign(text, std::size_t(GetDlgItemTextW(dialog, IDC_CHANGE_FILE, text, 1024)));
        SetDlgItemTextW(dialog, IDC_OLD_PASSWORD, L"old");
        SetDlgItemTextW(dialog, IDC_NEW_PASSWORD, L"new");
        SetDlgItemTextW(dialog, IDC_CONFIRM_NEW_PASSWORD, L"new");
        PostMessageW(GetDlgItem(dialog, IDOK), BM_CLICK, 0, 0);
    });
    const int result = RunChangePassword(GetModuleHandleW(nullptr), dialogs, {"相对.e"});
    returned = true;
    user.join();
    SetCurrentDirectoryW(started);
    EXPECT_EQ(result, 0);
    EXPECT_EQ(shownFile, WideFromUtf8(file));
    ASSERT_EQ(dialogs.boxes.size(), 1u);
    EXPECT_EQ(dialogs.boxes.front().text, W(messages::RekeyedBefore) + W(file) + W(messages::RekeyedAfter));
    EXPECT_EQ(ReadProtectedFile(file, "new").check, RecordCheck::Passed);
}

}  // namespace
}  // namespace jiajiemi
