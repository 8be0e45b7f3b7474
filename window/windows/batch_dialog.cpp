// SPDX-License-Identifier: MIT
// The batch dialog's controls, its keys and its questions, and the hand-over of the batch's
// reports from its worker threads to the dialog's rows (by a queue that a timer empties,
// and a message posted when the run ends). The batch code decides every file's outcome and
// text; the dialog shows them.
#include "window/windows/batch_dialog.h"

#include "commands/batch_questions.h"
#include "commands/file_kind.h"
#include "commands/messages.h"
#include "commands/size_text.h"
#include "protect/folders.h"
#include "protect/windows/wide_text.h"
#include "window/windows/resource_ids.h"
#include "window/windows/window_texts.h"

#include <commctrl.h>
#include <shellapi.h>

#include <algorithm>
#include <exception>
#include <initializer_list>
#include <string_view>
#include <system_error>

namespace jiajiemi {

namespace {

constexpr int kSteps = 1000;  // of the progress bar
constexpr UINT_PTR kTicker = 1;
// Posted by the worker when the run has ended, and by the checks' thread when they have.
constexpr UINT kRunEnded = WM_APP + 1;
constexpr UINT kChecksEnded = WM_APP + 2;

std::wstring Wide(std::string_view text) { return WideFromUtf8(text); }

// A password's text is zeroed once its UTF-8 copy is made.
std::string Utf8OfSecret(std::wstring& typed) {
    std::string text = Utf8FromWide(typed);
    SecureZeroMemory(typed.data(), typed.size() * sizeof(wchar_t));
    return text;
}

const wchar_t* ResultText(FileResult result) {
    switch (result) {
    case FileResult::Done: return L"成功";
    case FileResult::Skipped: return L"跳过";
    case FileResult::Failed: return L"失败";
    case FileResult::Cancelled: return L"已取消";
    }
    return L"";
}

constexpr std::wstring_view kProcessing = L"正在处理…";

// A path or a line as a row shows it: no control character can act, and a path found by
// the walk (joined with '/') is parted by '\' as every other path on Windows.
std::wstring Shown(std::string_view text) {
    std::wstring shown = Wide(ShownText(text));
    std::replace(shown.begin(), shown.end(), L'/', L'\\');
    return shown;
}

// The folder that holds path: "C:\" for a file at a drive's root, "" for a bare name.
std::string FolderOf(const std::string& path) {
    const std::size_t cut = path.find_last_of("\\/");
    if (cut == std::string::npos) return {};
    if (cut == 0 || (cut == 2 && path[1] == ':')) return path.substr(0, cut + 1);
    return path.substr(0, cut);
}

// The deepest folder that holds every one of the folders, as the first one spells it, so
// that the rows' paths begin with it.
std::string CommonFolderOf(const std::vector<std::string>& folders) {
    if (folders.empty()) return {};
    const auto parts = [](const std::string& path) {
        std::vector<std::pair<std::string, std::size_t>> found;  // each part and where it ends
        std::size_t at = 0;
        while (at < path.size()) {
            const std::size_t end = std::min(path.find_first_of("\\/", at), path.size());
            if (end > at) found.emplace_back(path.substr(at, end - at), end);
            at = end + 1;
        }
        return found;
    };
    const auto first = parts(folders.front());
    std::size_t same = first.size();
    for (const std::string& folder : folders) {
        const auto other = parts(folder);
        std::size_t k = 0;
        while (k < same && k < other.size() && first[k].first == other[k].first) ++k;
        same = k;
    }
    if (same == 0) return {};
    std::string common = folders.front().substr(0, first[same - 1].second);
    if (common.size() == 2 && common[1] == ':') common += '\\';  // a drive's root
    return common;
}

}  // namespace

BatchDialog::BatchDialog(HINSTANCE module, SystemDialogs& dialogs, std::vector<std::string> names)
    : module_(module), dialogs_(dialogs) {
    // A file given twice is still one file.
    for (std::string& name : names)
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(std::move(name));
    const INITCOMMONCONTROLSEX classes{sizeof(INITCOMMONCONTROLSEX),
                                       ICC_STANDARD_CLASSES | ICC_LISTVIEW_CLASSES | ICC_PROGRESS_CLASS};
    InitCommonControlsEx(&classes);
    if (!CreateDialogParamW(module_, MAKEINTRESOURCEW(IDD_BATCH), nullptr, Procedure, reinterpret_cast<LPARAM>(this)))
        throw std::system_error(int(GetLastError()), std::system_category(), "the batch view cannot be created");
}

BatchDialog::~BatchDialog() {
    if (worker_.joinable()) {
        progress_->Cancel();
        worker_.join();
    }
    closed_ = nullptr;
    if (window_) DestroyWindow(window_);
}

INT_PTR CALLBACK BatchDialog::Procedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_INITDIALOG) {
        SetWindowLongPtrW(window, DWLP_USER, lParam);
        reinterpret_cast<BatchDialog*>(lParam)->window_ = window;
    }
    auto* self = reinterpret_cast<BatchDialog*>(GetWindowLongPtrW(window, DWLP_USER));
    return self && self->window_ ? self->Handle(message, wParam, lParam) : FALSE;
}

INT_PTR BatchDialog::Handle(UINT message, WPARAM wParam, LPARAM lParam) {
    switch (message) {
    case WM_INITDIALOG:
        SetUpControls();
        List();
        SetFocus(Control(IDC_BATCH_PASSWORD));
        return FALSE;  // the focus is set
    case WM_COMMAND:
        if (HIWORD(wParam) != BN_CLICKED && LOWORD(wParam) != IDCANCEL && LOWORD(wParam) != IDOK) return FALSE;
        switch (LOWORD(wParam)) {
        case IDC_BATCH_ENCRYPT: Start(BatchMode::Encrypt); return TRUE;
        case IDC_BATCH_DECRYPT: Start(BatchMode::Decrypt); return TRUE;
        case IDC_BATCH_BROWSE: BrowseOutFolder(); return TRUE;
        case IDC_BATCH_CANCEL: Cancel(); return TRUE;
        // Esc stops a run at once; with nothing at work it closes the view.
        case IDCANCEL: Working() ? Cancel() : Close(); return TRUE;
        case IDOK: return TRUE;  // Enter where no button takes it: nothing
        default: return FALSE;
        }
    case WM_TIMER:
        if (wParam == kTicker) {
            ApplyNews();
            ShowProgress();
        }
        return TRUE;
    case kRunEnded:
        RunEnded();
        return TRUE;
    case kChecksEnded:
        checksEnded_ = true;
        return TRUE;
    case WM_CLOSE:
        Close();
        return TRUE;
    case WM_DROPFILES:
        TakeDrop(reinterpret_cast<HDROP>(wParam));
        return TRUE;
    case WM_DESTROY:
        KillTimer(window_, kTicker);
        window_ = nullptr;
        if (closed_) closed_();
        return TRUE;
    default:
        static_cast<void>(lParam);
        return FALSE;
    }
}

void BatchDialog::SetUpControls() {
    MaskPassword(Control(IDC_BATCH_PASSWORD));
    SendMessageW(Control(IDC_BATCH_OUT), EM_SETCUEBANNER, TRUE, reinterpret_cast<LPARAM>(L"留空则替换原文件"));
    // Readers name a box by the label before it; these say what the Qt window's names say,
    // and "..." alone says nothing.
    SetAccessibleName(Control(IDC_BATCH_LIST), L"文件");
    SetAccessibleName(Control(IDC_BATCH_PASSWORD), L"密码");
    SetAccessibleName(Control(IDC_BATCH_OUT), L"保存到");
    SetAccessibleName(Control(IDC_BATCH_BROWSE), L"浏览");
    SetAccessibleName(Control(IDC_BATCH_PROGRESS), L"进度");
    SendMessageW(Control(IDC_BATCH_PROGRESS), PBM_SETRANGE32, 0, kSteps);

    const HWND list = Control(IDC_BATCH_LIST);
    SendMessageW(list, LVM_SETEXTENDEDLISTVIEWSTYLE, 0, LVS_EX_FULLROWSELECT | LVS_EX_LABELTIP);
    // Each column as wide as its widest text (its title included) at the font in use: only
    // a name or a line is ever cut.
    const auto width = [list](std::initializer_list<std::wstring> texts) {
        int widest = 0;
        for (const std::wstring& text : texts)
            widest = std::max(
                widest, int(SendMessageW(list, LVM_GETSTRINGWIDTHW, 0, reinterpret_cast<LPARAM>(text.c_str()))));
        return widest + 16;
    };
    const auto kind = [](EntryKind k) { return Wide(KindName(k)); };
    struct ColumnText {
        const wchar_t* title;
        int width;
        int format;
    };
    const ColumnText columns[ColumnCount] = {
        {L"文件", width({L"文件", L"子文件夹\\文件名称文件名称"}), LVCFMT_LEFT},
        {L"大小", width({L"大小", Wide(SizeText(999)), Wide(SizeText(999'000)), Wide(SizeText(999'000'000))}),
         LVCFMT_RIGHT},
        {L"类型",
         width({L"类型", kind(EntryKind::Plain), kind(EntryKind::Protected), kind(EntryKind::NotRegular),
                kind(EntryKind::Temporary), kind(EntryKind::Unreadable), kind(EntryKind::Missing),
                kind(EntryKind::FolderUnreadable)}),
         LVCFMT_LEFT},
        {L"结果", width({L"结果", std::wstring(kProcessing), L"成功", L"跳过", L"失败", L"已取消"}), LVCFMT_LEFT},
        {L"说明", 400, LVCFMT_LEFT},
    };
    for (int column = 0; column < ColumnCount; ++column) {
        LVCOLUMNW entry{};
        entry.mask = LVCF_TEXT | LVCF_WIDTH | LVCF_FMT | LVCF_SUBITEM;
        entry.fmt = columns[column].format;
        entry.cx = columns[column].width;
        entry.pszText = const_cast<wchar_t*>(columns[column].title);
        entry.iSubItem = column;
        SendMessageW(list, LVM_INSERTCOLUMNW, WPARAM(column), reinterpret_cast<LPARAM>(&entry));
    }
    DragAcceptFiles(window_, TRUE);
}

void BatchDialog::SetCell(int row, int column, const std::wstring& text) {
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = const_cast<wchar_t*>(text.c_str());
    SendMessageW(Control(IDC_BATCH_LIST), LVM_SETITEMTEXTW, WPARAM(row), reinterpret_cast<LPARAM>(&item));
}

std::wstring BatchDialog::Cell(int row, int column) const {
    std::wstring text(4096, L'\0');
    LVITEMW item{};
    item.iSubItem = column;
    item.pszText = text.data();
    item.cchTextMax = int(text.size());
    text.resize(std::size_t(SendMessageW(Control(IDC_BATCH_LIST), LVM_GETITEMTEXTW, WPARAM(row),
                                         reinterpret_cast<LPARAM>(&item))));
    return text;
}

// Walks the names again and shows each file as it is now, without results.
void BatchDialog::List() {
    std::vector<std::string> folders;
    for (const std::string& name : names_)
        if (InfoOfName(ByPath, name, Links::Followed).kind == NameKind::Folder) folders.push_back(name);
    entries_ = ListEntries(names_, true);
    for (const BatchEntry& entry : entries_) folders.push_back(FolderOf(entry.path));
    commonFolder_ = CommonFolderOf(folders);
    SetDlgItemTextW(window_, IDC_BATCH_FOLDER, Shown(commonFolder_).c_str());

    const HWND list = Control(IDC_BATCH_LIST);
    SendMessageW(list, LVM_DELETEALLITEMS, 0, 0);
    rows_.clear();
    const auto parts = [](char c) { return c == '\\' || c == '/'; };
    const bool endsParted = !commonFolder_.empty() && parts(commonFolder_.back());
    for (std::size_t row = 0; row < entries_.size(); ++row) {
        const BatchEntry& entry = entries_[row];
        std::string shown = entry.path;
        if (!commonFolder_.empty() && shown.starts_with(commonFolder_)) {
            if (endsParted)
                shown.erase(0, commonFolder_.size());
            else if (shown.size() > commonFolder_.size() && parts(shown[commonFolder_.size()]))
                shown.erase(0, commonFolder_.size() + 1);
        }
        const std::wstring name = Shown(shown);
        LVITEMW item{};
        item.mask = LVIF_TEXT;
        item.iItem = int(row);
        item.pszText = const_cast<wchar_t*>(name.c_str());
        SendMessageW(list, LVM_INSERTITEMW, 0, reinterpret_cast<LPARAM>(&item));
        SetCell(int(row), SizeColumn, Wide(SizeText(entry.size)));
        SetCell(int(row), KindColumn, Wide(KindName(entry.kind)));
        rows_[entry.path].push_back(int(row));
    }
    if (!entries_.empty()) {
        LVITEMW focused{};
        focused.stateMask = LVIS_FOCUSED | LVIS_SELECTED;
        focused.state = LVIS_FOCUSED | LVIS_SELECTED;
        SendMessageW(list, LVM_SETITEMSTATE, 0, reinterpret_cast<LPARAM>(&focused));
    }
    ShowNews(IDC_BATCH_SUMMARY, {});
    ShowNews(IDC_BATCH_CURRENT, {});
    SendMessageW(Control(IDC_BATCH_PROGRESS), PBM_SETPOS, 0, 0);
    listed_ = true;
}

void BatchDialog::ShowNews(int label, const std::wstring& text) {
    SetDlgItemTextW(window_, label, text.c_str());
    ShowWindow(Control(label), text.empty() ? SW_HIDE : SW_SHOWNA);
}

void BatchDialog::BrowseOutFolder() {
    const std::wstring typed = TextOf(Control(IDC_BATCH_OUT));
    const std::optional<std::wstring> folder =
        dialogs_.ChooseFolder(window_, L"请选择保存到的文件夹：", typed.empty() ? Wide(commonFolder_) : typed);
    if (folder && !folder->empty()) SetDlgItemTextW(window_, IDC_BATCH_OUT, folder->c_str());
}

void BatchDialog::Start(BatchMode mode) {
    if (Working()) return;
    BatchChoice choice;
    choice.mode = mode;
    choice.names = names_;
    std::wstring typed = TextOf(Control(IDC_BATCH_PASSWORD));
    choice.password = Utf8OfSecret(typed);
    choice.outFolder = Utf8FromWide(TextOf(Control(IDC_BATCH_OUT)));
    choice.baseFolder = commonFolder_;
    std::optional<BatchRequest> request;
    {
        asking_ = true;
        const struct Asked {
            bool& asking;
            ~Asked() { asking = false; }
        } asked{asking_};
        request = AskBeforeBatch(*this, choice);
    }
    if (!request || !window_ || closeAsked_) return;
    // In place, a file done is its other form from then on, and its row says so.
    replacedInPlace_ = request->inPlace && (mode == BatchMode::Encrypt || mode == BatchMode::Decrypt);
    if (!listed_) List();
    for (int row = 0; row < int(entries_.size()); ++row) {
        SetCell(row, ResultColumn, {});
        SetCell(row, LineColumn, {});
    }
    ShowNews(IDC_BATCH_SUMMARY, {});

    progress_ = std::make_unique<WorkProgress>();
    run_ = std::make_unique<BatchRun>(std::move(*request));
    summary_ = {};
    failure_.clear();
    // The batch calls these on its workers: the rows are changed on the dialog's thread.
    BatchCallbacks callbacks;
    callbacks.started = [this](const BatchEntry& entry) { QueueNews({entry.path, std::nullopt}); };
    callbacks.finished = [this](const FileReport& report) { QueueNews({report.entry.path, report}); };
    SetWorking(true);
    try {
        worker_ = std::thread([this, callbacks, entries = entries_, window = window_] {
            try {
                summary_ = run_->Run(entries, callbacks, *progress_);
            } catch (const std::exception& error) {
                failure_ = error.what();
            }
            PostMessageW(window, kRunEnded, 0, 0);
        });
    } catch (const std::system_error& error) {
        run_.reset();
        SetWorking(false);
        ShowMessage(error.what(), MessageStyle::Error);
    }
}

void BatchDialog::Cancel() {
    if (!Working()) return;
    (checking_ ? checking_ : progress_.get())->Cancel();
    EnableWindow(Control(IDC_BATCH_CANCEL), FALSE);
}

// Closing while a run works cancels it first; the view closes once it stopped.
void BatchDialog::Close() {
    if (Working()) {
        closeAsked_ = true;
        Cancel();
        return;
    }
    DestroyWindow(window_);
}

void BatchDialog::RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
    std::exception_ptr failure;
    const auto runWork = [&] {
        try {
            work();
        } catch (...) {
            failure = std::current_exception();
        }
    };
    checking_ = &progress;
    checksEnded_ = false;
    SetWorking(true);
    // Busy: how far a check is cannot be told.
    const HWND bar = Control(IDC_BATCH_PROGRESS);
    SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) | PBS_MARQUEE);
    SendMessageW(bar, PBM_SETMARQUEE, TRUE, 0);
    ShowNews(IDC_BATCH_CURRENT, L"正在检查文件…");
    if (closeAsked_) progress.Cancel();

    std::optional<std::thread> checker;
    try {
        checker.emplace([&, window = window_] {
            runWork();
            PostMessageW(window, kChecksEnded, 0, 0);
        });
    } catch (const std::system_error&) {
        // No thread to be had: the checks run here, the dialog frozen until they end.
    }
    std::optional<int> quit;  // a WM_QUIT met here is passed on once the checks have ended
    if (checker) {
        MSG message;
        while (!checksEnded_) {
            const BOOL got = GetMessageW(&message, nullptr, 0, 0);
            if (got == -1) break;
            if (got == 0) {
                quit = int(message.wParam);
                progress.Cancel();
                continue;
            }
            if (TakeMessage(message)) continue;
            TranslateMessage(&message);
            DispatchMessageW(&message);
        }
        checker->join();
    } else {
        runWork();
    }

    checking_ = nullptr;
    SendMessageW(bar, PBM_SETMARQUEE, FALSE, 0);
    SetWindowLongPtrW(bar, GWL_STYLE, GetWindowLongPtrW(bar, GWL_STYLE) & ~LONG_PTR(PBS_MARQUEE));
    SendMessageW(bar, PBM_SETRANGE32, 0, kSteps);
    SendMessageW(bar, PBM_SETPOS, 0, 0);
    ShowNews(IDC_BATCH_CURRENT, {});
    SetWorking(false);
    if (closeAsked_ && window_) PostMessageW(window_, WM_CLOSE, 0, 0);
    if (quit) PostQuitMessage(*quit);
    if (failure) std::rethrow_exception(failure);
}

void BatchDialog::ShowProgress() {
    // Once cancelled, the bar stays where the work stopped: files given up are not progress.
    if (!run_ || progress_->CancelAsked()) return;
    const BatchProgress now = run_->Progress();
    SendMessageW(Control(IDC_BATCH_PROGRESS), PBM_SETPOS, WPARAM(std::min(int(now.Fraction() * kSteps), kSteps)), 0);
    if (!Working()) return;
    std::wstring current = Shown(now.currentFile);
    if (const auto found = rows_.find(now.currentFile); found != rows_.end())
        current = Cell(found->second.front(), NameColumn);
    if (!current.empty() && now.filesAtWork > 1)
        current += L" 等 " + std::to_wstring(now.filesAtWork) + L" 个文件";
    ShowNews(IDC_BATCH_CURRENT, current.empty() ? std::wstring() : L"正在处理：" + current);
}

void BatchDialog::QueueNews(RowNews news) {
    const std::lock_guard guard(newsLock_);
    news_.push_back(std::move(news));
}

void BatchDialog::ApplyNews() {
    std::vector<RowNews> news;
    {
        const std::lock_guard guard(newsLock_);
        news.swap(news_);
    }
    for (const RowNews& told : news) {
        if (told.report)
            FileFinished(*told.report);
        else
            FileStarted(told.path);
    }
}

void BatchDialog::FileStarted(const std::string& path) {
    const auto found = rows_.find(path);
    if (found == rows_.end()) return;
    for (int row : found->second) {
        if (Cell(row, ResultColumn).empty()) {
            SetCell(row, ResultColumn, std::wstring(kProcessing));
            return;
        }
    }
}

void BatchDialog::FileFinished(const FileReport& report) {
    const auto found = rows_.find(report.entry.path);
    if (found == rows_.end()) return;
    for (int row : found->second) {
        const std::wstring now = Cell(row, ResultColumn);
        if (!now.empty() && now != kProcessing) continue;  // an earlier row of the same path
        SetCell(row, ResultColumn, ResultText(report.result));
        SetCell(row, LineColumn, Shown(RowLine(report, commonFolder_)));
        // In place, the row shows what the file is now: its new form once done, and also
        // after a failure that came once it was in place (its folder's flush).
        if (replacedInPlace_ && (report.result == FileResult::Done || report.result == FileResult::Failed)) {
            std::int64_t size = -1;
            const EntryKind kind = ClassifyFile(report.entry.path, report.entry.named, &size);
            SetCell(row, KindColumn, Wide(KindName(kind)));
            SetCell(row, SizeColumn, Wide(SizeText(size)));
        }
        return;
    }
}

void BatchDialog::RunEnded() {
    worker_.join();
    ApplyNews();
    ShowProgress();
    run_.reset();
    listed_ = false;  // the files have changed: listed again before the next run
    const BatchEnding ending = EndOfRun(summary_);
    ShowNews(IDC_BATCH_SUMMARY, Wide(ending.text));
    ShowNews(IDC_BATCH_CURRENT, {});
    SetWorking(false);
    if (closeAsked_) {
        DestroyWindow(window_);
        return;
    }
    if (!failure_.empty()) return ShowMessage(ending.text + '\n' + failure_, MessageStyle::Error);
    ShowMessage(ending.text, ending.style);
}

void BatchDialog::SetWorking(bool working) {
    const HWND cancel = Control(IDC_BATCH_CANCEL);
    EnableWindow(cancel, working);
    ShowWindow(cancel, working ? SW_SHOWNA : SW_HIDE);
    // The focus moves before the control that has it may be disabled.
    SendMessageW(window_, WM_NEXTDLGCTL, reinterpret_cast<WPARAM>(working ? cancel : Control(IDC_BATCH_LIST)), TRUE);
    for (int id : {IDC_BATCH_PASSWORD, IDC_BATCH_OUT, IDC_BATCH_BROWSE, IDC_BATCH_ENCRYPT, IDC_BATCH_DECRYPT})
        EnableWindow(Control(id), !working);
    if (working)
        SetTimer(window_, kTicker, 50, nullptr);
    else
        KillTimer(window_, kTicker);
}

bool BatchDialog::AddNames(const std::vector<std::string>& names) {
    if (Working() || asking_) return false;
    for (const std::string& name : names)
        if (std::find(names_.begin(), names_.end(), name) == names_.end()) names_.push_back(name);
    if (!names.empty()) List();
    return true;
}

// Local files and folders dropped join the list; not while a run works.
void BatchDialog::TakeDrop(HDROP drop) {
    std::vector<std::string> names;
    const UINT count = DragQueryFileW(drop, 0xFFFFFFFF, nullptr, 0);
    for (UINT at = 0; at < count; ++at) {
        std::wstring path(std::size_t(DragQueryFileW(drop, at, nullptr, 0)) + 1, L'\0');
        path.resize(DragQueryFileW(drop, at, path.data(), UINT(path.size())));
        names.push_back(Utf8FromWide(path));
    }
    DragFinish(drop);
    AddNames(names);
}

bool BatchDialog::TakeMessage(MSG& message) {
    if (!window_ || (message.hwnd != window_ && !IsChild(window_, message.hwnd))) return false;
    // Enter never runs a command, not even on a command button that has the focus.
    const bool key = message.message == WM_KEYDOWN || message.message == WM_KEYUP || message.message == WM_CHAR;
    if (key && message.wParam == VK_RETURN) return true;
    return IsDialogMessageW(window_, &message) != FALSE;
}

bool BatchDialog::AskYesNo(const std::string& question) {
    if (closeAsked_) return false;
    return dialogs_.ShowMessageBox(window_, Wide(question), Wide(messages::Caption),
                                   MB_YESNO | MB_ICONQUESTION | MB_DEFBUTTON2) == IDYES;
}

std::optional<std::size_t> BatchDialog::AskChoice(const std::string& question, const std::vector<std::string>& choices,
                                                  std::size_t defaultChoice) {
    if (closeAsked_) return std::nullopt;
    std::vector<std::wstring> buttons;
    for (const std::string& choice : choices) buttons.push_back(Wide(choice));
    return dialogs_.AskChoice(window_, Wide(question), Wide(messages::Caption), buttons, defaultChoice);
}

std::optional<std::string> BatchDialog::AskPasswordAgain() {
    if (closeAsked_) return std::nullopt;
    std::optional<std::wstring> typed = dialogs_.AskPasswordAgain(window_);
    if (!typed) return std::nullopt;
    return Utf8OfSecret(*typed);
}

void BatchDialog::ShowMessage(const std::string& text, MessageStyle style) {
    // The user closed the view while the run ended anyway: no box, the view goes.
    if (closeAsked_ || !window_) return;
    // The styles are the message box's own icon values.
    dialogs_.ShowMessageBox(window_, Wide(text), Wide(messages::Caption), MB_OK | UINT(style));
}

}  // namespace jiajiemi
