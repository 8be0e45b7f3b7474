// SPDX-License-Identifier: MIT
// The encrypt, decrypt and rekey commands through a scripted surface: the source kinds, every
// outcome with its message, what is on disk afterwards, and round trips.
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "tests/fake_surface.h"
#include "commands/messages.h"
#include "commands/size_text.h"
#include "commands/rekey_command.h"
#include "protect/flush_group.h"
#include "protect/record.h"
#include "protect/typed_io.h"
#include "protect/temporary_files.h"
#include "tests/system_support.h"
#include "tests/temp_dir.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <fstream>
#include <memory>
#include <thread>
#include <utility>
#include <csignal>
#include <functional>

namespace jiajiemi {
namespace {

using test::Bytes;
using test::FakeSurface;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

std::string S(std::string_view text) { return std::string(text); }

constexpr bool UnderAddressSanitizer() {
#if defined(__SANITIZE_ADDRESS__)
    return true;
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
    return true;
#endif
#endif
    return false;
}

// Every entry of a folder, so that a test can tell that nothing was written.
std::vector<std::string> Entries(const TempDir& dir) {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir.path())) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

TEST(SourceKind, SetsTheSaveDialogFilter) {
    struct Case {
        std::string path;
        std::string previousFilter, previousSuffix;
        std::string filter, suffix;
    };
    const Case cases[] = {
        {"/no/such/a.e", "", "", "易语言源文件（*.e）", "e"},
        {"/no/such/a.txt", "", "", "文本文件（*.txt）", "txt"},
        {"/no/such/a.exe", "", "", "应用文件（*.exe）", "exe"},  // after ".e"
        {"/no/such/pics.png/a.jpg", "", "", "图片文件（*.jpg）", "jpg"},
        {"/no/such/pics.jpg/a.png", "", "", "图片文件（*.jpg）", "jpg"},  // a folder counts too
        {"/no/such/my.elf/notes", "", "", "易语言源文件（*.e）", "e"},
        {"/no/such/报告.txt", "", "", "文本文件（*.txt）", "txt"},
        {"/no/such/A.TXT", "文本文件（*.txt）", "txt", "文本文件（*.txt）", "txt"},  // case counts: no row
        {"/no/such/A.TXT", "", "", "", ""},
        {"", "x", "y", "x", "y"},
    };
    for (const Case& c : cases) {
        FakeSurface surface;
        surface.fileName = c.path;
        surface.saveDialog.filter = c.previousFilter;
        surface.saveDialog.defaultSuffix = c.previousSuffix;
        EXPECT_EQ(RunEncryptCommand(surface), CommandOutcome::SourceMissing) << c.path;
        EXPECT_EQ(surface.saveDialog.filter, c.filter) << c.path;
        EXPECT_EQ(surface.saveDialog.defaultSuffix, c.suffix) << c.path;
        EXPECT_EQ(surface.TakeMessage(), messages::SourceMissing) << c.path;
        EXPECT_TRUE(surface.dialogsShown.empty());
    }
}

TEST(SourceKind, FindTextStepsByCharacter) {
    struct Case {
        std::string text, sought;
        int position;
    };
    const Case cases[] = {
        {"abc.txt", ".txt", 4},       {"abc.txt", ".TXT", -1},  {".e", ".e", 1},
        {"", ".e", -1},               {"报.e", ".e", 4},         {"报告", "\xa5\xe5", -1},  // never inside a character
        {"ab\xe5", ".e", -1},         {"a.e\xe5\xa0", ".e", 2}, {"a.txt", ".txtx", -1},
    };
    for (const Case& c : cases) EXPECT_EQ(FindText(c.text, c.sought), c.position) << c.text << " / " << c.sought;
}

TEST(SourceKind, PathExists) {
    TempDir dir;
    WriteBytes(dir / "a.txt", "x");
    WriteBytes(dir / "b[1].txt", "x");
    std::filesystem::create_directory(dir / "folder");
    const bool linked = test::MakeLink(dir / "gone", dir / "dangling");
    struct Case {
        std::string path;
        bool exists;
    };
    std::vector<Case> cases = {
        {dir / "a.txt", true},    {dir / "folder", true},    {dir / "dangling", true}, {dir / "missing", false},
        {"", false},              {dir / "*.txt", true},     {dir / "?.txt", true},    {dir / "*.png", false},
        {dir / "b[1].txt", true}, {dir / "b[1]*", true},     {dir / "b[12]*", false},  {dir / "fold?r", true},
    };
    if (!linked) std::erase_if(cases, [&](const Case& c) { return c.path == dir / "dangling"; });
    for (const Case& c : cases) EXPECT_EQ(PathExists(c.path), c.exists) << c.path;
}

struct FailureCase;

class CommandsOnFiles : public testing::Test {
public:
    TempDir dir;
    FakeSurface surface;

    using Run = CommandOutcome (CommandsOnFiles::*)(const std::string&, const std::string&, std::optional<std::string>);
    void CheckFailures(Run run, const std::vector<FailureCase>& cases);

    CommandOutcome Encrypt(const std::string& source, const std::string& password, std::optional<std::string> destination) {
        surface.fileName = source;
        surface.password = password;
        surface.answers.push_back(std::move(destination));
        return RunEncryptCommand(surface);
    }
    // Decrypt runs as the window runs it, or, with ahead set, as the command-line tool
    // does: the destination is announced before the command, and a cancel stands for a
    // destination that came to exist meanwhile.
    bool ahead = false;
    CommandOutcome Decrypt(const std::string& source, const std::string& password, std::optional<std::string> destination) {
        surface.fileName = source;
        surface.password = password;
        surface.ahead = ahead ? std::optional(destination.value_or(dir / "announced")) : std::nullopt;
        surface.answers.push_back(std::move(destination));
        return RunDecryptCommand(surface);
    }
};

TEST_F(CommandsOnFiles, EncryptSucceedsWithTheExactMessage) {
    WriteBytes(dir / "plain.txt", "hello\n");
    EXPECT_EQ(Encrypt(dir / "plain.txt", "secret", dir / "out.e"), CommandOutcome::Succeeded);
    MessageStyle style{};
    EXPECT_EQ(surface.TakeMessage(&style), "创建加密文件“" + (dir / "out.e") + "”成功！");
    EXPECT_EQ(style, MessageStyle::Information);
    EXPECT_EQ(surface.busy, 0);
    EXPECT_EQ(surface.works, 1);  // the reading and writing ran as the surface's work
    const RecordReading reading = ReadProtectedFile(dir / "out.e", "secret");
    EXPECT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_EQ(reading.content, Bytes("hello\n"));
}

// Each failure of encrypt, its message, and that nothing at all was written.
// A failure of a command: its message, whether the save dialog came up, and that nothing
// at all was written.
struct FailureCase {
    std::string what, source, password;
    std::optional<std::string> destination;
    CommandOutcome outcome;
    std::string_view message;
    bool dialogShown;
};

void CommandsOnFiles::CheckFailures(Run run, const std::vector<FailureCase>& cases) {
    const auto before = Entries(dir);
    for (const FailureCase& c : cases) {
        surface.dialogsShown.clear();
        surface.answers.clear();
        EXPECT_EQ((this->*run)(c.source, c.password, c.destination), c.outcome) << c.what;
        MessageStyle style = MessageStyle::Information;
        EXPECT_EQ(surface.TakeMessage(&style), c.message) << c.what;
        if (!c.message.empty()) {
            EXPECT_EQ(style, MessageStyle::Error) << c.what;
        }
        // The command-line tool's DEST is confirmed before anything is read.
        const bool dialogExpected = c.dialogShown || (ahead && c.outcome != CommandOutcome::PasswordNotEncodable);
        EXPECT_EQ(!surface.dialogsShown.empty(), dialogExpected) << c.what;
        EXPECT_EQ(Entries(dir), before) << c.what;
    }
    EXPECT_EQ(surface.busy, 0);
}

TEST_F(CommandsOnFiles, EncryptFailures) {
    WriteBytes(dir / "plain.txt", "hello");
    std::filesystem::create_directory(dir / "folder");
    const bool fifo = test::MakeFifo(dir / "fifo");
    std::vector<FailureCase> cases = {
        {"missing source", dir / "missing", "pw", dir / "out", CommandOutcome::SourceMissing, messages::SourceMissing, false},
        {"empty file-name box", "", "pw", dir / "out", CommandOutcome::SourceMissing, messages::SourceMissing, false},
        {"cancelled", dir / "plain.txt", "pw", std::nullopt, CommandOutcome::Cancelled, "", true},
        {"no such folder", dir / "plain.txt", "pw", dir / "none/out", CommandOutcome::DestinationRefused,
         messages::EncryptedCreateFailed, true},
        {"destination is a folder", dir / "plain.txt", "pw", dir / "folder", CommandOutcome::DestinationRefused,
         messages::EncryptedCreateFailed, true},
        // Source problems come before the save dialog.
        {"source is a folder", dir / "folder", "pw", dir / "out", CommandOutcome::SourceUnreadable,
         messages::SourceNotRegular, false},
        {"source is a FIFO", dir / "fifo", "pw", dir / "out", CommandOutcome::SourceUnreadable,
         messages::SourceNotRegular, false},
        {"source is a pattern", dir / "*.txt", "pw", dir / "out", CommandOutcome::SourceUnreadable,
         messages::SourceUnreadable, false},
        {"password outside CP936", dir / "plain.txt", "pw😀", dir / "out", CommandOutcome::PasswordNotEncodable,
         messages::PasswordNotEncodable, false},
    };
    // Where folders hold no FIFO (Windows), nothing has its name.
    if (!fifo) std::erase_if(cases, [&](const FailureCase& c) { return c.source == dir / "fifo"; });
    CheckFailures(&CommandsOnFiles::Encrypt, cases);
}

// Decrypt in the window (the content held between the checks and the dialog) and in the
// command-line tool (the content written ahead to a file that waits for both).
class DecryptCommand : public CommandsOnFiles, public testing::WithParamInterface<bool> {};
INSTANTIATE_TEST_SUITE_P(Both, DecryptCommand, testing::Values(false, true),
                         [](const testing::TestParamInfo<bool>& info) { return info.param ? "Ahead" : "InMemory"; });

TEST_P(DecryptCommand, Failures) {
    WriteBytes(dir / "plain.txt", "hello");
    WriteBytes(dir / "empty", "");
    std::filesystem::create_directory(dir / "folder");
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "secret", Bytes("hello")), WriteOutcome::Written);
    ByteString damaged = ReadBytes(dir / "p.e");
    damaged.back() ^= 1;
    WriteBytes(dir / "damaged.e", damaged);
    ASSERT_EQ(WriteProtectedFile(dir / "large-damaged.e", "secret", ByteString(3u << 20, 7)), WriteOutcome::Written);
    damaged = ReadBytes(dir / "large-damaged.e");
    damaged[damaged.size() / 2] ^= 1;
    WriteBytes(dir / "large-damaged.e", damaged);
    ahead = GetParam();
    CheckFailures(&CommandsOnFiles::Decrypt, {
        {"empty file-name box", "", "secret", dir / "out", CommandOutcome::SourceMissing, messages::ProtectedOpenFailed, false},
        {"missing", dir / "missing", "secret", dir / "out", CommandOutcome::SourceMissing, messages::ProtectedOpenFailed, false},
        {"a folder", dir / "folder", "secret", dir / "out", CommandOutcome::SourceMissing, messages::ProtectedOpenFailed, false},
        {"not protected", dir / "plain.txt", "secret", dir / "out", CommandOutcome::NotProtected, messages::NotProtected, false},
        {"empty file", dir / "empty", "", dir / "out", CommandOutcome::NotProtected, messages::NotProtected, false},
        {"wrong password", dir / "p.e", "Secret", dir / "out", CommandOutcome::WrongPassword, messages::WrongPassword, false},
        {"no password", dir / "p.e", "", dir / "out", CommandOutcome::WrongPassword, messages::WrongPassword, false},
        {"tampered", dir / "damaged.e", "secret", dir / "out", CommandOutcome::Tampered, messages::Tampered, false},
        {"large, tampered", dir / "large-damaged.e", "secret", dir / "out", CommandOutcome::Tampered, messages::Tampered, false},
        {"password outside CP936", dir / "p.e", "😀", dir / "out", CommandOutcome::PasswordNotEncodable,
         messages::PasswordNotEncodable, false},
        {"cancelled", dir / "p.e", "secret", std::nullopt, CommandOutcome::Cancelled, "", true},
        {"no such folder", dir / "p.e", "secret", dir / "none/out", CommandOutcome::DestinationRefused,
         messages::DecryptedCreateFailed, true},
        {"destination is a folder", dir / "p.e", "secret", dir / "folder", CommandOutcome::DestinationRefused,
         messages::DecryptedCreateFailed, true},
    });
    EXPECT_EQ(OpenFileRegistry::Instance().size(), 0u);
}

// A surface that confirms another path than it announced gets nothing written anywhere.
TEST_F(CommandsOnFiles, DecryptToAnotherPathThanAnnounced) {
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "secret", Bytes("hello")), WriteOutcome::Written);
    surface.fileName = dir / "p.e";
    surface.password = "secret";
    surface.ahead = dir / "announced";
    surface.answers.push_back(dir / "chosen");
    EXPECT_EQ(RunDecryptCommand(surface), CommandOutcome::DestinationRefused);
    EXPECT_EQ(surface.TakeMessage(), messages::DecryptedCreateFailed);
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"p.e"});
}

TEST_P(DecryptCommand, RoundTrips) {
    ahead = GetParam();
    const std::size_t sizes[] = {0, 1, 4024, 4025, 8192 + 3, (5u << 20) + 11};
    for (const std::size_t size : sizes) {
        ByteString content(size);
        for (std::size_t k = 0; k < size; ++k) content[k] = std::uint8_t((k * 131) ^ (k >> 9));
        WriteBytes(dir / "source.bin", content);
        for (const std::string password : {"", "secret", "密码 with ASCII"}) {
            SCOPED_TRACE("size " + std::to_string(size) + " password '" + password + "'");
            ASSERT_EQ(Encrypt(dir / "source.bin", password, dir / "p.e"), CommandOutcome::Succeeded);
            surface.TakeMessage();
            ASSERT_EQ(Decrypt(dir / "p.e", password, dir / "back.bin"), CommandOutcome::Succeeded);
            EXPECT_EQ(surface.TakeMessage(), "创建解密文件“" + (dir / "back.bin") + "”成功！");
            EXPECT_EQ(ReadBytes(dir / "back.bin"), content);
            EXPECT_TRUE(dir.Leftovers().empty());
        }
    }
    // An empty password stores the whole record in plain.
    WriteBytes(dir / "source.bin", "visible");
    ASSERT_EQ(Encrypt(dir / "source.bin", "", dir / "p.e"), CommandOutcome::Succeeded);
    const ByteString stored = ReadBytes(dir / "p.e");
    EXPECT_EQ(S(std::string_view(reinterpret_cast<const char*>(stored.data()) + ContentOffset, 7)), "visible");
}

// The save dialog is shared: decrypt shows the filter the last encrypt set, and every
// opening starts from the path last confirmed in it.
TEST_F(CommandsOnFiles, SaveDialogStateCarriesOver) {
    WriteBytes(dir / "notes.txt", "notes");
    ASSERT_EQ(Encrypt(dir / "notes.txt", "pw", dir / "notes.txt.e"), CommandOutcome::Succeeded);
    ASSERT_EQ(Decrypt(dir / "notes.txt.e", "pw", dir / "again.txt"), CommandOutcome::Succeeded);
    ASSERT_EQ(surface.dialogsShown.size(), 2u);
    EXPECT_EQ(surface.dialogsShown[1].filter, "文本文件（*.txt）");
    EXPECT_EQ(surface.dialogsShown[1].defaultSuffix, "txt");
    EXPECT_EQ(surface.dialogsShown[1].fileName, dir / "notes.txt.e");
    ASSERT_EQ(Decrypt(dir / "notes.txt.e", "pw", std::nullopt), CommandOutcome::Cancelled);
    EXPECT_EQ(surface.dialogsShown[2].fileName, dir / "again.txt");
    EXPECT_EQ(surface.saveDialog.fileName, dir / "again.txt");  // a cancel keeps it
}

// Encrypting a file onto itself keeps its content; decrypting a protected file onto
// itself replaces it with the content.
TEST_P(DecryptCommand, OntoItself) {
    ahead = GetParam();
    WriteBytes(dir / "doc", "precious");
    ASSERT_EQ(Encrypt(dir / "doc", "pw", dir / "doc"), CommandOutcome::Succeeded);
    EXPECT_EQ(ReadProtectedFile(dir / "doc", "pw").content, Bytes("precious"));
    ASSERT_EQ(Decrypt(dir / "doc", "pw", dir / "doc"), CommandOutcome::Succeeded);
    EXPECT_EQ(ReadBytes(dir / "doc"), Bytes("precious"));
}

// A write that fails part way is reported, and the old destination stays whole; a check
// that fails as well is reported instead, as the checks come first.
TEST_P(DecryptCommand, FailedWritesAreReported) {
    ahead = GetParam();
    const ByteString big(200000, 0x42);
    WriteBytes(dir / "big", big);
    ASSERT_EQ(WriteProtectedFile(dir / "big.e", "pw", big), WriteOutcome::Written);
    ByteString damaged = ReadBytes(dir / "big.e");
    damaged.back() ^= 1;
    WriteBytes(dir / "damaged.e", damaged);
    WriteBytes(dir / "old", "old destination");
    struct Case {
        const char* what;
        std::function<CommandOutcome()> run;
        CommandOutcome outcome;
        std::string_view message;
    };
    const Case cases[] = {
        {"encrypt", [&] { return Encrypt(dir / "big", "pw", dir / "old"); }, CommandOutcome::WriteFailed,
         messages::EncryptedWriteFailed},
        {"decrypt", [&] { return Decrypt(dir / "big.e", "pw", dir / "old"); }, CommandOutcome::WriteFailed,
         messages::DecryptedWriteFailed},
        {"decrypt tampered", [&] { return Decrypt(dir / "damaged.e", "pw", dir / "old"); }, CommandOutcome::Tampered,
         messages::Tampered},
    };
    for (const Case& c : cases) {
        const std::optional<int> code = test::InLimitedChild({.fileBytes = 100000}, [&] {
            RemoveTemporaryFilesOnSignals();  // as both programs set their signals up
            return c.run() == c.outcome && surface.TakeMessage() == c.message ? 0 : 1;
        });
        if (!code) GTEST_SKIP() << "no limit on a file's size here";
        EXPECT_EQ(code, 0) << c.what;
        EXPECT_EQ(ReadBytes(dir / "old"), Bytes("old destination")) << c.what;
        EXPECT_TRUE(dir.Leftovers().empty()) << c.what;
    }
}

TEST_F(CommandsOnFiles, VerifyChecksWithoutWriting) {
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", Bytes("x")), WriteOutcome::Written);
    surface.fileName = dir / "p.e";
    surface.password = "pw";
    EXPECT_EQ(RunVerifyCommand(surface), CommandOutcome::Succeeded);
    EXPECT_EQ(surface.TakeMessage(), "加密文件“" + (dir / "p.e") + "”完好，密码正确！");
    surface.password = "wrong";
    EXPECT_EQ(RunVerifyCommand(surface), CommandOutcome::WrongPassword);
    EXPECT_EQ(surface.TakeMessage(), messages::WrongPassword);
    EXPECT_TRUE(surface.dialogsShown.empty());
    EXPECT_EQ(Entries(dir), std::vector<std::string>{"p.e"});
}

// Before the save dialog, encrypt makes sure of the password: an empty one stores the
// content in plain and is asked about; another is typed a second time.
TEST_F(CommandsOnFiles, EncryptConfirmsThePassword) {
    WriteBytes(dir / "plain.txt", "hello");
    struct Case {
        std::string what, password;
        std::deque<bool> yesNo;
        std::deque<std::optional<std::string>> again;
        CommandOutcome outcome;
        std::string_view message;
        bool questionAsked, passwordAsked, dialogShown;
    };
    const Case cases[] = {
        {"empty, answered no", "", {false}, {}, CommandOutcome::Cancelled, "", true, false, false},
        {"empty, answered yes", "", {true}, {}, CommandOutcome::Cancelled, "", true, false, true},
        {"typed again", "secret", {}, {"secret"}, CommandOutcome::Cancelled, "", false, true, true},
        {"typed again otherwise", "secret", {}, {"Secret"}, CommandOutcome::PasswordsDiffer, messages::PasswordsDiffer,
         false, true, false},
        {"second typing cancelled", "secret", {}, {std::nullopt}, CommandOutcome::Cancelled, "", false, true, false},
    };
    const auto before = Entries(dir);
    for (const Case& c : cases) {
        surface = FakeSurface();
        surface.yesNo = c.yesNo;
        surface.passwordAgain = c.again;
        // The save dialog is cancelled: what matters is whether it came at all.
        EXPECT_EQ(Encrypt(dir / "plain.txt", c.password, std::nullopt), c.outcome) << c.what;
        EXPECT_EQ(surface.TakeMessage(), c.message) << c.what;
        EXPECT_EQ(surface.questions, c.questionAsked ? std::vector{S(messages::EmptyPasswordQuestion)}
                                                     : std::vector<std::string>{}) << c.what;
        EXPECT_EQ(surface.passwordAsked, c.passwordAsked ? 1 : 0) << c.what;
        EXPECT_EQ(surface.dialogsShown.size(), c.dialogShown ? 1u : 0u) << c.what;
        EXPECT_EQ(Entries(dir), before) << c.what;
    }
}

// Every size the tool shows, by one rule: decimal units with their Chinese names, one
// decimal above 1000 bytes, rounded half up, the unit stepping up rather than showing 1000.
TEST(SizeText, OneRuleInChinese) {
    const struct {
        std::int64_t bytes;
        std::string shown, exact;
    } cases[] = {
        {-1, "", ""},
        {0, "0 字节", "0 字节"},
        {12, "12 字节", "12 字节"},
        {999, "999 字节", "999 字节"},
        {1000, "1.0 千字节", "1,000 字节"},
        {48'849, "48.8 千字节", "48,849 字节"},
        {48'850, "48.9 千字节", "48,850 字节"},
        {70'000, "70.0 千字节", "70,000 字节"},
        {999'949, "999.9 千字节", "999,949 字节"},
        {999'950, "1.0 兆字节", "999,950 字节"},
        {30'000'000, "30.0 兆字节", "30,000,000 字节"},
        {1'073'741'824, "1.1 吉字节", "1,073,741,824 字节"},
        {2'147'483'575, "2.1 吉字节", "2,147,483,575 字节"},
        {999'950'000'000'000'000, "1.0 艾字节", "999,950,000,000,000,000 字节"},
        {INT64_MAX, "9.2 艾字节", "9,223,372,036,854,775,807 字节"},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SizeText(c.bytes), c.shown) << c.bytes;
        EXPECT_EQ(ExactSizeText(c.bytes), c.exact) << c.bytes;
    }
}

// A file that already is a protected file is encrypted again only when the user says so:
// the question comes before the password is typed again and before the save dialog, and
// it is told by content (a file that begins with the magic is a protected file, damaged when
// too short for a header; a protected file's suffix on a plain file decides nothing).
TEST_F(CommandsOnFiles, EncryptAsksBeforeASecondLayer) {
    ASSERT_EQ(WriteProtectedFile(dir / "p.txt", "inner", Bytes("secret")), WriteOutcome::Written);
    WriteBytes(dir / "magic-only", "\x09\x50\x64\x45");
    WriteBytes(dir / "plain.e", "plain under a protected file's suffix");
    const std::string question(messages::AlreadyProtectedQuestion);
    struct Case {
        std::string what, source;
        std::deque<bool> yesNo;
        CommandOutcome outcome;
        std::vector<std::string> questions;
        int passwordAsked;
        bool written;
    };
    const Case cases[] = {
        {"protected, answered No", "p.txt", {false}, CommandOutcome::Cancelled, {question}, 0, false},
        {"protected, answered Yes", "p.txt", {true}, CommandOutcome::Succeeded, {question}, 1, true},
        {"the magic alone, answered No", "magic-only", {false}, CommandOutcome::Cancelled, {question}, 0, false},
        {"plain, a protected suffix", "plain.e", {}, CommandOutcome::Succeeded, {}, 1, true},
    };
    for (const Case& c : cases) {
        surface = FakeSurface();
        surface.yesNo = c.yesNo;
        const std::string destination = dir / "out";
        std::filesystem::remove(destination);
        EXPECT_EQ(Encrypt(dir / c.source, "outer", destination), c.outcome) << c.what;
        EXPECT_EQ(surface.questions, c.questions) << c.what;
        EXPECT_EQ(surface.passwordAsked, c.passwordAsked) << c.what;
        EXPECT_EQ(surface.dialogsShown.size(), c.written ? 1u : 0u) << c.what;
        EXPECT_EQ(std::filesystem::exists(destination), c.written) << c.what;
        if (c.written) {
            const RecordReading outer = ReadProtectedFile(destination, "outer");
            ASSERT_EQ(outer.check, RecordCheck::Passed) << c.what;
            EXPECT_EQ(outer.content, ReadBytes(dir / c.source)) << c.what;
        }
    }
}

// The largest source a record holds is accepted, one byte more is refused before the
// save dialog; sparse files make them cheap.
TEST_F(CommandsOnFiles, EncryptSizeLimitIsExact) {
    ASSERT_EQ(ContentLimit, 2147483575u);
    for (const std::size_t size : {ContentLimit, ContentLimit + 1}) {
        const std::string source = dir / "sparse";
        std::filesystem::resize_file((WriteBytes(source, ""), source), size);
        surface = FakeSurface();
        const bool fits = size == ContentLimit;
        EXPECT_EQ(Encrypt(source, "pw", std::nullopt), fits ? CommandOutcome::Cancelled : CommandOutcome::SourceUnreadable);
        EXPECT_EQ(surface.TakeMessage(), fits ? "" : messages::SourceTooLarge) << size;
        EXPECT_EQ(surface.dialogsShown.size(), fits ? 1u : 0u) << size;
    }
}

// A cancel while the work is a third of the way leaves the folder exactly as it was, an
// existing destination included, and shows nothing.
TEST_F(CommandsOnFiles, CancelLeavesEverythingAsItWas) {
    const ByteString content(96u << 20, 0x5a);
    WriteBytes(dir / "plain", content);
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", content), WriteOutcome::Written);
    WriteBytes(dir / "existing", "old");
    struct Case {
        std::string what;
        bool encrypt, ahead;
        std::string destination;
    };
    const Case cases[] = {
        {"encrypt, new destination", true, false, "new"},
        {"encrypt, existing destination", true, false, "existing"},
        {"decrypt in the window, new destination", false, false, "new"},
        {"decrypt in the window, existing destination", false, false, "existing"},
        {"decrypt ahead, new destination", false, true, "new"},
        {"decrypt ahead, existing destination", false, true, "existing"},
    };
    const auto before = Entries(dir);
    for (const Case& c : cases) {
        surface = FakeSurface();
        // The window's decrypt of a large file checks it first, then writes it: the cancel
        // comes in the work that writes.
        int works = 0;
        surface.besideWork = [&](WorkProgress& progress, const std::atomic<bool>& done) {
            if (++works == 1 && !c.encrypt && !c.ahead) return;
            FakeSurface::CancelAt(0.3)(progress, done);
        };
        ahead = c.ahead;
        const CommandOutcome outcome = c.encrypt ? Encrypt(dir / "plain", "pw", dir / c.destination)
                                                 : Decrypt(dir / "p.e", "pw", dir / c.destination);
        EXPECT_EQ(outcome, CommandOutcome::Cancelled) << c.what;
        EXPECT_TRUE(surface.messages.empty()) << c.what;
        EXPECT_EQ(Entries(dir), before) << c.what;
        EXPECT_EQ(ReadBytes(dir / "existing"), Bytes("old")) << c.what;
    }
}

// The window's decrypt of a large file reads it twice; a file that changed in between is
// altered, one that is gone says so, and nothing is written either way.
TEST_F(CommandsOnFiles, ProtectedFileChangedBeforeTheWriteIsAltered) {
    struct Case {
        std::string what;
        std::function<void()> change;
        CommandOutcome outcome;
        std::string_view message;
    };
    const Case cases[] = {
        {"a byte changed",
         [&] {
             ByteString bytes = ReadBytes(dir / "p.e");
             bytes[bytes.size() / 2] ^= 1;
             WriteBytes(dir / "p.e", bytes);
         },
         CommandOutcome::Tampered, messages::Tampered},
        {"moved away", [&] { std::filesystem::rename(dir / "p.e", dir / "elsewhere.e"); }, CommandOutcome::SourceMissing,
         messages::ProtectedOpenFailed},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(20u << 20, 1)), WriteOutcome::Written);
        surface = FakeSurface();
        surface.whileDialogOpen = c.change;
        EXPECT_EQ(Decrypt(dir / "p.e", "pw", dir / "out"), c.outcome) << c.what;
        EXPECT_EQ(surface.TakeMessage(), c.message) << c.what;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << c.what;
        EXPECT_TRUE(dir.Leftovers().empty()) << c.what;
    }
}

// A cancel that comes while the last step flushes the new file still leaves everything as
// it was: the rename is the last moment it is heard, and success is never claimed.
TEST_F(CommandsOnFiles, CancelDuringTheLastStepStillHolds) {
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(20u << 20, 4)), WriteOutcome::Written);
    for (const bool withAhead : {false, true}) {
        WriteBytes(dir / "existing", "old");
        surface = FakeSurface();
        int works = 0;
        const int last = withAhead ? 2 : 3;  // ahead: pass, finish; window: check, pass, finish
        surface.beforeWork = [&](WorkProgress& progress) {
            if (++works == last) progress.Cancel();
        };
        ahead = withAhead;
        EXPECT_EQ(Decrypt(dir / "p.e", "pw", dir / "existing"), CommandOutcome::Cancelled) << withAhead;
        EXPECT_EQ(works, last) << withAhead;
        EXPECT_TRUE(surface.messages.empty()) << withAhead;
        EXPECT_EQ(ReadBytes(dir / "existing"), Bytes("old")) << withAhead;
        EXPECT_TRUE(dir.Leftovers().empty()) << withAhead;
    }
}

// Decrypted in place, a protected file gives way to its content only as it was read: saved
// over before the content would take its place, whether before the new file's flush or
// while it waits for the disk, or written over while it is read (its content then no
// longer checks), it keeps what it has now, and is told to have changed.
TEST_F(CommandsOnFiles, DecryptInPlaceKeepsASaveMadeMeanwhile) {
    enum class When { BeforeTheReplacement, WhileFlushing, WhileRead };
    for (const When when : {When::BeforeTheReplacement, When::WhileFlushing, When::WhileRead}) {
        if (when != When::BeforeTheReplacement && test::ShareModesKept())
            GTEST_SKIP() << "the file read is open to no writer, and an open file cannot be replaced: no save comes "
                            "while it is read or flushed";
        const int what = int(when);
        const std::size_t size = when == When::WhileRead ? (32u << 20) : 11u;
        ASSERT_EQ(WriteProtectedFile(dir / "doc", "pw", ByteString(size, 7)), WriteOutcome::Written);
        const std::size_t fileSize = std::size_t(std::filesystem::file_size(dir / "doc"));
        surface = FakeSurface();
        surface.inPlace = true;
        bool saved = false;
        const auto saveOver = [&] {
            if (std::exchange(saved, true)) return;
            WriteBytes(dir / "saving", "saved meanwhile");
            std::filesystem::rename(dir / "saving", dir / "doc");
        };
        FlushGroup group(saveOver);
        int works = 0;
        surface.beforeWork = [&](WorkProgress& progress) {
            if (++works < 2) return;  // the pass, then the replacement
            if (when == When::WhileFlushing) progress.FlushTogether(&group);
            if (when == When::BeforeTheReplacement) saveOver();
        };
        const ByteString afterwards = Bytes("saved meanwhile");
        if (when == When::WhileRead) {
            surface.besideWork = [&](WorkProgress& progress, const std::atomic<bool>& done) {
                if (saved) return;
                while (!done && progress.Fraction() == 0.0) std::this_thread::yield();
                saved = true;
                std::fstream file(dir / "doc", std::ios::in | std::ios::out | std::ios::binary);
                ASSERT_TRUE(file.seekp(std::streamoff(fileSize - 4)) && file.write("more", 4) && file.flush());
            };
        }
        ahead = true;
        EXPECT_EQ(Decrypt(dir / "doc", "pw", dir / "doc"), CommandOutcome::SourceUnreadable) << what;
        EXPECT_TRUE(saved) << what;
        EXPECT_EQ(surface.TakeMessage(), messages::DecryptSourceChanged) << what;
        if (when == When::WhileRead) {
            const ByteString now = ReadBytes(dir / "doc");
            EXPECT_EQ(now.size(), fileSize) << what;
            EXPECT_TRUE(std::equal(now.end() - 4, now.end(), Bytes("more").begin())) << what;
        } else {
            EXPECT_EQ(ReadBytes(dir / "doc"), afterwards) << what;
        }
        EXPECT_TRUE(dir.Leftovers().empty()) << what;
    }
}

// A source that changes while it is encrypted is reported, and no torn copy is stored.
TEST_F(CommandsOnFiles, SourceChangedWhileEncryptedIsReported) {
    for (const bool grow : {true, false}) {
        WriteBytes(dir / "plain", ByteString(64u << 20, 3));
        surface = FakeSurface();
        bool changed = false;
        surface.besideWork = [&](WorkProgress& progress, const std::atomic<bool>& done) {
            while (!done && progress.Fraction() < 0.1) std::this_thread::yield();
            std::error_code error;
            if (grow) {
                changed = bool(std::ofstream(dir / "plain", std::ios::app) << "more");
            } else {
                std::filesystem::resize_file(dir / "plain", 1u << 20, error);
                changed = !error;
            }
        };
        const CommandOutcome outcome = Encrypt(dir / "plain", "pw", dir / "out");
        if (test::ShareModesKept()) {
            // The file read is open to no writer: the change is refused, and the copy is whole.
            EXPECT_FALSE(changed) << grow;
            EXPECT_EQ(outcome, CommandOutcome::Succeeded) << grow;
            EXPECT_EQ(ReadProtectedFile(dir / "out", "pw").content, ByteString(64u << 20, 3)) << grow;
            std::filesystem::remove(dir / "out");
            continue;
        }
        EXPECT_TRUE(changed) << grow;
        EXPECT_EQ(outcome, CommandOutcome::SourceUnreadable) << grow;
        EXPECT_EQ(surface.TakeMessage(), messages::SourceChanged) << grow;
        EXPECT_FALSE(std::filesystem::exists(dir / "out")) << grow;
        EXPECT_TRUE(dir.Leftovers().empty()) << grow;
    }
}

// The window's decrypt needs no more memory for a large file than for a small one: under
// an address-space limit well below the file's size it still gives the content back whole.
TEST_F(CommandsOnFiles, LargeDecryptInTheWindowNeedsLittleMemory) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "the address sanitizer cannot map its memory under an address-space limit";
    constexpr std::size_t Size = 512u << 20;
    {
        const ByteString content(Size, 0x77);
        ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", content), WriteOutcome::Written);
    }
    const std::optional<int> code = test::InLimitedChild({.memoryBytes = 256u << 20}, [&] {
        const CommandOutcome outcome = Decrypt(dir / "p.e", "pw", dir / "out");
        return outcome == CommandOutcome::Succeeded ? 0 : 20 + int(outcome);
    });
    if (!code) GTEST_SKIP() << "no limit on a process's memory here";
    ASSERT_EQ(code, 0);
    const ByteString out = ReadBytes(dir / "out");
    EXPECT_EQ(out.size(), Size);
    EXPECT_TRUE(std::all_of(out.begin(), out.end(), [](std::uint8_t b) { return b == 0x77; }));
}

// A read error says nothing of the file either: a file that fails every read (EIO), as
// this process's own memory does at its start, is unreadable, not "not protected".
TEST_F(CommandsOnFiles, ReadErrorIsNotAVerdict) {
    ahead = false;
    const std::string failing = test::FileFailingEveryRead();
    if (failing.empty()) GTEST_SKIP() << "no file here whose every read fails";
    EXPECT_EQ(Decrypt(failing, "pw", dir / "out"), CommandOutcome::SourceUnreadable);
    EXPECT_EQ(surface.TakeMessage(), messages::ProtectedUnreadable);
    EXPECT_FALSE(std::filesystem::exists(dir / "out"));
}

// Memory that cannot be had says nothing of the file: it is never called altered.
TEST_F(CommandsOnFiles, NoMemoryIsNotTampering) {
    if (UnderAddressSanitizer()) GTEST_SKIP() << "the address sanitizer cannot map its memory under an address-space limit";
    ASSERT_EQ(WriteProtectedFile(dir / "p.e", "pw", ByteString(12u << 20, 9)), WriteOutcome::Written);
    // Less than the content, more than the program: the content alone cannot be held.
    const std::optional<int> code = test::InLimitedChild({.memoryBytes = 120u << 20}, [&] {
        std::vector<std::unique_ptr<std::uint8_t[]>> ballast;
        try {
            for (;;) ballast.emplace_back(new std::uint8_t[1u << 20]);
        } catch (const std::bad_alloc&) {
        }
        for (int k = 0; k < 6 && !ballast.empty(); ++k) ballast.pop_back();  // room for the command, not the content
        const RecordReading reading = ReadProtectedFile(dir / "p.e", "pw");
        return reading.check == RecordCheck::Unreadable ? 0 : 20 + int(reading.check);
    });
    if (!code) GTEST_SKIP() << "no limit on a process's memory here";
    EXPECT_EQ(code, 0);
}

// Changing a password: each outcome with its one message, and the file's bytes as they
// were whenever the outcome is not success.
TEST_F(CommandsOnFiles, RekeyOutcomes) {
    const ByteString content = Bytes("some content\n");
    ASSERT_EQ(WriteProtectedFile(dir / "record", "old", content), WriteOutcome::Written);
    const ByteString record = ReadBytes(dir / "record");
    ByteString altered = record;
    altered.back() ^= 1;
    const std::string path = dir / "p.e";
    const std::string success = S(messages::RekeyedBefore) + path + S(messages::RekeyedAfter);
    struct Case {
        const char* what;
        ByteString file;  // nothing at the path when empty
        std::string password;
        std::optional<std::string> newPassword;
        std::deque<std::optional<std::string>> again;  // the new password typed again
        std::deque<bool> yesNo;
        CommandOutcome outcome;
        std::string message;
        std::string opensWith;  // the password the file then opens with
    };
    const std::vector<Case> cases = {
        {"changed", record, "old", "new", {}, {}, CommandOutcome::Succeeded, success, "new"},
        {"to the empty password, agreed", record, "old", "", {}, {true}, CommandOutcome::Succeeded, success, ""},
        {"to the empty password, refused", record, "old", "", {}, {false}, CommandOutcome::Cancelled, "", "old"},
        {"typed again otherwise", record, "old", "new", {"nwe"}, {}, CommandOutcome::PasswordsDiffer,
         S(messages::PasswordsDiffer), "old"},
        {"typing again cancelled", record, "old", "new", {std::nullopt}, {}, CommandOutcome::Cancelled, "", "old"},
        {"no new password to be had", record, "old", std::nullopt, {}, {}, CommandOutcome::Cancelled, "", "old"},
        {"new password not encodable", record, "old", "new\xf0\x9f\x94\x91", {}, {},
         CommandOutcome::PasswordNotEncodable, S(messages::PasswordNotEncodable), "old"},
        {"current password not encodable", record, "\xf0\x9f\x94\x91", "new", {}, {},
         CommandOutcome::PasswordNotEncodable, S(messages::PasswordNotEncodable), "old"},
        {"wrong current password", record, "olt", "new", {}, {}, CommandOutcome::WrongPassword,
         S(messages::WrongPassword), "old"},
        {"altered", altered, "old", "new", {}, {}, CommandOutcome::Tampered, S(messages::Tampered), ""},
        {"not protected", Bytes("plain words, not a record"), "old", "new", {}, {}, CommandOutcome::NotProtected,
         S(messages::NotProtected), ""},
        {"missing", {}, "old", "new", {}, {}, CommandOutcome::SourceMissing, S(messages::ProtectedOpenFailed), ""},
    };
    for (const Case& c : cases) {
        std::filesystem::remove(path);
        if (!c.file.empty()) WriteBytes(path, c.file);
        surface.fileName = path;
        surface.password = c.password;
        surface.newPassword = c.newPassword;
        surface.passwordAgain = c.again;
        surface.yesNo = c.yesNo;
        EXPECT_EQ(RunRekeyCommand(surface), c.outcome) << c.what;
        MessageStyle style{};
        EXPECT_EQ(surface.TakeMessage(&style), c.message) << c.what;
        if (c.outcome == CommandOutcome::Succeeded) {
            EXPECT_EQ(style, MessageStyle::Information) << c.what;
            const RecordReading reading = ReadProtectedFile(path, c.opensWith);
            EXPECT_EQ(reading.check, RecordCheck::Passed) << c.what;
            EXPECT_EQ(reading.content, content) << c.what;
        } else if (!c.file.empty()) {
            EXPECT_TRUE(ReadBytes(path) == c.file) << c.what;
        }
        EXPECT_TRUE(dir.Leftovers().empty()) << c.what;
    }
    EXPECT_EQ(surface.busy, 0);
}

// A cancel while the file is re-enciphered leaves it as it was, with nothing beside it.
TEST_F(CommandsOnFiles, RekeyCancelledLeavesTheFile) {
    const std::string path = dir / "p.e";
    ASSERT_EQ(WriteProtectedFile(path, "old", ByteString(24u << 20, 5)), WriteOutcome::Written);
    const ByteString before = ReadBytes(path);
    surface.fileName = path;
    surface.password = "old";
    surface.newPassword = "new";
    surface.besideWork = FakeSurface::CancelAt(0.3);
    EXPECT_EQ(RunRekeyCommand(surface), CommandOutcome::Cancelled);
    EXPECT_EQ(surface.TakeMessage(), "");
    EXPECT_TRUE(ReadBytes(path) == before);
    EXPECT_TRUE(dir.Leftovers().empty());
}

}  // namespace
}  // namespace jiajiemi
