// SPDX-License-Identifier: MIT
// The Windows window in this process (wine's null graphics driver needs no display): the
// dialog made from its template, texts set into its boxes and its buttons clicked as a user
// would, the system's dialogs answered by a stand-in that keeps what they were asked to
// show, and the files on disk.
#include "protect/record.h"
#include "protect/windows/wide_text.h"
#include "window/windows/main_dialog.h"
#include "window/windows/resource_ids.h"
#include "window/windows/system_dialogs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <oleacc.h>
#include <shlobj.h>

#include <memory>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

namespace jiajiemi {
namespace {

bool UnderWine() {
    const HMODULE ntdll = GetModuleHandleW(L"ntdll.dll");
    return ntdll && GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// Answers the window's dialogs in the user's stead.
class ScriptedDialogs : public SystemDialogs {
public:
    struct Box {
        std::wstring text;
        std::wstring caption;
        UINT flags;
        bool operator==(const Box&) const = default;
    };
    struct FileDialogSeen {
        FileDialogKind kind;
        HWND owner;
        std::wstring title, filter, initialFolder, defaultSuffix, name;
        DWORD flags, filterIndex;
    };

    std::vector<Box> boxes;
    int answer = IDNO;  // a Yes/No question's answer
    std::vector<FileDialogSeen> fileDialogs;
    std::optional<std::wstring> chosenName;  // typed into a file dialog; nothing: cancelled
    bool closeAfterFileDialog = false;       // the user closes the window as the work begins
    int passwordDialogs = 0;
    std::optional<std::wstring> passwordAgain;  // typed into 确认密码; nothing: cancelled

    int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override {
        boxes.push_back({text, caption, flags});
        return (flags & MB_TYPEMASK) == MB_YESNO ? answer : IDOK;
    }

    bool ShowFileDialog(OPENFILENAMEW& fields, FileDialogKind kind) override {
        // The filter is a list of texts, each ended by '\0', the list by one more.
        std::wstring filter;
        for (const wchar_t* part = fields.lpstrFilter; part && *part; part += wcslen(part) + 1)
            filter += std::wstring(part) + L'|';
        const auto text = [](const wchar_t* field) { return std::wstring(field ? field : L""); };
        fileDialogs.push_back({kind, fields.hwndOwner, text(fields.lpstrTitle), filter, text(fields.lpstrInitialDir),
                               text(fields.lpstrDefExt), text(fields.lpstrFile), fields.Flags, fields.nFilterIndex});
        if (closeAfterFileDialog) PostMessageW(fields.hwndOwner, WM_CLOSE, 0, 0);
        if (!chosenName) return false;
        chosenName->copy(fields.lpstrFile, fields.nMaxFile - 1);
        fields.lpstrFile[std::min<std::size_t>(chosenName->size(), fields.nMaxFile - 1)] = L'\0';
        return true;
    }

    std::optional<std::wstring> AskPasswordAgain(HWND) override {
        ++passwordDialogs;
        return passwordAgain;
    }
};

// A folder of its own in the temporary folder, removed with what it holds.
class Folder {
public:
    Folder() {
        wchar_t temp[MAX_PATH + 1];
        std::random_device random;
        path_.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
        path_ += L"jiajiemi-window-" + std::to_wstring(random()) + L"-文件夹";
        CreateDirectoryW(path_.c_str(), nullptr);
    }
    ~Folder() {
        // SHFileOperationW takes a list ended by two '\0'.
        const std::wstring list = path_ + L'\0';
        SHFILEOPSTRUCTW removal{};
        removal.wFunc = FO_DELETE;
        removal.pFrom = list.c_str();
        removal.fFlags = FOF_NO_UI;
        SHFileOperationW(&removal);
    }
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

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

std::string Bytes(const std::wstring& path) {
    std::string bytes;
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    if (file == INVALID_HANDLE_VALUE) return bytes;
    char block[65536];
    DWORD got = 0;
    while (ReadFile(file, block, sizeof block, &got, nullptr) && got > 0) bytes.append(block, got);
    CloseHandle(file);
    return bytes;
}

bool Exists(const std::wstring& path) { return GetFileAttributesW(path.c_str()) != INVALID_FILE_ATTRIBUTES; }

void Write(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

ByteString ByteStringOf(const std::string& text) { return ByteString(text.begin(), text.end()); }

const std::wstring kCaption = L"Zaltor出品";

class WindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void SetUp() override {
        window_ = std::make_unique<MainDialog>(GetModuleHandleW(nullptr), dialogs_);
        window_->WindowCreated(Utf8FromWide(folder_.path()));
        ShowWindow(window_->window(), SW_SHOW);
        SetActiveWindow(window_->window());
    }

    HWND Window() const { return window_->window(); }
    HWND Control(int id) const { return GetDlgItem(Window(), id); }
    void Type(int id, const std::wstring& text) { ASSERT_TRUE(SetDlgItemTextW(Window(), id, text.c_str())); }
    void Click(int id) { SendMessageW(Control(id), BM_CLICK, 0, 0); }
    // The text a control shows.
    std::wstring TextOf(HWND control) const {
        wchar_t text[1024];
        return std::wstring(text, std::size_t(GetWindowTextW(control, text, 1024)));
    }

    ScriptedDialogs dialogs_;
    Folder folder_;
    std::unique_ptr<MainDialog> window_;
};

TEST_F(WindowTest, ControlsAsInTheQtWindow) {
    struct Expected {
        int id;
        const wchar_t* kind;
        const wchar_t* text;
    };
    const Expected controls[] = {
        {IDC_FILE_LABEL, L"Static", L"选择欲加解密的文件名："}, {IDC_FILE_NAME, L"Edit", L""},
        {IDC_BROWSE, L"Button", L"..."},                      {IDC_PASSWORD_LABEL, L"Static", L"请输入密码："},
        {IDC_PASSWORD, L"Edit", L""},                          {IDC_ENCRYPT, L"Button", L"加密(&E)"},
        {IDC_DECRYPT, L"Button", L"解密(&D)"},
    };
    EXPECT_EQ(TextOf(Window()), L"加解密工具：");
    const LONG_PTR style = GetWindowLongPtrW(Window(), GWL_STYLE);
    EXPECT_TRUE(style & WS_SYSMENU);
    EXPECT_FALSE(style & (WS_MINIMIZEBOX | WS_MAXIMIZEBOX | WS_THICKFRAME));  // one size, like the Qt window's
    EXPECT_TRUE(GetWindowLongPtrW(Window(), GWL_EXSTYLE) & WS_EX_ACCEPTFILES);

    const auto font = reinterpret_cast<HFONT>(SendMessageW(Window(), WM_GETFONT, 0, 0));
    LOGFONTW face{};
    ASSERT_TRUE(font && GetObjectW(font, sizeof face, &face));
    EXPECT_STREQ(face.lfFaceName, L"MS Shell Dlg 2");  // the system's UI font
    RECT client{};
    GetClientRect(Window(), &client);
    for (const Expected& control : controls) {
        SCOPED_TRACE(control.id);
        const HWND found = Control(control.id);
        ASSERT_TRUE(found);
        wchar_t kind[64];
        GetClassNameW(found, kind, 64);
        EXPECT_STREQ(kind, control.kind);
        EXPECT_EQ(TextOf(found), control.text);
        EXPECT_TRUE(IsWindowVisible(found) && IsWindowEnabled(found));
        EXPECT_EQ(reinterpret_cast<HFONT>(SendMessageW(found, WM_GETFONT, 0, 0)), font);
        RECT place{};
        GetWindowRect(found, &place);
        MapWindowPoints(nullptr, Window(), reinterpret_cast<POINT*>(&place), 2);
        EXPECT_TRUE(place.left >= 0 && place.top >= 0 && place.right <= client.right && place.bottom <= client.bottom);
        // No button is the default one: Enter runs no command.
        if (std::wstring(control.kind) == L"Button") {
            EXPECT_EQ(GetWindowLongPtrW(found, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
        }
    }
    EXPECT_EQ(GetWindowLongPtrW(Control(IDC_PASSWORD), GWL_STYLE) & ES_PASSWORD, ES_PASSWORD);
    EXPECT_EQ(SendMessageW(Control(IDC_PASSWORD), EM_GETPASSWORDCHAR, 0, 0), L'*');
}

TEST_F(WindowTest, TabWalksTheControlsInTheQtWindowsOrder) {
    const int forward[] = {IDC_BROWSE, IDC_PASSWORD, IDC_ENCRYPT, IDC_DECRYPT, IDC_FILE_NAME, IDC_BROWSE};
    const int backward[] = {IDC_DECRYPT, IDC_ENCRYPT, IDC_PASSWORD, IDC_BROWSE, IDC_FILE_NAME, IDC_DECRYPT};
    for (const bool back : {false, true}) {
        HWND at = Control(IDC_FILE_NAME);
        for (const int expected : back ? backward : forward) {
            at = GetNextDlgTabItem(Window(), at, back);
            EXPECT_EQ(GetDlgCtrlID(at), expected) << (back ? "Shift+Tab" : "Tab");
        }
    }
}

TEST_F(WindowTest, BrowseButtonIsNamedForScreenReaders) {
    IAccessible* button = nullptr;
    ASSERT_EQ(AccessibleObjectFromWindow(Control(IDC_BROWSE), DWORD(OBJID_CLIENT), IID_IAccessible,
                                         reinterpret_cast<void**>(&button)),
              S_OK);
    VARIANT self{};
    self.vt = VT_I4;
    self.lVal = CHILDID_SELF;
    BSTR name = nullptr;
    const HRESULT got = button->get_accName(self, &name);
    const std::wstring said = SUCCEEDED(got) && name ? std::wstring(name) : L"";
    SysFreeString(name);
    button->Release();
    if (said != L"浏览" && UnderWine()) GTEST_SKIP() << "wine reads no annotated name (got \"" << Utf8FromWide(said) << "\")";
    EXPECT_EQ(said, L"浏览");
}

// Keys as the program's message loop hands them to the window: Enter runs nothing,
// wherever the focus is; Alt+E and Alt+D run their command (here with no file named).
TEST_F(WindowTest, EnterRunsNoCommandAndAccessKeysDo) {
    struct Key {
        int focus;
        UINT message;
        WPARAM key;
        std::vector<std::wstring> shown;
    };
    const Key keys[] = {
        {IDC_PASSWORD, WM_KEYDOWN, VK_RETURN, {}},
        {IDC_FILE_NAME, WM_KEYDOWN, VK_RETURN, {}},
        {IDC_ENCRYPT, WM_KEYDOWN, VK_RETURN, {}},
        {IDC_DECRYPT, WM_KEYDOWN, VK_RETURN, {}},
        {IDC_PASSWORD, WM_SYSCHAR, L'e', {L"指定文件不存在！"}},
        {IDC_FILE_NAME, WM_SYSCHAR, L'd', {L"打开指定加密文件失败！"}},
    };
    Type(IDC_PASSWORD, L"pw");
    for (const Key& key : keys) {
        SCOPED_TRACE(key.focus * 1000 + int(key.message));
        dialogs_.boxes.clear();
        SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(key.focus)), TRUE);
        MSG message{Control(key.focus), key.message, key.key, key.message == WM_SYSCHAR ? LPARAM(1) << 29 : 0, 0, {}};
        EXPECT_TRUE(window_->TakeMessage(message));
        std::vector<std::wstring> shown;
        for (const ScriptedDialogs::Box& box : dialogs_.boxes) shown.push_back(box.text);
        EXPECT_EQ(shown, key.shown);
        EXPECT_TRUE(IsWindow(Window()));
    }
    // A WM_COMMAND of IDOK, which the dialog manager sends for Enter elsewhere, does nothing.
    SendMessageW(Window(), WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(dialogs_.fileDialogs.empty());
    EXPECT_TRUE(IsWindow(Window()));
}

TEST_F(WindowTest, EncryptThenDecryptWithAChinesePassword) {
    std::string content;
    for (int k = 0; k < 500; ++k) content += "第一行\nsecond line\n";
    const std::wstring source = folder_ / L"报告.txt";
    Write(source, content);
    const std::wstring protectedFile = folder_ / L"报告.txt.e";

    Type(IDC_FILE_NAME, source);
    Type(IDC_PASSWORD, L"密码pw");
    dialogs_.passwordAgain = L"密码pw";
    dialogs_.chosenName = protectedFile;
    Click(IDC_ENCRYPT);
    ASSERT_EQ(dialogs_.boxes.size(), 1u);
    EXPECT_EQ(dialogs_.boxes.front(),
              (ScriptedDialogs::Box{L"创建加密文件“" + protectedFile + L"”成功！", kCaption, MB_OK | MB_ICONINFORMATION}));
    EXPECT_EQ(dialogs_.passwordDialogs, 1);
    // 选择写出 as the settings say, for a ".txt" source.
    ASSERT_EQ(dialogs_.fileDialogs.size(), 1u);
    const ScriptedDialogs::FileDialogSeen& save = dialogs_.fileDialogs.front();
    EXPECT_EQ(save.kind, FileDialogKind::Save);
    EXPECT_EQ(save.owner, Window());
    EXPECT_EQ(save.title, L"请输入欲保存到的文件名：");
    EXPECT_EQ(save.filter, L"文本文件（*.txt）|*.*|");
    EXPECT_EQ(save.filterIndex, 1u);
    EXPECT_EQ(save.defaultSuffix, L"txt");
    EXPECT_EQ(save.initialFolder, folder_.path());
    const DWORD wanted = OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST | OFN_NOCHANGEDIR | OFN_EXPLORER;
    EXPECT_EQ(save.flags & wanted, wanted);

    // The bytes that protect writes for this content and the password's CP936 bytes.
    const std::wstring expected = folder_ / L"expected";
    ASSERT_EQ(WriteProtectedFile(Utf8FromWide(expected), "\xc3\xdc\xc2\xeb" "pw", ByteStringOf(content)),
              WriteOutcome::Written);
    EXPECT_EQ(Bytes(protectedFile), Bytes(expected));

    const std::wstring back = folder_ / L"回来.txt";
    Type(IDC_FILE_NAME, protectedFile);
    dialogs_.chosenName = back;
    Click(IDC_DECRYPT);
    ASSERT_EQ(dialogs_.boxes.size(), 2u);
    EXPECT_EQ(dialogs_.boxes.back(),
              (ScriptedDialogs::Box{L"创建解密文件“" + back + L"”成功！", kCaption, MB_OK | MB_ICONINFORMATION}));
    EXPECT_EQ(dialogs_.passwordDialogs, 1);  // decrypt asks no second time
    EXPECT_EQ(Bytes(back), content);
}

TEST_F(WindowTest, WrongPasswordIsToldAndNothingWritten) {
    const std::wstring source = folder_ / L"a.bin";
    ASSERT_EQ(WriteProtectedFile(Utf8FromWide(source), "right", ByteString{1, 2, 3}), WriteOutcome::Written);
    const std::vector<std::wstring> before = folder_.Entries();
    Type(IDC_FILE_NAME, source);
    Type(IDC_PASSWORD, L"wrong");
    dialogs_.chosenName = folder_ / L"never";
    Click(IDC_DECRYPT);
    EXPECT_EQ(dialogs_.boxes, (std::vector<ScriptedDialogs::Box>{{L"不正确的密码！", kCaption, MB_OK | MB_ICONERROR}}));
    EXPECT_TRUE(dialogs_.fileDialogs.empty());
    EXPECT_EQ(folder_.Entries(), before);
}

// Cancelling 选择写出 ends either command with no message and nothing written.
TEST_F(WindowTest, CancelledSaveDialogLeavesNothing) {
    const std::wstring plain = folder_ / L"明文.txt";
    Write(plain, "content");
    const std::wstring protectedFile = folder_ / L"密文.bin";
    ASSERT_EQ(WriteProtectedFile(Utf8FromWide(protectedFile), "pw", ByteString{1, 2, 3}), WriteOutcome::Written);
    const std::vector<std::wstring> before = folder_.Entries();
    for (const bool encrypt : {true, false}) {
        SCOPED_TRACE(encrypt ? "encrypt" : "decrypt");
        dialogs_.fileDialogs.clear();
        Type(IDC_FILE_NAME, encrypt ? plain : protectedFile);
        Type(IDC_PASSWORD, L"pw");
        dialogs_.passwordAgain = L"pw";
        dialogs_.chosenName.reset();
        Click(encrypt ? IDC_ENCRYPT : IDC_DECRYPT);
        EXPECT_EQ(dialogs_.fileDialogs.size(), 1u);
        EXPECT_TRUE(dialogs_.boxes.empty());
        EXPECT_EQ(folder_.Entries(), before);
        EXPECT_TRUE(IsWindowEnabled(Window()));
    }
}

// An empty password would store the content in plain: asked first, No the default. No
// ends the command there; Yes goes on to the save dialog, and the file opens with the
// empty password.
TEST_F(WindowTest, EmptyPasswordIsAskedFirst) {
    const std::wstring source = folder_ / L"空密码.txt";
    Write(source, "plain content");
    const std::wstring destination = folder_ / L"空密码.e";
    const ScriptedDialogs::Box question{L"密码为空，文件内容将不会被加密。仍要继续吗？", kCaption,
                                        MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2};
    for (const int answer : {IDNO, IDYES}) {
        SCOPED_TRACE(answer == IDYES ? "Yes" : "No");
        dialogs_.boxes.clear();
        dialogs_.answer = answer;
        dialogs_.chosenName = destination;
        Type(IDC_FILE_NAME, source);
        Type(IDC_PASSWORD, L"");
        Click(IDC_ENCRYPT);
        ASSERT_FALSE(dialogs_.boxes.empty());
        EXPECT_EQ(dialogs_.boxes.front(), question);
        EXPECT_EQ(dialogs_.passwordDialogs, 0);
        if (answer == IDNO) {
            EXPECT_EQ(dialogs_.boxes.size(), 1u);
            EXPECT_TRUE(dialogs_.fileDialogs.empty());
            EXPECT_FALSE(Exists(destination));
        } else {
            ASSERT_EQ(dialogs_.boxes.size(), 2u);
            EXPECT_EQ(dialogs_.boxes.back().text, L"创建加密文件“" + destination + L"”成功！");
            EXPECT_EQ(dialogs_.fileDialogs.size(), 1u);
            const RecordReading reading = ReadProtectedFile(Utf8FromWide(destination), "");
            EXPECT_EQ(reading.check, RecordCheck::Passed);
            EXPECT_EQ(reading.content, ByteStringOf("plain content"));
        }
    }
}

// Closing the window while a command works cancels the work: no message, nothing left in
// the folder, and the window goes once the command has ended.
TEST_F(WindowTest, ClosingWhileWorkingCancelsAndCloses) {
    const std::wstring source = folder_ / L"大.txt";
    Write(source, std::string(std::size_t(32) << 20, 'x'));
    const std::vector<std::wstring> before = folder_.Entries();
    Type(IDC_FILE_NAME, source);
    Type(IDC_PASSWORD, L"pw");
    dialogs_.passwordAgain = L"pw";
    dialogs_.chosenName = folder_ / L"大.e";
    // Posted as 选择写出 closes: the window's loop meets it once the work is under way.
    dialogs_.closeAfterFileDialog = true;
    Click(IDC_ENCRYPT);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(window_->window(), nullptr);
    EXPECT_EQ(folder_.Entries(), before);
}

// The box (progress, 确认密码) that the window on thread owns; null when there is none.
HWND OwnedBox(HWND window, DWORD thread) {
    struct Search {
        HWND owner;
        HWND found;
    } search{window, nullptr};
    EnumThreadWindows(
        thread,
        [](HWND candidate, LPARAM lParam) {
            auto* s = reinterpret_cast<Search*>(lParam);
            if (GetWindow(candidate, GW_OWNER) != s->owner) return TRUE;
            s->found = candidate;
            return FALSE;
        },
        reinterpret_cast<LPARAM>(&search));
    return search.found;
}

// Work runs on a thread of its own while the window is disabled; its box shows, and 取消
// in it asks the work to stop; afterwards the window is itself again.
TEST_F(WindowTest, ProgressBoxCancelStopsTheWork) {
    const DWORD windowThread = GetCurrentThreadId();
    DWORD workThread = windowThread;
    bool windowDisabled = false;
    std::wstring boxCaption, cancelText;
    WorkProgress progress;
    const auto work = [&] {
        workThread = GetCurrentThreadId();
        windowDisabled = !IsWindowEnabled(Window());
        progress.Expect(100);
        progress.Advance(30);
        HWND box = nullptr;
        // The box shows once the work has gone on for a while.
        while (!(box = OwnedBox(Window(), windowThread)) || !IsWindowVisible(box)) Sleep(10);
        boxCaption = TextOf(box);
        cancelText = TextOf(GetDlgItem(box, IDCANCEL));
        PostMessageW(GetDlgItem(box, IDCANCEL), BM_CLICK, 0, 0);
        while (!progress.CancelAsked()) Sleep(10);
        progress.ThrowIfCancelled();
    };
    EXPECT_THROW(window_->RunInBackground(work, progress), WorkCancelled);
    EXPECT_NE(workThread, windowThread);
    EXPECT_TRUE(windowDisabled);
    EXPECT_EQ(boxCaption, L"加解密工具：");
    EXPECT_EQ(cancelText, L"取消");
    EXPECT_TRUE(IsWindowEnabled(Window()));
    EXPECT_EQ(OwnedBox(Window(), windowThread), nullptr);
}

// The settings as the fields of a file dialog: the types (a type without a pattern, or
// none at all, shows every file), the first type counted from 1, and the option flags.
TEST(FileDialogFieldsTest, TakeTheSettings) {
    struct Case {
        const char* name;
        FileDialogKind kind;
        const char* filter;
        int filterIndex;
        bool askToOverwrite;
        std::wstring types;
        DWORD index;
        DWORD flagsSet, flagsClear;
    };
    const Case cases[] = {
        {"save, filter without pattern", FileDialogKind::Save, "易语言源文件（*.e）", 0, true, L"易语言源文件（*.e）|*.*|", 1,
         OFN_OVERWRITEPROMPT | OFN_PATHMUSTEXIST, OFN_FILEMUSTEXIST},
        {"save, second type preselected", FileDialogKind::Save, "Text|*.txt;*.log|Pictures|*.png", 1, false,
         L"Text|*.txt;*.log|Pictures|*.png|", 2, OFN_PATHMUSTEXIST, OFN_OVERWRITEPROMPT | OFN_FILEMUSTEXIST},
        {"save, index past the types", FileDialogKind::Save, "Text|*.txt|Pictures|*.png", 5, true,
         L"Text|*.txt|Pictures|*.png|", 1, OFN_OVERWRITEPROMPT, 0},
        {"open, no filter", FileDialogKind::Open, "", 0, true, L"所有文件（*.*）|*.*|", 1,
         OFN_FILEMUSTEXIST | OFN_PATHMUSTEXIST, OFN_OVERWRITEPROMPT},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        FileDialogSettings settings(c.kind, "标题");
        settings.filter = c.filter;
        settings.setInitialFilterIndex(c.filterIndex);
        settings.askToOverwrite = c.askToOverwrite;
        settings.fileName = "C:\\起点.txt";
        FileDialogFields fields(settings, nullptr);
        const OPENFILENAMEW& f = fields.fields();
        std::wstring types;
        for (const wchar_t* part = f.lpstrFilter; *part; part += wcslen(part) + 1) types += std::wstring(part) + L'|';
        EXPECT_EQ(types, c.types);
        EXPECT_EQ(f.nFilterIndex, c.index);
        EXPECT_EQ(f.Flags & c.flagsSet, c.flagsSet);
        EXPECT_EQ(f.Flags & c.flagsClear, 0u);
        EXPECT_TRUE(f.Flags & OFN_NOCHANGEDIR);  // relative names stay the run directory's
        EXPECT_STREQ(f.lpstrTitle, L"标题");
        EXPECT_STREQ(f.lpstrFile, L"C:\\起点.txt");
        EXPECT_GE(f.nMaxFile, 32768u);  // room for a long path
    }
}

// Browse: a name confirmed in 选择打开 fills the box and the password is next; a cancel
// leaves the box as it was.
TEST_F(WindowTest, BrowseFillsTheBoxWhenConfirmed) {
    Type(IDC_FILE_NAME, L"typed");
    dialogs_.chosenName.reset();
    Click(IDC_BROWSE);
    ASSERT_EQ(dialogs_.fileDialogs.size(), 1u);
    EXPECT_EQ(dialogs_.fileDialogs.front().kind, FileDialogKind::Open);
    EXPECT_EQ(dialogs_.fileDialogs.front().title, L"请输入欲加解密的文件名：");
    EXPECT_EQ(dialogs_.fileDialogs.front().initialFolder, folder_.path());
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), L"typed");
    const std::wstring chosen = folder_ / L"选中.txt";
    dialogs_.chosenName = chosen;
    Click(IDC_BROWSE);
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), chosen);
    EXPECT_EQ(GetFocus(), Control(IDC_PASSWORD));
    // The next browse starts from the file chosen.
    ASSERT_EQ(dialogs_.fileDialogs.size(), 2u);
    Click(IDC_BROWSE);
    EXPECT_EQ(dialogs_.fileDialogs.back().name, chosen);
}

// The real 确认密码 over the window, answered from another thread as a user would: the text
// typed comes back when confirmed, nothing when cancelled.
TEST_F(WindowTest, ConfirmPasswordDialogGivesWhatWasTyped) {
    NativeDialogs native(GetModuleHandleW(nullptr));
    const DWORD windowThread = GetCurrentThreadId();
    for (const bool confirmed : {true, false}) {
        SCOPED_TRACE(confirmed ? "confirmed" : "cancelled");
        std::wstring caption, label, cancel;
        LRESULT mask = 0;
        std::thread user([&] {
            HWND dialog = nullptr;
            while (!(dialog = OwnedBox(Window(), windowThread)) || !IsWindowVisible(dialog)) Sleep(10);
            caption = TextOf(dialog);
            label = TextOf(GetDlgItem(dialog, IDC_CONFIRM_LABEL));
            cancel = TextOf(GetDlgItem(dialog, IDCANCEL));
            mask = SendDlgItemMessageW(dialog, IDC_CONFIRM_PASSWORD, EM_GETPASSWORDCHAR, 0, 0);
            SetDlgItemTextW(dialog, IDC_CONFIRM_PASSWORD, L"密码 pw");
            PostMessageW(GetDlgItem(dialog, confirmed ? IDOK : IDCANCEL), BM_CLICK, 0, 0);
        });
        const std::optional<std::wstring> typed = native.AskPasswordAgain(Window());
        user.join();
        EXPECT_EQ(caption, L"确认密码");
        EXPECT_EQ(label, L"请再次输入密码：");
        EXPECT_EQ(cancel, L"取消");
        EXPECT_EQ(mask, L'*');
        EXPECT_EQ(typed, confirmed ? std::optional<std::wstring>(L"密码 pw") : std::nullopt);
    }
}

// A drop of one file names it; a folder, or several files, change nothing.
TEST_F(WindowTest, DroppedFileFillsTheFileNameBox) {
    const std::wstring file = folder_ / L"拖入.txt";
    Write(file, "x");
    const std::wstring other = folder_ / L"other.txt";
    Write(other, "y");
    const auto drop = [&](const std::vector<std::wstring>& names) {
        std::wstring list;
        for (const std::wstring& name : names) list += name + L'\0';
        list += L'\0';
        const HGLOBAL memory = GlobalAlloc(GHND, sizeof(DROPFILES) + list.size() * sizeof(wchar_t));
        auto* files = static_cast<DROPFILES*>(GlobalLock(memory));
        files->pFiles = sizeof(DROPFILES);
        files->fWide = TRUE;
        std::copy(list.begin(), list.end(), reinterpret_cast<wchar_t*>(files + 1));
        GlobalUnlock(memory);
        SendMessageW(Window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    };
    Type(IDC_FILE_NAME, L"typed");
    drop({folder_.path()});
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), L"typed");
    drop({file, other});
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), L"typed");
    drop({file});
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), file);
}

// Started with a file, the path fills the box and the password is what is typed next.
TEST_F(WindowTest, FileGivenAtStartTakesTheFocusToThePassword) {
    window_->SetFileNameText("C:\\文件夹\\报告.txt");
    EXPECT_EQ(TextOf(Control(IDC_FILE_NAME)), L"C:\\文件夹\\报告.txt");
    EXPECT_EQ(GetFocus(), Control(IDC_PASSWORD));
}

}  // namespace
}  // namespace jiajiemi
