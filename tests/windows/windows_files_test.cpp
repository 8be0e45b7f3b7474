// SPDX-License-Identifier: MIT
// Files as Windows users expect them: share modes that keep a file being written from being
// half-read, a new file that takes the place of an old one keeping its attributes and
// creation time, a read-only file left alone, temporary files nobody else can open, and
// long paths and other drive letters.
#include "protect/record.h"
#include "protect/record_rekey.h"
#include "protect/replace_file.h"
#include "protect/windows/wide_text.h"

#include <gtest/gtest.h>
#include <windows.h>

#include <random>
#include <string>
#include <vector>

// <windows.h> names its own EncryptFile and ReplaceFile (macros for its A and W calls).
#undef EncryptFile
#undef ReplaceFile

namespace jiajiemi {
namespace {

// Where wine models Windows differently, a test says so and is skipped.
bool UnderWine() {
    const HMODULE ntdll = ::GetModuleHandleW(L"ntdll.dll");
    return ntdll && ::GetProcAddress(ntdll, "wine_get_version") != nullptr;
}

// A folder of its own (under root, or the temporary folder), removed with what it holds.
class Folder {
public:
    explicit Folder(std::wstring root = {}) {
        if (root.empty()) {
            wchar_t temp[MAX_PATH + 1];
            root.assign(temp, ::GetTempPathW(MAX_PATH + 1, temp));
        }
        std::random_device random;
        path_ = root + L"jiajiemi-win-" + std::to_wstring(random()) + L"-文件夹";
        created_ = ::CreateDirectoryW(path_.c_str(), nullptr) != 0;
    }
    ~Folder() { RemoveAll(L"\\\\?\\" + path_); }
    bool created() const { return created_; }
    std::string operator/(const std::string& name) const { return Utf8FromWide(path_) + "\\" + name; }

    // The entries in the folder, with their attributes.
    std::vector<std::pair<std::wstring, DWORD>> Entries() const {
        std::vector<std::pair<std::wstring, DWORD>> found;
        WIN32_FIND_DATAW entry;
        const HANDLE listing = ::FindFirstFileW((path_ + L"\\*").c_str(), &entry);
        if (listing == INVALID_HANDLE_VALUE) return found;
        do {
            const std::wstring name = entry.cFileName;
            if (name != L"." && name != L"..") found.emplace_back(name, entry.dwFileAttributes);
        } while (::FindNextFileW(listing, &entry));
        ::FindClose(listing);
        return found;
    }

private:
    static void RemoveAll(const std::wstring& path) {
        WIN32_FIND_DATAW entry;
        const HANDLE listing = ::FindFirstFileW((path + L"\\*").c_str(), &entry);
        if (listing != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring name = entry.cFileName;
                if (name == L"." || name == L"..") continue;
                const std::wstring inner = path + L"\\" + name;
                ::SetFileAttributesW(inner.c_str(), FILE_ATTRIBUTE_NORMAL);
                if (entry.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    RemoveAll(inner);
                else
                    ::DeleteFileW(inner.c_str());
            } while (::FindNextFileW(listing, &entry));
            ::FindClose(listing);
        }
        ::RemoveDirectoryW(path.c_str());
    }

    std::wstring path_;
    bool created_ = false;
};

ByteString Content(std::size_t size, unsigned seed) {
    ByteString bytes(size);
    std::mt19937 random(seed);
    for (auto& b : bytes) b = std::uint8_t(random());
    return bytes;
}

void WritePlain(const std::string& path, const ByteString& bytes) {
    const HANDLE file = ::CreateFileW(WidePath(path).c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    DWORD put = 0;
    ASSERT_TRUE(::WriteFile(file, bytes.data(), DWORD(bytes.size()), &put, nullptr));
    ::CloseHandle(file);
}

DWORD AttributesOf(const std::string& path) { return ::GetFileAttributesW(WidePath(path).c_str()); }

FILETIME CreationTimeOf(const std::string& path) {
    WIN32_FILE_ATTRIBUTE_DATA data{};
    ::GetFileAttributesExW(WidePath(path).c_str(), GetFileExInfoStandard, &data);
    return data.ftCreationTime;
}

void SetCreationTime(const std::string& path, const FILETIME& time) {
    const HANDLE file =
        ::CreateFileW(WidePath(path).c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ, nullptr, OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    ASSERT_TRUE(::SetFileTime(file, &time, nullptr, nullptr));
    ::CloseHandle(file);
}

std::uint64_t Ticks(const FILETIME& time) { return (std::uint64_t(time.dwHighDateTime) << 32) | time.dwLowDateTime; }

// A file another program holds open for writing is refused, never half-read: as the
// source of an encryption, as a protected file to read, and as one to change the password
// of. Once that program lets it go, the same calls succeed.
TEST(WindowsFiles, AFileBeingWrittenElsewhereIsRefused) {
    const Folder folder;
    const std::string plain = folder / "报告 '草稿'.txt";
    const std::string record = folder / "报告.jjm";
    WritePlain(plain, Content(100000, 1));
    ASSERT_EQ(WriteProtectedFile(record, "密码", Content(100000, 2)), WriteOutcome::Written);

    for (const std::string& held : {plain, record}) {
        SCOPED_TRACE(held);
        const HANDLE writer = ::CreateFileW(WidePath(held).c_str(), GENERIC_WRITE,
                                            FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                            OPEN_EXISTING, 0, nullptr);
        ASSERT_NE(writer, INVALID_HANDLE_VALUE);
        if (held == plain) {
            EXPECT_EQ(EncryptFile(plain, folder / "新.jjm", "密码").readFailure, ReadFailure::Unreadable);
        } else {
            EXPECT_EQ(ReadProtectedFile(record, "密码").check, RecordCheck::OpenFailed);
            EXPECT_EQ(RekeyProtectedFile(record, "密码", "新密码").check, RecordCheck::OpenFailed);
        }
        ::CloseHandle(writer);
    }
    EXPECT_EQ(EncryptFile(plain, folder / "新.jjm", "密码").written, WriteOutcome::Written);
    EXPECT_EQ(ReadProtectedFile(record, "密码").check, RecordCheck::Passed);
}

// While a new file is written, its temporary file beside the destination is hidden and
// nobody else can open it; once in place it is the only entry, with the replaced file's
// attributes and creation time (and, in place, its dates), and a read-only destination is
// never replaced.
TEST(WindowsFiles, AReplacementKeepsWhatTheFileWas) {
    const Folder folder;
    const std::string destination = folder / "账本.xlsx";
    WritePlain(destination, Content(5000, 3));
    ASSERT_TRUE(::SetFileAttributesW(WidePath(destination).c_str(), FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    const FILETIME created{0x12345678, 0x01d00000};  // 2014
    SetCreationTime(destination, created);
    // Wine keeps no creation time of its own: it gives the file's last change instead.
    const bool creationTimesKept = Ticks(CreationTimeOf(destination)) == Ticks(created);
    if (!creationTimesKept) {
        EXPECT_TRUE(UnderWine());
    }

    {
        PendingReplacement replacement(destination, {}, 0, Replacing::Allowed);
        ASSERT_NE(replacement.file(), nullptr);
        replacement.file()->write("new", 3);
        const auto entries = folder.Entries();
        ASSERT_EQ(entries.size(), 2u);
        for (const auto& [name, attributes] : entries) {
            if (name == L"账本.xlsx") continue;
            EXPECT_EQ(name.rfind(L".账本.xlsx.jiajiemi-", 0), 0u) << Utf8FromWide(name);
            EXPECT_TRUE(attributes & FILE_ATTRIBUTE_HIDDEN);
            const HANDLE other = ::CreateFileW(WidePath(folder / Utf8FromWide(name)).c_str(), GENERIC_READ,
                                               FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                                               OPEN_EXISTING, 0, nullptr);
            EXPECT_EQ(other, INVALID_HANDLE_VALUE);
            EXPECT_EQ(::GetLastError(), DWORD(ERROR_SHARING_VIOLATION));
            if (other != INVALID_HANDLE_VALUE) ::CloseHandle(other);
        }
        EXPECT_EQ(replacement.Finish(true), WriteOutcome::Written);
    }
    ASSERT_EQ(folder.Entries().size(), 1u);
    EXPECT_EQ(AttributesOf(destination) & (FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE),
              DWORD(FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_ARCHIVE));
    if (creationTimesKept) {
        EXPECT_EQ(Ticks(CreationTimeOf(destination)), Ticks(created));
    }

    // Encrypted in place and back: the content, the attributes and the creation time stay.
    const ByteString content = Content(3 << 20, 4);
    WritePlain(destination, content);
    SetCreationTime(destination, created);
    ASSERT_EQ(EncryptFile(destination, destination, "密码", Unwatched(), Replacing::Allowed, InPlace::Yes).written,
              WriteOutcome::Written);
    ASSERT_EQ(RekeyProtectedFile(destination, "密码", "新密码").written, WriteOutcome::Written);
    const RecordReading reading = ReadProtectedFile(destination, "新密码");
    ASSERT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_TRUE(reading.content == content);
    EXPECT_TRUE(AttributesOf(destination) & FILE_ATTRIBUTE_HIDDEN);
    if (creationTimesKept) {
        EXPECT_EQ(Ticks(CreationTimeOf(destination)), Ticks(created));
    }
    EXPECT_EQ(folder.Entries().size(), 1u);

    // A read-only file is refused before anything is made beside it.
    ASSERT_TRUE(::SetFileAttributesW(WidePath(destination).c_str(), FILE_ATTRIBUTE_READONLY));
    EXPECT_EQ(ReplaceFile(destination, {}, 0, [](PlainFile& file) {
        file.write("x", 1);
        return true;
    }), WriteOutcome::OpenFailed);
    EXPECT_EQ(ReadProtectedFile(destination, "新密码").check, RecordCheck::Passed);
    EXPECT_EQ(folder.Entries().size(), 1u);
}

// A path longer than the old 260-character limit, and a destination on another drive
// letter than the source, both work.
TEST(WindowsFiles, LongPathsAndOtherDrives) {
    const Folder folder;
    std::string deep = folder / std::string(120, 'a');
    ASSERT_TRUE(::CreateDirectoryW(WidePath(deep).c_str(), nullptr));
    deep += "\\" + std::string(120, 'b') + " 中文";
    ASSERT_TRUE(::CreateDirectoryW(WidePath(deep).c_str(), nullptr));
    const std::string longPath = deep + "\\" + std::string(40, 'c') + ".txt";
    ASSERT_GT(WideFromUtf8(longPath).size(), 300u);
    const ByteString content = Content(70000, 5);
    ASSERT_EQ(WriteProtectedFile(longPath, "密码", content), WriteOutcome::Written);
    RecordReading reading = ReadProtectedFile(longPath, "密码");
    ASSERT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_TRUE(reading.content == content);

    // Another drive: under wine, Z: is the whole file system; on Windows, any second fixed
    // drive there is.
    std::wstring other;
    const DWORD drives = ::GetLogicalDrives();
    wchar_t ownDrive = WideFromUtf8(folder / "")[0];
    for (wchar_t letter = L'C'; letter <= L'Z' && other.empty(); ++letter) {
        const std::wstring root = std::wstring(1, letter) + L":\\";
        if ((drives & (1u << (letter - L'A'))) && letter != ownDrive && ::GetDriveTypeW(root.c_str()) == DRIVE_FIXED) {
            other = root;
            if (UnderWine()) other += L"tmp\\";
        }
    }
    if (other.empty()) GTEST_SKIP() << "no second fixed drive on this machine";
    const Folder elsewhere(other);
    if (!elsewhere.created()) GTEST_SKIP() << "no folder can be made on the second drive";
    const std::string plain = folder / "原件.txt";
    WritePlain(plain, content);
    const std::string moved = elsewhere / "副本.jjm";
    ASSERT_EQ(EncryptFile(plain, moved, "密码").written, WriteOutcome::Written);
    reading = ReadProtectedFile(moved, "密码");
    ASSERT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_TRUE(reading.content == content);
}

}  // namespace
}  // namespace jiajiemi
