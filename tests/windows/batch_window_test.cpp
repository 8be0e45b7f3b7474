// SPDX-License-Identifier: MIT
// 批量加解密 on Windows in this process (wine's null graphics driver needs no display): the
// dialog made from its template, texts typed into its boxes and its buttons clicked as a
// user would, the questions answered by a stand-in that keeps what they asked, the rows read
// back from the list as a screen reader reads them, and the files on disk.
#include "protect/record.h"
#include "protect/windows/wide_text.h"
#include "window/windows/batch_dialog.h"
#include "window/windows/main_dialog.h"
#include "window/windows/resource_ids.h"
#include "window/windows/system_dialogs.h"

#include <gtest/gtest.h>
#include <windows.h>
#include <commctrl.h>
#include <oleacc.h>
#include <shlobj.h>

#include <functional>
#include <map>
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

const std::wstring kCaption = L"Zaltor出品";

// Answers the view's questions in the user's stead and keeps what they asked.
class ScriptedDialogs : public SystemDialogs {
public:
    struct Box {
        std::wstring text;
        UINT flags;
        bool operator==(const Box&) const = default;
    };
    std::vector<Box> boxes;  // messages and Yes/No questions, in their order
    int answer = IDYES;      // a Yes/No question's answer
    std::optional<std::wstring> passwordAgain;
    int passwordDialogs = 0;
    std::vector<std::wstring> choiceQuestions, choiceDefaults;
    std::optional<std::wstring> choose;  // the button's caption; nothing: Esc
    std::optional<std::wstring> chosenFolder;
    std::wstring folderStart, folderTitle;

    std::function<void()> duringBox;  // what else happens while a box is up

    int ShowMessageBox(HWND, const std::wstring& text, const std::wstring& caption, UINT flags) override {
        EXPECT_EQ(caption, kCaption);
        boxes.push_back({text, flags});
        if (duringBox) duringBox();
        return (flags & MB_TYPEMASK) == MB_YESNO ? answer : IDOK;
    }
    bool ShowFileDialog(OPENFILENAMEW&, FileDialogKind) override {
        ADD_FAILURE() << "a batch has no file dialog";
        return false;
    }
    std::optional<std::wstring> AskPasswordAgain(HWND) override {
        ++passwordDialogs;
        return passwordAgain;
    }
    std::optional<std::size_t> AskChoice(HWND, const std::wstring& question, const std::wstring& caption,
                                         const std::vector<std::wstring>& choices, std::size_t defaultChoice) override {
        EXPECT_EQ(caption, kCaption);
        choiceQuestions.push_back(question);
        choiceDefaults.push_back(choices.at(defaultChoice));
        for (std::size_t at = 0; choose && at < choices.size(); ++at)
            if (choices[at] == *choose) return at;
        return std::nullopt;
    }
    std::optional<std::wstring> ChooseFolder(HWND, const std::wstring& title, const std::wstring& start) override {
        folderTitle = title;
        folderStart = start;
        return chosenFolder;
    }
};

// A folder of its own in the temporary folder, removed with what it holds.
class Folder {
public:
    Folder() {
        wchar_t temp[MAX_PATH + 1];
        std::random_device random;
        path_.assign(temp, GetTempPathW(MAX_PATH + 1, temp));
        path_ += L"jiajiemi-batch-" + std::to_wstring(random()) + L"-文件夹";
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
    const std::wstring& path() const { return path_; }
    std::wstring operator/(const std::wstring& name) const { return path_ + L"\\" + name; }

    // Every file and folder under it, by its path relative to it, hidden ones too.
    std::vector<std::wstring> Tree(const std::wstring& under = {}) const {
        std::vector<std::wstring> names;
        WIN32_FIND_DATAW entry;
        const std::wstring base = under.empty() ? path_ : path_ + L"\\" + under;
        const HANDLE listing = FindFirstFileW((base + L"\\*").c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE) return names;
        do {
            const std::wstring name = entry.cFileName;
            if (name == L"." || name == L"..") continue;
            const std::wstring relative = under.empty() ? name : under + L"\\" + name;
            names.push_back(relative);
            if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                for (const std::wstring& inner : Tree(relative)) names.push_back(inner);
        } while (FindNextFileW(listing, &entry));
        FindClose(listing);
        std::sort(names.begin(), names.end());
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

void Write(const std::wstring& path, const std::string& bytes) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD written = 0;
    ASSERT_TRUE(WriteFile(file, bytes.data(), DWORD(bytes.size()), &written, nullptr));
    CloseHandle(file);
}

// A file of size bytes that costs no disk where the file system has holes.
void WriteLarge(const std::wstring& path, LONGLONG size) {
    const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD returned = 0;
    DeviceIoControl(file, FSCTL_SET_SPARSE, nullptr, 0, nullptr, 0, &returned, nullptr);
    LARGE_INTEGER end;
    end.QuadPart = size;
    ASSERT_TRUE(SetFilePointerEx(file, end, nullptr, FILE_BEGIN) && SetEndOfFile(file));
    CloseHandle(file);
}

// The CP936 bytes of "密码pw", the password the tests type.
constexpr std::string_view kPasswordBytes = "\xc3\xdc\xc2\xeb" "pw";
const std::wstring kPassword = L"密码pw";

void WriteProtected(const std::wstring& path, std::string_view password, const std::string& content) {
    ASSERT_EQ(WriteProtectedFile(Utf8FromWide(path), password, ByteString(content.begin(), content.end())),
              WriteOutcome::Written);
}

std::optional<std::string> Decrypted(const std::wstring& path, std::string_view password) {
    const RecordReading reading = ReadProtectedFile(Utf8FromWide(path), password);
    if (reading.check != RecordCheck::Passed) return std::nullopt;
    return std::string(reading.content.begin(), reading.content.end());
}

// Whether the file holds bytes; a difference is told by the sizes, not the whole contents.
::testing::AssertionResult Holds(const std::wstring& path, const std::string& bytes) {
    const std::string now = Bytes(path);
    if (now == bytes) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Utf8FromWide(path) << " holds " << now.size() << " other bytes than the "
                                         << bytes.size() << " expected";
}

// Whether the protected file opens with password to content.
::testing::AssertionResult DecryptsTo(const std::wstring& path, std::string_view password, const std::string& content) {
    const std::optional<std::string> got = Decrypted(path, password);
    if (got == content) return ::testing::AssertionSuccess();
    return ::testing::AssertionFailure() << Utf8FromWide(path)
                                         << (got ? " decrypts to other content" : " does not decrypt");
}

class BatchWindowTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() { CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); }

    void Open(const std::vector<std::wstring>& names) {
        std::vector<std::string> given;
        for (const std::wstring& name : names) given.push_back(Utf8FromWide(name));
        view_ = std::make_unique<BatchDialog>(GetModuleHandleW(nullptr), dialogs_, given);
        ShowWindow(Window(), SW_SHOW);
        SetActiveWindow(Window());
    }
    HWND Window() const { return view_->window(); }
    HWND Control(int id) const { return GetDlgItem(Window(), id); }
    void Type(int id, const std::wstring& text) { ASSERT_TRUE(SetDlgItemTextW(Window(), id, text.c_str())); }
    static std::wstring TextOf(HWND control) {
        wchar_t text[2048];
        return std::wstring(text, std::size_t(GetWindowTextW(control, text, 2048)));
    }
    // Clicks a command and lets the view's loop run until the run it began has ended.
    void Run(int button) {
        SendMessageW(Control(button), BM_CLICK, 0, 0);
        Pump();
    }
    void Pump() {
        MSG message;
        while (Window() && view_->Working() && GetMessageW(&message, nullptr, 0, 0) > 0) {
            if (view_->TakeMessage(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
    }

    // The list as it shows, cell by cell.
    std::vector<std::vector<std::wstring>> Rows() const {
        const HWND list = Control(IDC_BATCH_LIST);
        std::vector<std::vector<std::wstring>> rows;
        for (int row = 0; row < int(SendMessageW(list, LVM_GETITEMCOUNT, 0, 0)); ++row) {
            std::vector<std::wstring> cells;
            for (int column = 0; column < BatchDialog::ColumnCount; ++column) {
                wchar_t text[2048];
                LVITEMW item{};
                item.iSubItem = column;
                item.pszText = text;
                item.cchTextMax = 2048;
                const auto length = SendMessageW(list, LVM_GETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
                cells.emplace_back(text, std::size_t(length));
            }
            rows.push_back(cells);
        }
        return rows;
    }
    // Each row's result and line, by its name.
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> Results() const {
        std::map<std::wstring, std::pair<std::wstring, std::wstring>> results;
        for (const auto& row : Rows())
            results[row[BatchDialog::NameColumn]] = {row[BatchDialog::ResultColumn], row[BatchDialog::LineColumn]};
        return results;
    }
    std::wstring Kind(const std::wstring& name) const {
        for (const auto& row : Rows())
            if (row[BatchDialog::NameColumn] == name) return row[BatchDialog::KindColumn];
        return L"(no row)";
    }

    ScriptedDialogs dialogs_;
    Folder root_;
    std::unique_ptr<BatchDialog> view_;
};

using Box = ScriptedDialogs::Box;

TEST_F(BatchWindowTest, ControlsKeysAndNamesAsInTheQtView) {
    const std::wstring folder = root_ / L"文件夹";
    CreateDirectoryW(folder.c_str(), nullptr);
    Write(folder + L"\\a.txt", "alpha");
    Open({folder});
    EXPECT_EQ(TextOf(Window()), L"批量加解密");
    struct Expected {
        int id;
        const wchar_t* kind;
        const wchar_t* text;
        int label;  // the label just before it, which names it and holds its access key; 0: none
    };
    const Expected controls[] = {
        {IDC_BATCH_LIST_LABEL, L"Static", L"文件(&L)：", 0},
        {IDC_BATCH_FOLDER, L"Static", folder.c_str(), 0},
        {IDC_BATCH_LIST, L"SysListView32", L"", IDC_BATCH_LIST_LABEL},
        {IDC_BATCH_PASSWORD, L"Edit", L"", IDC_BATCH_PASSWORD_LABEL},
        {IDC_BATCH_PASSWORD_LABEL, L"Static", L"密码(&P)：", 0},
        {IDC_BATCH_OUT, L"Edit", L"", IDC_BATCH_OUT_LABEL},
        {IDC_BATCH_OUT_LABEL, L"Static", L"保存到(&S)：", 0},
        {IDC_BATCH_BROWSE, L"Button", L"...", 0},
        {IDC_BATCH_PROGRESS, L"msctls_progress32", L"", 0},
        {IDC_BATCH_ENCRYPT, L"Button", L"加密(&E)", 0},
        {IDC_BATCH_DECRYPT, L"Button", L"解密(&D)", 0},
    };
    for (const Expected& control : controls) {
        SCOPED_TRACE(control.id);
        const HWND found = Control(control.id);
        ASSERT_TRUE(found);
        wchar_t kind[64];
        GetClassNameW(found, kind, 64);
        EXPECT_STREQ(kind, control.kind);
        EXPECT_EQ(TextOf(found), control.text);
        EXPECT_TRUE(IsWindowVisible(found) && IsWindowEnabled(found));
        if (control.label) {
            EXPECT_EQ(GetWindow(found, GW_HWNDPREV), Control(control.label));
        }
        // No button is the default one: Enter runs no command.
        if (std::wstring(control.kind) == L"Button") {
            EXPECT_EQ(GetWindowLongPtrW(found, GWL_STYLE) & BS_TYPEMASK, BS_PUSHBUTTON);
        }
    }
    EXPECT_FALSE(IsWindowVisible(Control(IDC_BATCH_CANCEL)));  // only while a run works
    EXPECT_EQ(TextOf(Control(IDC_BATCH_CANCEL)), L"取消");
    EXPECT_EQ(SendMessageW(Control(IDC_BATCH_PASSWORD), EM_GETPASSWORDCHAR, 0, 0), L'*');
    EXPECT_EQ(GetFocus(), Control(IDC_BATCH_PASSWORD));

    // The columns, and the file listed without a result.
    std::vector<std::wstring> titles;
    for (int column = 0; column < BatchDialog::ColumnCount; ++column) {
        wchar_t title[64];
        LVCOLUMNW entry{};
        entry.mask = LVCF_TEXT;
        entry.pszText = title;
        entry.cchTextMax = 64;
        ASSERT_TRUE(
            SendMessageW(Control(IDC_BATCH_LIST), LVM_GETCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&entry)));
        titles.emplace_back(title);
    }
    EXPECT_EQ(titles, (std::vector<std::wstring>{L"文件", L"大小", L"类型", L"结果", L"说明"}));
    EXPECT_EQ(Rows(), (std::vector<std::vector<std::wstring>>{{L"a.txt", L"5 字节", L"普通文件", L"", L""}}));

    // Tab walks the Qt view's order round; Shift+Tab back.
    const int forward[] = {IDC_BATCH_OUT, IDC_BATCH_BROWSE, IDC_BATCH_ENCRYPT, IDC_BATCH_DECRYPT, IDC_BATCH_LIST,
                           IDC_BATCH_PASSWORD};
    HWND at = Control(IDC_BATCH_PASSWORD);
    for (const int expected : forward) EXPECT_EQ(GetDlgCtrlID(at = GetNextDlgTabItem(Window(), at, FALSE)), expected);
    EXPECT_EQ(GetDlgCtrlID(GetNextDlgTabItem(Window(), Control(IDC_BATCH_PASSWORD), TRUE)), IDC_BATCH_LIST);

    // Readers name the browse button and the bar by what they are, and read the bar's value.
    for (const auto& [id, name] : {std::pair{IDC_BATCH_BROWSE, L"浏览"}, std::pair{IDC_BATCH_PROGRESS, L"进度"}}) {
        IAccessible* object = nullptr;
        ASSERT_EQ(AccessibleObjectFromWindow(Control(id), DWORD(OBJID_CLIENT), IID_IAccessible,
                                             reinterpret_cast<void**>(&object)),
                  S_OK);
        VARIANT self{};
        self.vt = VT_I4;
        self.lVal = CHILDID_SELF;
        BSTR said = nullptr;
        const HRESULT got = object->get_accName(self, &said);
        const std::wstring text = SUCCEEDED(got) && said ? std::wstring(said) : L"";
        SysFreeString(said);
        if (id == IDC_BATCH_PROGRESS) {
            // The bar's value is read as its percentage.
            BSTR value = nullptr;
            const HRESULT read = object->get_accValue(self, &value);
            SysFreeString(value);
            if (read != S_OK && UnderWine())
                std::printf("skipped: wine reads no value of a progress bar\n");
            else
                EXPECT_EQ(read, S_OK);
        }
        object->Release();
        if (text != name && UnderWine()) {
            std::printf("skipped: wine reads no annotated name (\"%s\")\n", Utf8FromWide(text).c_str());
            continue;
        }
        EXPECT_EQ(text, name);
    }

    // A label's access key reaches its box; Alt+E runs encrypt (here its first question, the
    // empty password's, answered No).
    for (const auto& [key, id] : {std::pair{L'l', IDC_BATCH_LIST}, std::pair{L'p', IDC_BATCH_PASSWORD},
                                  std::pair{L's', IDC_BATCH_OUT}}) {
        MSG access{GetFocus(), WM_SYSCHAR, WPARAM(key), LPARAM(1) << 29, 0, {}};
        EXPECT_TRUE(view_->TakeMessage(access));
        EXPECT_EQ(GetFocus(), Control(id)) << char(key);
    }
    dialogs_.answer = IDNO;
    MSG encrypt{GetFocus(), WM_SYSCHAR, WPARAM(L'e'), LPARAM(1) << 29, 0, {}};
    EXPECT_TRUE(view_->TakeMessage(encrypt));
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"密码为空，文件内容将不会被加密。仍要继续吗？",
                                                MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2}}));
    EXPECT_FALSE(view_->Working());
    dialogs_.boxes.clear();

    // Enter runs nothing wherever the focus is; Esc with nothing at work closes the view.
    for (const int focus : {IDC_BATCH_PASSWORD, IDC_BATCH_ENCRYPT, IDC_BATCH_DECRYPT}) {
        SendMessageW(Window(), WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(Control(focus)), TRUE);
        MSG enter{Control(focus), WM_KEYDOWN, VK_RETURN, 0, 0, {}};
        EXPECT_TRUE(view_->TakeMessage(enter));
    }
    SendMessageW(Window(), WM_COMMAND, IDOK, 0);
    EXPECT_TRUE(dialogs_.boxes.empty());
    EXPECT_EQ(dialogs_.passwordDialogs, 0);
    MSG escape{Control(IDC_BATCH_PASSWORD), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
    EXPECT_TRUE(view_->TakeMessage(escape));
    EXPECT_EQ(Window(), nullptr);
}

// A folder of plain files, protected files and a subfolder, encrypted and decrypted in place
// with a Chinese password: the rows say what the commands said, the files end as they
// began, and a file protected with another password fails with the command's text.
TEST_F(BatchWindowTest, InPlaceEncryptThenDecryptAMixedFolder) {
    const std::wstring folder = root_ / L"混合";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\子文件夹").c_str(), nullptr);
    const std::map<std::wstring, std::string> plain{
        {L"a.txt", "alpha"},
        {L"报告.txt", std::string(300000, 'r')},
        {L"子文件夹\\b.txt", "第二个文件"},
    };
    for (const auto& [name, bytes] : plain) Write(folder + L"\\" + name, bytes);
    WriteProtected(folder + L"\\已加密.e", kPasswordBytes, "protected content");
    WriteProtected(folder + L"\\其他.e", "other", "another password");
    const std::string otherBefore = Bytes(folder + L"\\其他.e");

    Open({folder});
    EXPECT_EQ(view_->CommonFolder(), Utf8FromWide(folder));
    Type(IDC_BATCH_PASSWORD, kPassword);
    dialogs_.passwordAgain = kPassword;
    Run(IDC_BATCH_ENCRYPT);
    const UINT question = MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2;
    const std::wstring encrypted = L"完成：成功 3，跳过 2，失败 0";
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"将用加密后的文件替换原文件，确定吗？", question},
                                                {encrypted, MB_OK | MB_ICONINFORMATION}}));
    EXPECT_EQ(dialogs_.passwordDialogs, 1);
    EXPECT_EQ(TextOf(Control(IDC_BATCH_SUMMARY)), encrypted);
    EXPECT_TRUE(IsWindowVisible(Control(IDC_BATCH_SUMMARY)));
    std::map<std::wstring, std::pair<std::wstring, std::wstring>> results = Results();
    for (const auto& [name, bytes] : plain) {
        SCOPED_TRACE(Utf8FromWide(name));
        EXPECT_EQ(results[name].first, L"成功");
        EXPECT_EQ(Kind(name), L"加密文件");  // the row shows what the file is now
        EXPECT_TRUE(DecryptsTo(folder + L"\\" + name, kPasswordBytes, bytes));
    }
    EXPECT_EQ(results[L"已加密.e"].first, L"跳过");
    EXPECT_EQ(results[L"其他.e"].first, L"跳过");
    EXPECT_NE(results[L"其他.e"].second.find(L"其他.e"), std::wstring::npos);

    dialogs_.boxes.clear();
    Run(IDC_BATCH_DECRYPT);
    const std::wstring decrypted = L"完成：成功 4，跳过 0，失败 1";
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"将用解密后的文件替换原文件，确定吗？", question},
                                                {decrypted, MB_OK | MB_ICONERROR}}));
    EXPECT_EQ(dialogs_.passwordDialogs, 1);  // decrypt asks no second time
    results = Results();
    for (const auto& [name, bytes] : plain) {
        SCOPED_TRACE(Utf8FromWide(name));
        EXPECT_EQ(results[name].first, L"成功");
        EXPECT_EQ(Kind(name), L"普通文件");
        EXPECT_TRUE(Holds(folder + L"\\" + name, bytes));
    }
    EXPECT_EQ(results[L"已加密.e"].first, L"成功");
    EXPECT_EQ(Bytes(folder + L"\\已加密.e"), "protected content");
    EXPECT_EQ(results[L"其他.e"], (std::pair<std::wstring, std::wstring>{L"失败", L"其他.e：不正确的密码！"}));
    EXPECT_EQ(Bytes(folder + L"\\其他.e"), otherBefore);
    // Nothing beside the files: no temporary stayed.
    EXPECT_EQ(root_.Tree(), (std::vector<std::wstring>{L"混合", L"混合\\a.txt", L"混合\\其他.e", L"混合\\子文件夹",
                                                       L"混合\\子文件夹\\b.txt", L"混合\\已加密.e", L"混合\\报告.txt"}));
}

// To 保存到, chosen with its browse button: the files land at their places under it, the
// sources stay as they were; a second run asks once about the files already there (取消
// the default) and 跳过 keeps them; the folder decrypted elsewhere gives the originals back.
// Names handed over to the open view (a selection's late starts) join the list as a drop;
// not while the questions before a run are open: that run takes the list it asked about.
TEST_F(BatchWindowTest, HandedOverNamesJoinUnlessARunIsBeingAskedFor) {
    const std::wstring folder = root_ / L"交接";
    CreateDirectoryW(folder.c_str(), nullptr);
    for (const wchar_t* name : {L"一.txt", L"二.txt", L"三.txt"}) Write(folder + L"\\" + name, "plain");
    Open({folder + L"\\一.txt"});
    EXPECT_TRUE(view_->AddNames({Utf8FromWide(folder + L"\\二.txt")}));
    EXPECT_EQ(Results().size(), 2u);

    std::optional<bool> joinedDuringQuestion;
    dialogs_.duringBox = [&] {
        if (!joinedDuringQuestion) joinedDuringQuestion = view_->AddNames({Utf8FromWide(folder + L"\\三.txt")});
    };
    Type(IDC_BATCH_PASSWORD, kPassword);
    dialogs_.passwordAgain = kPassword;
    Run(IDC_BATCH_ENCRYPT);
    EXPECT_EQ(joinedDuringQuestion, false);
    EXPECT_EQ(Results().size(), 2u);
    EXPECT_TRUE(DecryptsTo(folder + L"\\二.txt", kPasswordBytes, "plain"));
    EXPECT_EQ(Bytes(folder + L"\\三.txt"), "plain");
}

TEST_F(BatchWindowTest, EncryptToAFolderAndBack) {
    const std::wstring folder = root_ / L"源";
    CreateDirectoryW(folder.c_str(), nullptr);
    CreateDirectoryW((folder + L"\\子").c_str(), nullptr);
    const std::map<std::wstring, std::string> plain{{L"一.txt", "one"}, {L"子\\二.bin", std::string(70000, '\2')}};
    for (const auto& [name, bytes] : plain) Write(folder + L"\\" + name, bytes);
    const std::wstring out = root_ / L"加密后";
    const std::wstring back = root_ / L"解密后";

    Open({folder});
    dialogs_.chosenFolder = out;
    SendMessageW(Control(IDC_BATCH_BROWSE), BM_CLICK, 0, 0);
    EXPECT_EQ(dialogs_.folderTitle, L"请选择保存到的文件夹：");
    EXPECT_EQ(dialogs_.folderStart, folder);  // where the files are
    EXPECT_EQ(TextOf(Control(IDC_BATCH_OUT)), out);
    Type(IDC_BATCH_PASSWORD, kPassword);
    dialogs_.passwordAgain = kPassword;
    Run(IDC_BATCH_ENCRYPT);
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"完成：成功 2，跳过 0，失败 0", MB_OK | MB_ICONINFORMATION}}));
    for (const auto& [name, bytes] : plain) {
        SCOPED_TRACE(Utf8FromWide(name));
        EXPECT_EQ(Results()[name].first, L"成功");
        EXPECT_EQ(Kind(name), L"普通文件");  // written elsewhere, the file listed is what it was
        EXPECT_TRUE(Holds(folder + L"\\" + name, bytes));
        EXPECT_TRUE(DecryptsTo(out + L"\\" + name, kPasswordBytes, bytes));
    }

    // Again: the question, 取消 its default; 跳过 leaves what is there.
    const std::string firstOut = Bytes(out + L"\\一.txt");
    dialogs_.boxes.clear();
    dialogs_.choose = L"跳过(&S)";
    Run(IDC_BATCH_ENCRYPT);
    ASSERT_EQ(dialogs_.choiceQuestions.size(), 1u);
    EXPECT_EQ(dialogs_.choiceQuestions[0], L"保存到的文件夹中已有 2 个同名文件。替换这些文件，还是跳过它们？");
    EXPECT_EQ(dialogs_.choiceDefaults[0], L"取消");
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"完成：成功 0，跳过 2，失败 0", MB_OK | MB_ICONINFORMATION}}));
    EXPECT_EQ(Results()[L"一.txt"], (std::pair<std::wstring, std::wstring>{L"跳过", L"跳过“一.txt”：保存到的文件夹中已有同名文件"}));
    EXPECT_EQ(Bytes(out + L"\\一.txt"), firstOut);

    // The protected copies, decrypted to another folder typed into 保存到.
    view_.reset();
    dialogs_.boxes.clear();
    Open({out});
    Type(IDC_BATCH_PASSWORD, kPassword);
    Type(IDC_BATCH_OUT, back);
    Run(IDC_BATCH_DECRYPT);
    EXPECT_EQ(dialogs_.boxes, (std::vector<Box>{{L"完成：成功 2，跳过 0，失败 0", MB_OK | MB_ICONINFORMATION}}));
    for (const auto& [name, bytes] : plain) EXPECT_TRUE(Holds(back + L"\\" + name, bytes)) << Utf8FromWide(name);
    EXPECT_EQ(root_.Tree(), (std::vector<std::wstring>{L"加密后", L"加密后\\一.txt", L"加密后\\子", L"加密后\\子\\二.bin",
                                                       L"源", L"源\\一.txt", L"源\\子", L"源\\子\\二.bin", L"解密后",
                                                       L"解密后\\一.txt", L"解密后\\子", L"解密后\\子\\二.bin"}));
}

// Stopped while it works, by Esc, by 取消 or by closing the view: the files under way lose
// their temporaries and stay as they were, a file reported done is whole; closing waits for
// the stop and shows nothing.
TEST_F(BatchWindowTest, CancelLeavesNothingBehind) {
    for (const std::wstring how : {L"Esc", L"取消", L"close"}) {
        SCOPED_TRACE(Utf8FromWide(how));
        const std::wstring folder = root_ / (L"多-" + how);
        CreateDirectoryW(folder.c_str(), nullptr);
        std::map<std::wstring, std::string> small;
        for (int i = 0; i < 4; ++i) {
            small[std::to_wstring(i) + L".txt"] = std::string(1000 + i, char('a' + i));
            Write(folder + L"\\" + std::to_wstring(i) + L".txt", small[std::to_wstring(i) + L".txt"]);
        }
        // Large enough that a run over them is still at work when the key arrives.
        const std::vector<std::wstring> big{L"big1.bin", L"big2.bin"};
        for (const std::wstring& name : big) WriteLarge(folder + L"\\" + name, LONGLONG(256) << 20);
        const std::vector<std::wstring> before = root_.Tree();

        dialogs_.boxes.clear();
        Open({folder});
        Type(IDC_BATCH_PASSWORD, L"pw");
        dialogs_.passwordAgain = L"pw";
        SendMessageW(Control(IDC_BATCH_ENCRYPT), BM_CLICK, 0, 0);
        ASSERT_TRUE(view_->Working());
        EXPECT_TRUE(IsWindowVisible(Control(IDC_BATCH_CANCEL)));
        EXPECT_EQ(GetFocus(), Control(IDC_BATCH_CANCEL));
        EXPECT_FALSE(IsWindowEnabled(Control(IDC_BATCH_ENCRYPT)));
        EXPECT_FALSE(IsWindowEnabled(Control(IDC_BATCH_PASSWORD)));
        if (how == L"Esc") {
            MSG escape{GetFocus(), WM_KEYDOWN, VK_ESCAPE, 0, 0, {}};
            EXPECT_TRUE(view_->TakeMessage(escape));
        } else if (how == L"取消") {
            SendMessageW(Control(IDC_BATCH_CANCEL), BM_CLICK, 0, 0);
        } else {
            SendMessageW(Window(), WM_CLOSE, 0, 0);
            EXPECT_TRUE(Window());  // not before the run stopped
        }
        Pump();

        std::map<std::wstring, std::wstring> results;
        if (how == L"close") {
            EXPECT_EQ(Window(), nullptr);
            EXPECT_EQ(dialogs_.boxes.size(), 1u);  // the in-place question alone
        } else {
            ASSERT_EQ(dialogs_.boxes.size(), 2u);  // the in-place question, then the end
            const Box& end = dialogs_.boxes.back();
            EXPECT_TRUE(end.text.starts_with(L"已取消：成功 ")) << Utf8FromWide(end.text);
            EXPECT_NE(end.text.find(L"，未处理 "), std::wstring::npos) << Utf8FromWide(end.text);
            EXPECT_EQ(end.flags, UINT(MB_OK | MB_ICONWARNING));
            EXPECT_EQ(TextOf(Control(IDC_BATCH_SUMMARY)), end.text);
            EXPECT_FALSE(IsWindowVisible(Control(IDC_BATCH_CANCEL)));
            EXPECT_TRUE(IsWindowEnabled(Control(IDC_BATCH_ENCRYPT)));
            EXPECT_LT(SendMessageW(Control(IDC_BATCH_PROGRESS), PBM_GETPOS, 0, 0), 1000);
            for (const auto& [name, result] : Results()) results[name] = result.first;
            bool someCancelled = false;
            for (const auto& [name, result] : results) someCancelled |= result == L"已取消";
            EXPECT_TRUE(someCancelled);
        }
        EXPECT_EQ(root_.Tree(), before);  // no temporary
        for (const auto& [name, bytes] : small) {
            const std::string now = Bytes(folder + L"\\" + name);
            if (now == bytes) {
                EXPECT_NE(results[name], L"成功");
            } else {
                EXPECT_TRUE(DecryptsTo(folder + L"\\" + name, "pw", bytes));
            }
        }
        for (const std::wstring& name : big) {
            const std::wstring path = folder + L"\\" + name;
            if (ClassifyFile(Utf8FromWide(path), false) == EntryKind::Plain) {
                WIN32_FILE_ATTRIBUTE_DATA data{};
                GetFileAttributesExW(path.c_str(), GetFileExInfoStandard, &data);
                EXPECT_EQ((ULONGLONG(data.nFileSizeHigh) << 32) | data.nFileSizeLow, ULONGLONG(256) << 20);
                EXPECT_NE(results[name], L"成功");
            } else {
                EXPECT_EQ(ClassifyFile(Utf8FromWide(path), false), EntryKind::Protected);
            }
        }
        view_.reset();
    }
}

// Names that cannot make a batch are refused before anything is touched, in the window's
// words: a password no file can hold, and two passwords that differ.
TEST_F(BatchWindowTest, RefusedBeforeAnythingIsTouched) {
    const std::wstring file = root_ / L"a.txt";
    Write(file, "alpha");
    Write(root_ / L"b.txt", "beta");
    struct Case {
        const char* name;
        std::wstring password, again;
        std::wstring message;
    };
    const Case cases[] = {
        {"password CP936 cannot hold", L"pw\U0001F600", L"", L"密码中含有无法使用的字符！"},
        {"passwords differ", L"pw", L"other", L"两次输入的密码不一致！"},
    };
    Open({file, root_ / L"b.txt"});
    EXPECT_EQ(view_->CommonFolder(), Utf8FromWide(root_.path()));
    const std::vector<std::wstring> before = root_.Tree();
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        dialogs_.boxes.clear();
        Type(IDC_BATCH_PASSWORD, c.password);
        dialogs_.passwordAgain = c.again;
        SendMessageW(Control(IDC_BATCH_ENCRYPT), BM_CLICK, 0, 0);
        EXPECT_FALSE(view_->Working());
        ASSERT_EQ(dialogs_.boxes.size(), 1u);
        EXPECT_EQ(dialogs_.boxes[0], (Box{c.message, MB_OK | MB_ICONERROR}));
        EXPECT_EQ(TextOf(Control(IDC_BATCH_SUMMARY)), L"");
        EXPECT_EQ(Bytes(file), "alpha");
        EXPECT_EQ(root_.Tree(), before);
    }
}

// A drop of several files, or of a folder, on the one-file window asks for the batch view
// with them, as the Qt window does; one file still fills the file-name box.
TEST_F(BatchWindowTest, DropOnTheWindowOpensTheBatchView) {
    const std::wstring file = root_ / L"拖入.txt";
    Write(file, "x");
    const std::wstring other = root_ / L"other.txt";
    Write(other, "y");
    MainDialog window(GetModuleHandleW(nullptr), dialogs_);
    std::vector<std::vector<std::string>> asked;
    window.OnBatchRequested([&](std::vector<std::string> names) { asked.push_back(std::move(names)); });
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
        SendMessageW(window.window(), WM_DROPFILES, reinterpret_cast<WPARAM>(memory), 0);
    };
    drop({root_.path()});
    drop({file, other});
    drop({file});
    EXPECT_EQ(asked, (std::vector<std::vector<std::string>>{{Utf8FromWide(root_.path())},
                                                            {Utf8FromWide(file), Utf8FromWide(other)}}));
    EXPECT_EQ(TextOf(GetDlgItem(window.window(), IDC_FILE_NAME)), file);

    // The view opened so lists them, relative to their folder.
    Open({file, other});
    std::vector<std::wstring> names;
    for (const auto& row : Rows()) names.push_back(row[BatchDialog::NameColumn]);
    EXPECT_EQ(names, (std::vector<std::wstring>{L"拖入.txt", L"other.txt"}));
    EXPECT_EQ(TextOf(Control(IDC_BATCH_FOLDER)), root_.path());
}

// The real question with buttons of its own over the view, answered from another thread as a
// user would: the button clicked comes back by its place, Esc gives nothing.
TEST_F(BatchWindowTest, ChoiceQuestionGivesTheButtonChosen) {
    Open({root_.path()});
    NativeDialogs native(GetModuleHandleW(nullptr));
    const DWORD viewThread = GetCurrentThreadId();
    const std::vector<std::wstring> choices{L"替换(&R)", L"跳过(&S)", L"取消"};
    for (const bool escape : {false, true}) {
        SCOPED_TRACE(escape ? "closed" : "跳过");
        std::wstring caption, skipText;
        std::thread user([&] {
            struct Search {
                HWND owner, found;
            } search{Window(), nullptr};
            while (!search.found || !IsWindowVisible(search.found)) {
                Sleep(10);
                EnumThreadWindows(
                    viewThread,
                    [](HWND candidate, LPARAM lParam) {
                        auto* s = reinterpret_cast<Search*>(lParam);
                        if (GetWindow(candidate, GW_OWNER) != s->owner) return TRUE;
                        s->found = candidate;
                        return FALSE;
                    },
                    reinterpret_cast<LPARAM>(&search));
            }
            caption = TextOf(search.found);
            // The buttons may lie in a pane of the box rather than directly in it.
            struct Button {
                int id;
                HWND found;
            } button{1001, nullptr};
            EnumChildWindows(
                search.found,
                [](HWND child, LPARAM lParam) {
                    auto* b = reinterpret_cast<Button*>(lParam);
                    if (GetDlgCtrlID(child) != b->id) return TRUE;
                    b->found = child;
                    return FALSE;
                },
                reinterpret_cast<LPARAM>(&button));
            if (button.found) skipText = TextOf(button.found);
            if (escape)
                PostMessageW(search.found, WM_CLOSE, 0, 0);
            else if (button.found)
                PostMessageW(button.found, BM_CLICK, 0, 0);
        });
        const std::optional<std::size_t> chosen =
            native.AskChoice(Window(), L"保存到的文件夹中已有 2 个同名文件。替换这些文件，还是跳过它们？", kCaption, choices, 2);
        user.join();
        EXPECT_EQ(caption, kCaption);
        EXPECT_EQ(skipText, L"跳过(&S)");
        EXPECT_EQ(chosen, escape ? std::nullopt : std::optional<std::size_t>(1));
    }
}

// The checks before a run work off the view's thread while the view stays awake: its
// controls wait, 取消 shows and the bar is busy; Esc stops them, and the view is itself again.
TEST_F(BatchWindowTest, EscStopsTheChecks) {
    Open({root_.path()});
    const DWORD viewThread = GetCurrentThreadId();
    DWORD workThread = viewThread;
    bool waiting = false, cancelShown = false, busy = false;
    std::wstring told;
    WorkProgress progress;
    const auto work = [&] {
        workThread = GetCurrentThreadId();
        waiting = !IsWindowEnabled(Control(IDC_BATCH_ENCRYPT)) && !IsWindowEnabled(Control(IDC_BATCH_PASSWORD));
        cancelShown = IsWindowVisible(Control(IDC_BATCH_CANCEL)) && IsWindowEnabled(Control(IDC_BATCH_CANCEL));
        busy = GetWindowLongPtrW(Control(IDC_BATCH_PROGRESS), GWL_STYLE) & PBS_MARQUEE;
        told = TextOf(Control(IDC_BATCH_CURRENT));
        // Esc as the view's loop meets it, wherever the focus is.
        PostMessageW(Control(IDC_BATCH_CANCEL), WM_KEYDOWN, VK_ESCAPE, 0);
        while (!progress.CancelAsked()) Sleep(10);
        progress.ThrowIfCancelled();
    };
    EXPECT_THROW(view_->RunInBackground(work, progress), WorkCancelled);
    EXPECT_NE(workThread, viewThread);
    EXPECT_TRUE(waiting);
    EXPECT_TRUE(cancelShown);
    EXPECT_TRUE(busy);
    EXPECT_EQ(told, L"正在检查文件…");
    EXPECT_FALSE(view_->Working());
    EXPECT_TRUE(IsWindow(Window()));  // Esc stopped the checks; it did not close the view
    EXPECT_TRUE(IsWindowEnabled(Control(IDC_BATCH_ENCRYPT)) && IsWindowEnabled(Control(IDC_BATCH_PASSWORD)));
    EXPECT_FALSE(IsWindowVisible(Control(IDC_BATCH_CANCEL)));
    EXPECT_FALSE(GetWindowLongPtrW(Control(IDC_BATCH_PROGRESS), GWL_STYLE) & PBS_MARQUEE);
    EXPECT_TRUE(dialogs_.boxes.empty());
}

}  // namespace
}  // namespace jiajiemi
