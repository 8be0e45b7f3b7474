// SPDX-License-Identifier: MIT
// Replacing a destination file whole (Windows half). The temporary file is created hidden
// beside the destination, opened by us alone (no sharing) and marked for deletion by the
// system from the start, so that a process that dies, however, leaves nothing; it is
// flushed, given what the file it replaces was (attributes, security descriptor, creation
// time, and the other times where asked), unmarked and renamed by its handle into the
// destination's name, replacing only where that was asked.
#include "protect/replace_file.h"

#include "protect/descriptor.h"
#include "protect/file_calls.h"
#include "protect/keyed_file.h"
#include "protect/windows/handles.h"
#include "protect/windows/temporary_table.h"
#include "protect/windows/wide_text.h"

#include <aclapi.h>
#include <sodium.h>
#include <winternl.h>

#include <cerrno>
#include <new>
#include <utility>
#include <vector>

// <windows.h> names its own ReplaceFile (a macro for ReplaceFileW), which is not ours.
#undef ReplaceFile

namespace jiajiemi {
namespace {

// The folder given to this thread by ReplaceInFolder, or none.
thread_local int givenFolder = -1;

constexpr DWORD ShareAll = FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE;

// The folder the destination is in, opened by handle (its own, also for a given folder).
HANDLE OpenFolderOf(const std::string& destination, std::string& name) {
    std::string folder;
    SplitPath(destination, folder, name);
    if (givenFolder >= 0) {
        HANDLE copy = INVALID_HANDLE_VALUE;
        if (!::DuplicateHandle(::GetCurrentProcess(), HandleOf(givenFolder), ::GetCurrentProcess(), &copy, 0, FALSE,
                               DUPLICATE_SAME_ACCESS))
            return INVALID_HANDLE_VALUE;
        return copy;
    }
    return ::CreateFileW(WidePath(folder).c_str(), FILE_LIST_DIRECTORY | FILE_TRAVERSE | SYNCHRONIZE, ShareAll, nullptr,
                         OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
}

enum class Found { None, Usable, Refused };

// What is at the destination's name now, as a file to replace: open (for its attributes,
// times and security descriptor) when usable. A folder, a link or junction, a read-only
// file and one with other names (hard links, which a new file would part from) are refused.
Found Inspect(HANDLE folder, const std::wstring& name, HANDLE& existing, BY_HANDLE_FILE_INFORMATION& info) {
    existing = OpenInFolder(folder, name, FILE_READ_ATTRIBUTES | READ_CONTROL, ShareAll, FILE_OPEN, 0);
    if (existing == INVALID_HANDLE_VALUE) {
        const DWORD error = ::GetLastError();
        return error == ERROR_FILE_NOT_FOUND || error == ERROR_PATH_NOT_FOUND ? Found::None : Found::Refused;
    }
    if (!::GetFileInformationByHandle(existing, &info) ||
        (info.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_READONLY)) != 0 ||
        info.nNumberOfLinks > 1) {
        ::CloseHandle(std::exchange(existing, INVALID_HANDLE_VALUE));
        return Found::Refused;
    }
    return Found::Usable;
}

FileState StateOfInfo(const BY_HANDLE_FILE_INFORMATION& info) {
    FileState state;
    state.device = info.dwVolumeSerialNumber;
    state.inode = (std::uint64_t(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    state.stamp.size = std::int64_t((std::uint64_t(info.nFileSizeHigh) << 32) | info.nFileSizeLow);
    state.stamp.modifiedNs =
        std::int64_t((std::uint64_t(info.ftLastWriteTime.dwHighDateTime) << 32) | info.ftLastWriteTime.dwLowDateTime) * 100;
    return state;
}

// ".NAME.jiajiemi-XXXXXX", NAME cut short where the whole would be longer than a name may be.
std::wstring TemporaryName(const std::wstring& name) {
    static constexpr char Letters[] = "abcdefghijklmnopqrstuvwxyz0123456789";
    std::wstring suffix = WideFromUtf8(TemporaryFileMarker);
    for (int i = 0; i < 6; ++i) suffix += wchar_t(Letters[randombytes_uniform(sizeof Letters - 1)]);
    constexpr std::size_t LongestName = 255;
    std::wstring kept = name.substr(0, LongestName - 1 - suffix.size());
    // A UTF-16 pair is not cut in two.
    if (!kept.empty() && kept.back() >= 0xd800 && kept.back() <= 0xdbff) kept.pop_back();
    return L"." + kept + suffix;
}

bool CloseOwn(HANDLE& handle) {
    if (handle == INVALID_HANDLE_VALUE) return true;
    return ::CloseHandle(std::exchange(handle, INVALID_HANDLE_VALUE)) != 0;
}

// Gives the temporary file the security descriptor's access list of the file it replaces
// (its owner is whoever writes it, as for any file they create).
bool CopySecurity(HANDLE from, HANDLE to) {
    PACL dacl = nullptr;
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    if (::GetSecurityInfo(from, SE_FILE_OBJECT, DACL_SECURITY_INFORMATION, nullptr, nullptr, &dacl, nullptr,
                          &descriptor) != ERROR_SUCCESS)
        return false;
    SECURITY_DESCRIPTOR_CONTROL control = 0;
    DWORD revision = 0;
    ::GetSecurityDescriptorControl(descriptor, &control, &revision);
    const SECURITY_INFORMATION which = DACL_SECURITY_INFORMATION |
        ((control & SE_DACL_PROTECTED) ? PROTECTED_DACL_SECURITY_INFORMATION : UNPROTECTED_DACL_SECURITY_INFORMATION);
    const bool copied = ::SetSecurityInfo(to, SE_FILE_OBJECT, which, nullptr, nullptr, dacl, nullptr) == ERROR_SUCCESS;
    ::LocalFree(descriptor);
    return copied;
}

}  // namespace

// No nameless files on Windows: every temporary file has a hidden name.
void AllowNamelessTemporaryFiles(bool) {}

ReplaceInFolder::ReplaceInFolder(int folder) : before_(std::exchange(givenFolder, folder)) {}
ReplaceInFolder::~ReplaceInFolder() { givenFolder = before_; }

// Windows files have no mode bits: the new file takes the access list of the file it
// replaces, or its folder's inherited one.
LimitNewFileMode::LimitNewFileMode(mode_t limit) : before_(limit) {}
LimitNewFileMode::~LimitNewFileMode() {}

PendingReplacement::PendingReplacement(const std::string& destination, std::string_view password,
                                       std::int32_t plainPrefix, Replacing replacing)
    : replacing_(replacing) {
    if (destination.empty()) return;
    std::unique_ptr<PlainFile> file;
    try {
        file = MakeFile(password, plainPrefix);
    } catch (const std::bad_alloc&) {
        return;
    }
    std::string name;
    HANDLE folder = OpenFolderOf(destination, name);
    if (folder == INVALID_HANDLE_VALUE) return;
    folder_ = DescriptorOf(folder);
    if (folder_ < 0) return;
    name_ = name;
    const std::wstring wideName = WideFromUtf8(name);

    HANDLE existing = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info{};
    const Found found = Inspect(folder, wideName, existing, info);
    CloseOwn(existing);
    if (found == Found::Refused || (found == Found::Usable && replacing == Replacing::Forbidden)) return;

    // Nobody else may open it meanwhile (no sharing); hidden, and out of the search index.
    HANDLE temporary = INVALID_HANDLE_VALUE;
    std::wstring temporaryName;
    for (int attempt = 0; attempt < 16 && temporary == INVALID_HANDLE_VALUE; ++attempt) {
        temporaryName = TemporaryName(wideName);
        temporary = OpenInFolder(folder, temporaryName, GENERIC_READ | GENERIC_WRITE | DELETE | WRITE_DAC, 0,
                                 FILE_CREATE, FILE_NON_DIRECTORY_FILE,
                                 FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (temporary == INVALID_HANDLE_VALUE && ::GetLastError() != ERROR_FILE_EXISTS &&
            ::GetLastError() != ERROR_ALREADY_EXISTS)
            return;
    }
    if (temporary == INVALID_HANDLE_VALUE) return;
    // Deleted by the system when its last handle closes, also when the process dies, until
    // the mark is taken off for its renaming.
    if (!MarkForDeletion(temporary, true)) {
        ::CloseHandle(temporary);
        return;
    }
    temporary_ = DescriptorOf(temporary);
    if (temporary_ < 0) return;
    temporaryName_ = Utf8FromWide(temporaryName);
    ticket_ = RememberTemporaryFile(temporary);
    const int copy = DuplicateFile(temporary_);
    if (copy < 0) return;
    file->adopt(copy, temporaryName_);
    file->writeBackAsWritten();
    file_ = std::move(file);
}

PendingReplacement::~PendingReplacement() {
    Discard();
    if (folder_ >= 0) ::close(std::exchange(folder_, -1));
}

void PendingReplacement::Discard() {
    file_.reset();
    ForgetTemporaryFile(std::exchange(ticket_, -1));
    if (temporary_ >= 0) {
        // Still marked unless it was renamed; marked again in case a failed renaming left
        // it unmarked. Its last handle closes here, and it goes.
        if (!temporaryName_.empty()) MarkForDeletion(HandleOf(temporary_), true);
        ::close(std::exchange(temporary_, -1));
    }
    temporaryName_.clear();
}

int PendingReplacement::OpenTemporary(bool aroundCache) const {
    if (temporary_ < 0 || aroundCache) return -1;
    return DuplicateFile(temporary_);
}

WriteOutcome PendingReplacement::Finish(bool written, const WorkProgress& progress,
                                        const std::function<bool(int)>& checkWritten) {
    if (!file_) return WriteOutcome::OpenFailed;
    const WriteOutcome outcome = written ? PutInPlace(progress, checkWritten) : WriteOutcome::WriteFailed;
    Discard();
    return outcome;
}

WriteOutcome PendingReplacement::PutInPlace(const WorkProgress& progress,
                                            const std::function<bool(int)>& checkWritten) {
    try {
        file_->close();
    } catch (const FileError&) {
        return WriteOutcome::WriteFailed;
    }
    file_.reset();
    HANDLE folder = HandleOf(folder_);
    HANDLE temporary = HandleOf(temporary_);
    const std::wstring wideName = WideFromUtf8(name_);

    // What the destination is now decides, as on every system.
    HANDLE existing = INVALID_HANDLE_VALUE;
    BY_HANDLE_FILE_INFORMATION info{};
    const Found found = Inspect(folder, wideName, existing, info);
    struct Closing {
        HANDLE& handle;
        ~Closing() { CloseOwn(handle); }
    } closing{existing};
    if (found == Found::Refused || (found == Found::Usable && replacing_ == Replacing::Forbidden))
        return WriteOutcome::OpenFailed;
    if (replaceOnly_ && (found != Found::Usable || StateOfInfo(info) != *replaceOnly_)) {
        sourceChanged_ = true;
        return WriteOutcome::WriteFailed;
    }
    if (found == Found::Usable && !CopySecurity(existing, temporary)) return WriteOutcome::WriteFailed;
    if (checkWritten) {
        // Closed also when a cancel stops the check: a handle left open would keep the
        // temporary file, and its name, after the replacement is dropped.
        const Descriptor reading(DuplicateFile(temporary_));
        if (!reading || !checkWritten(reading.get())) return WriteOutcome::WriteFailed;
    }
    // Attributes and times last: reading the file back may have moved its access time. A
    // new file loses the temporary file's hidden mark.
    FILE_BASIC_INFO basic{};
    basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
    if (found == Found::Usable) {
        FILE_BASIC_INFO old{};
        if (!::GetFileInformationByHandleEx(existing, FileBasicInfo, &old, sizeof old)) return WriteOutcome::WriteFailed;
        basic.FileAttributes = old.FileAttributes & ~DWORD(FILE_ATTRIBUTE_NOT_CONTENT_INDEXED);
        if (old.FileAttributes & FILE_ATTRIBUTE_NOT_CONTENT_INDEXED) basic.FileAttributes |= FILE_ATTRIBUTE_NOT_CONTENT_INDEXED;
        if (basic.FileAttributes == 0) basic.FileAttributes = FILE_ATTRIBUTE_NORMAL;
        basic.CreationTime = old.CreationTime;
        if (keepTimes_) {
            basic.LastAccessTime = old.LastAccessTime;
            basic.LastWriteTime = old.LastWriteTime;
        }
    }
    if (!::SetFileInformationByHandle(temporary, FileBasicInfo, &basic, sizeof basic)) return WriteOutcome::WriteFailed;
    // Flushed before it takes the destination's name, so that a crash never leaves the
    // name on a file whose content did not reach the disk.
    if (!::FlushFileBuffers(temporary)) return WriteOutcome::WriteFailed;
    CloseOwn(existing);  // a handle of ours must not keep the old file from being replaced

    // The last moment a cancel can still leave everything as it was.
    progress.ThrowIfCancelled();
    if (found == Found::Usable && closeBeforeRenaming_) std::exchange(closeBeforeRenaming_, {})();
    if (replaceOnly_) {
        HANDLE now = INVALID_HANDLE_VALUE;
        BY_HANDLE_FILE_INFORMATION nowInfo{};
        const Found again = Inspect(folder, wideName, now, nowInfo);
        CloseOwn(now);
        if (again != Found::Usable || StateOfInfo(nowInfo) != *replaceOnly_) {
            sourceChanged_ = true;
            return WriteOutcome::WriteFailed;
        }
    }

    // By the system's own call: kernelbase's FileRenameInfo turns a bare name into a whole
    // path of the current folder before passing it on (so under wine, beside a RootDirectory,
    // it is refused), while the name here is meant in the folder held open.
    std::vector<std::uint8_t> buffer(sizeof(FILE_RENAME_INFORMATION) + wideName.size() * sizeof(wchar_t));
    auto* rename = reinterpret_cast<FILE_RENAME_INFORMATION*>(buffer.data());
    rename->ReplaceIfExists = found == Found::Usable && replacing_ == Replacing::Allowed;
    rename->RootDirectory = folder;
    rename->FileNameLength = ULONG(wideName.size() * sizeof(wchar_t));
    std::copy(wideName.begin(), wideName.end(), rename->FileName);
    {
        const std::lock_guard naming(NamingLock());
        if (!MarkForDeletion(temporary, false)) return WriteOutcome::WriteFailed;
        IO_STATUS_BLOCK io{};
        const NTSTATUS status =
            ::NtSetInformationFile(temporary, &io, rename, ULONG(buffer.size()), FileRenameInformation);
        if (status < 0) {
            MarkForDeletion(temporary, true);
            return status == NTSTATUS(0xC0000035L) /* STATUS_OBJECT_NAME_COLLISION */ ? WriteOutcome::OpenFailed
                                                                                    : WriteOutcome::WriteFailed;
        }
        temporaryName_.clear();  // it is the destination now
        ForgetTemporaryFile(std::exchange(ticket_, -1));
    }
    return WriteOutcome::Written;
}

WriteOutcome ReplaceFile(const std::string& destination, std::string_view password, std::int32_t plainPrefix,
                         const std::function<bool(PlainFile&)>& write, Replacing replacing,
                         const WorkProgress& progress) {
    PendingReplacement replacement(destination, password, plainPrefix, replacing);
    if (!replacement.file()) return WriteOutcome::OpenFailed;
    return replacement.Finish(write(*replacement.file()), progress);
}

}  // namespace jiajiemi
