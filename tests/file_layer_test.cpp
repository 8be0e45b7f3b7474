// SPDX-License-Identifier: MIT
// The file layer as every system builds it: the known-answer records written and read
// byte for byte, a replacement that takes the destination's place only when complete, and
// folders by descriptor.
#include "protect/folders.h"
#include "protect/record.h"
#include "protect/replace_file.h"
#include "tests/test_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>

namespace jiajiemi {
namespace {

namespace fs = std::filesystem;
using test::FromHex;
using test::ToHex;

// UTF-8 names inside, whatever the system's own encoding of paths.
fs::path PathOf(const std::string& utf8) { return fs::path(std::u8string(utf8.begin(), utf8.end())); }
std::string Utf8Of(const fs::path& path) {
    const std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

// A folder of its own under the system's temporary folder, removed with everything in it.
class Folder {
public:
    Folder() {
        std::random_device random;
        path_ = fs::temp_directory_path() / ("jiajiemi-test-" + std::to_string(random()) + "-文件夹");
        fs::create_directories(path_);
    }
    ~Folder() {
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    std::string operator/(const std::string& name) const { return Utf8Of(path_ / PathOf(name)); }
    std::string Path() const { return Utf8Of(path_); }
    // The names in the folder, sorted.
    std::vector<std::string> Names() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(path_)) names.push_back(Utf8Of(entry.path().filename()));
        std::sort(names.begin(), names.end());
        return names;
    }

private:
    fs::path path_;
};

ByteString Read(const std::string& path) {
    std::ifstream in(PathOf(path), std::ios::binary);
    return ByteString(std::istreambuf_iterator<char>(in), {});
}

void Write(const std::string& path, const ByteString& bytes) {
    std::ofstream out(PathOf(path), std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

std::string Text(const ByteString& bytes) { return std::string(bytes.begin(), bytes.end()); }

// Every known-answer record with a password: written here it is byte for byte the record,
// and the record (as another system wrote it) reads back as its content.
TEST(FileLayer, KnownRecordsAreWrittenAndReadByteForByte) {
    const Folder folder;
    int records = 0;
    for (const auto& line : test::ReadVectorLines("protected-vectors.txt")) {
        if (line.at(0) != "record" || line.at(1) == "-") continue;
        ++records;
        const std::string password = Text(FromHex(line.at(1)));
        const ByteString content = FromHex(line.at(2)), record = FromHex(line.at(3));

        const std::string written = folder / "写出.dat";
        ASSERT_EQ(WriteProtectedFile(written, password, content), WriteOutcome::Written);
        EXPECT_EQ(ToHex(Read(written)), line.at(3));

        const std::string plain = folder / "原文 with spaces.txt", encrypted = folder / "原文.dat";
        Write(plain, content);
        const FileEncryption encryption = EncryptFile(plain, encrypted, password);
        EXPECT_EQ(encryption.readFailure, ReadFailure::None);
        EXPECT_EQ(encryption.written, WriteOutcome::Written);
        EXPECT_EQ(ToHex(Read(encrypted)), line.at(3));

        const std::string stored = folder / "别处写的.dat";
        Write(stored, record);
        const RecordReading reading = ReadProtectedFile(stored, password);
        EXPECT_EQ(reading.check, RecordCheck::Passed);
        EXPECT_EQ(ToHex(reading.content), ToHex(content));
        EXPECT_EQ(ReadProtectedFile(stored, password + "x").check, RecordCheck::WrongPassword);
    }
    EXPECT_GE(records, 3);
}

TEST(FileLayer, ReplacementTakesThePlaceOnlyWhenComplete) {
    const Folder folder;
    const std::string destination = folder / "目标.txt";
    Write(destination, {'o', 'l', 'd'});
    const auto writeNew = [](PlainFile& file) {
        file.write("new", 3);
        return true;
    };
    const auto failHalfWay = [](PlainFile& file) {
        file.write("ne", 2);
        return false;
    };
    struct Case {
        const char* what;
        std::function<bool(PlainFile&)> write;
        Replacing replacing;
        WriteOutcome outcome;
        std::string content;
    };
    const Case cases[] = {
        {"a failed writing leaves the old file", failHalfWay, Replacing::Allowed, WriteOutcome::WriteFailed, "old"},
        {"replacing forbidden leaves the old file", writeNew, Replacing::Forbidden, WriteOutcome::OpenFailed, "old"},
        {"replacing allowed puts the new file in place", writeNew, Replacing::Allowed, WriteOutcome::Written, "new"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(ReplaceFile(destination, {}, 0, c.write, c.replacing), c.outcome);
        EXPECT_EQ(Text(Read(destination)), c.content);
        // No temporary file is left beside it, whatever the outcome.
        EXPECT_EQ(folder.Names(), std::vector<std::string>{"目标.txt"});
    }

    // A new destination, and one whose folder is missing.
    EXPECT_EQ(ReplaceFile(folder / "新.txt", {}, 0, writeNew, Replacing::Forbidden), WriteOutcome::Written);
    EXPECT_EQ(Text(Read(folder / "新.txt")), "new");
    EXPECT_EQ(ReplaceFile(folder / "没有/新.txt", {}, 0, writeNew), WriteOutcome::OpenFailed);
    // A folder at the name is never replaced.
    fs::create_directory(PathOf(folder / "夹"));
    EXPECT_EQ(ReplaceFile(folder / "夹", {}, 0, writeNew), WriteOutcome::OpenFailed);
    EXPECT_TRUE(fs::is_directory(PathOf(folder / "夹")));
}

// A file replaced in place by its other form: readable again with the password, its dates
// kept, and nothing else in the folder.
TEST(FileLayer, InPlaceRoundTripKeepsTheDate) {
    const Folder folder;
    const std::string file = folder / "账本 2026.xlsx";
    ByteString content(300000);
    std::mt19937 random(7);
    for (auto& b : content) b = std::uint8_t(random());
    Write(file, content);
    const auto before = fs::last_write_time(PathOf(file)) - std::chrono::hours(24);
    fs::last_write_time(PathOf(file), before);

    const FileEncryption encryption =
        EncryptFile(file, file, "密码", Unwatched(), Replacing::Allowed, InPlace::Yes);
    ASSERT_EQ(encryption.written, WriteOutcome::Written);
    EXPECT_EQ(fs::last_write_time(PathOf(file)), before);
    EXPECT_EQ(folder.Names(), std::vector<std::string>{"账本 2026.xlsx"});
    const RecordReading reading = ReadProtectedFile(file, "密码");
    ASSERT_EQ(reading.check, RecordCheck::Passed);
    EXPECT_TRUE(reading.content == content);
}

// A folder opened by its path lists its names with their kinds; a name in it is looked at,
// opened and made through its descriptor, and a file is no folder to open.
TEST(FileLayer, FoldersByDescriptor) {
    Folder folder;
    Write(folder / "文件.txt", {1, 2, 3});
    ASSERT_EQ(MakeFolder(ByPath, folder / "子", 0700), 0);
    EXPECT_EQ(MakeFolder(ByPath, folder / "子", 0700), EEXIST);
    const Descriptor open = OpenFolder(ByPath, folder.Path(), Links::Followed);
    ASSERT_TRUE(open);
    std::vector<FolderEntry> entries;
    ASSERT_TRUE(ListFolder(open.get(), entries));
    std::sort(entries.begin(), entries.end(), [](const FolderEntry& x, const FolderEntry& y) { return x.name < y.name; });
    ASSERT_EQ(entries.size(), 2u);
    EXPECT_EQ(entries[0].name, "子");
    EXPECT_EQ(entries[0].kind, NameKind::Folder);
    EXPECT_EQ(entries[1].name, "文件.txt");
    EXPECT_EQ(entries[1].kind, NameKind::Regular);

    const NameInfo file = InfoOfName(open.get(), "文件.txt", Links::NotFollowed);
    EXPECT_EQ(file.kind, NameKind::Regular);
    EXPECT_EQ(file.state.stamp.size, 3);
    EXPECT_EQ(InfoOfName(open.get(), "gone", Links::NotFollowed).kind, NameKind::Missing);
    const Descriptor read = OpenFileForReading(open.get(), "文件.txt", Links::NotFollowed);
    ASSERT_TRUE(read);
    EXPECT_EQ(InfoOfOpen(read.get()).state, file.state);
    EXPECT_FALSE(OpenFolder(open.get(), "文件.txt", Links::NotFollowed));

    EXPECT_EQ(MakeFolder(open.get(), "新", 0700), 0);
    EXPECT_EQ(InfoOfName(ByPath, folder / "新", Links::Followed).kind, NameKind::Folder);
    const Descriptor inner = OpenFolder(open.get(), "子", Links::NotFollowed);
    ASSERT_TRUE(inner);
    const NameInfo named = InfoOfName(open.get(), "子", Links::NotFollowed);
    const NameInfo opened = InfoOfOpen(inner.get());
    EXPECT_EQ(opened.kind, NameKind::Folder);
    EXPECT_EQ(opened.state.device, named.state.device);
    EXPECT_EQ(opened.state.inode, named.state.inode);

    EXPECT_TRUE(NameExists(folder / "文件.txt"));
    EXPECT_FALSE(NameExists(folder / "gone"));
    EXPECT_TRUE(PatternMatches(folder / "*.txt"));
    EXPECT_FALSE(PatternMatches(folder / "*.png"));
}

}  // namespace
}  // namespace jiajiemi
