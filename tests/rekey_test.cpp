// SPDX-License-Identifier: MIT
// Changing a protected file's password: the result is what a direct encryption under the
// new password gives, every refusal leaves the file's bytes and metadata as they were,
// and nothing short of a whole new file (a cancel, a full disk, a kill, a byte that reads
// back otherwise) touches the old; written straight to the disk or through the system's cache.
#include "protect/record_rekey.h"
#include "protect/flush_group.h"
#include "protect/parallel.h"
#include "protect/record.h"
#include "protect/temporary_files.h"
#include "tests/child_process.h"
#include "tests/temp_dir.h"
#include "tests/test_vectors.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <csignal>
#include <dlfcn.h>
#include <fcntl.h>
#include <filesystem>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/xattr.h>
#include <thread>
#include <unistd.h>

// Reads at a position are counted, and the one numbered changedReadAtAPosition gives its
// first byte changed: what a disk or a file system might do to bytes written. The name
// the system's headers give pread where offsets are 64 bits on a 32-bit system is the one
// taken over.
std::atomic<int> readsAtAPosition{0};
std::atomic<int> changedReadAtAPosition{0};

#if defined(_FILE_OFFSET_BITS) && _FILE_OFFSET_BITS == 64 && !defined(__LP64__)
#define JIAJIEMI_PREAD_NAME "pread64"
#else
#define JIAJIEMI_PREAD_NAME "pread"
#endif

extern "C" ssize_t pread(int fd, void* buffer, size_t count, off_t offset) {
    using Pread = ssize_t (*)(int, void*, size_t, off_t);
    static const auto real = reinterpret_cast<Pread>(dlsym(RTLD_NEXT, JIAJIEMI_PREAD_NAME));
    const ssize_t got = real(fd, buffer, count, offset);
    if (changedReadAtAPosition != 0 && ++readsAtAPosition == changedReadAtAPosition && got > 0)
        static_cast<std::uint8_t*>(buffer)[0] ^= 0x20;
    return got;
}

// Runs, when set, before each readlinkat of the process: a test's way into the moment a
// name is looked up.
std::function<void()> beforeReadLink;

extern "C" ssize_t readlinkat(int folder, const char* name, char* buffer, size_t size) {
    using Readlinkat = ssize_t (*)(int, const char*, char*, size_t);
    static const auto real = reinterpret_cast<Readlinkat>(dlsym(RTLD_NEXT, "readlinkat"));
    if (beforeReadLink) beforeReadLink();
    return real(folder, name, buffer, size);
}

namespace jiajiemi {
namespace {

using test::Bytes;
using test::InChild;
using test::ReadBytes;
using test::TempDir;
using test::WriteBytes;

ByteString Pattern(std::size_t size, unsigned seed) {
    ByteString bytes(size);
    for (std::size_t k = 0; k < size; ++k) bytes[k] = std::uint8_t(k * seed + k / 4093 + seed);
    return bytes;
}

ByteString Record(const TempDir& dir, std::string_view password, const ByteString& content) {
    const std::string path = dir / "record";
    EXPECT_EQ(WriteProtectedFile(path, password, content), WriteOutcome::Written);
    return ReadBytes(path);
}

// What tells a file apart, besides its bytes.
struct Metadata {
    ino_t inode = 0;
    mode_t mode = 0;
    struct timespec modified {};
    bool operator==(const Metadata& other) const {
        return inode == other.inode && mode == other.mode && modified.tv_sec == other.modified.tv_sec &&
               modified.tv_nsec == other.modified.tv_nsec;
    }
};

Metadata MetadataOf(const std::string& path) {
    struct stat info {};
    EXPECT_EQ(stat(path.c_str(), &info), 0);
    return {info.st_ino, info.st_mode, info.st_mtim};
}

// The two ways the new file is written: straight to the disk where the file system allows
// it, and through the system's cache, as in a run of many files, whose work stays on the
// calling thread.
enum class Writing { AsAlone, InARun };
const Writing Writings[] = {Writing::AsAlone, Writing::InARun};
const char* NameOf(Writing writing) { return writing == Writing::AsAlone ? "alone" : "in a run"; }

RecordRekeying Rekey(Writing writing, const std::string& path, std::string_view oldPassword,
                     std::string_view newPassword, WorkProgress& progress = Unwatched()) {
    std::optional<StayOnThisThread> staying;
    if (writing == Writing::InARun) staying.emplace();
    return RekeyProtectedFile(path, oldPassword, newPassword, progress);
}

// Whether files in folder may be written straight to the disk.
bool DirectWritesIn(const std::string& folder) {
#ifdef STATX_DIOALIGN
    const int fd = open(folder.c_str(), O_TMPFILE | O_RDWR | O_CLOEXEC, 0600);
    if (fd < 0) return false;
    struct statx info {};
    const bool direct = statx(fd, "", AT_EMPTY_PATH, STATX_DIOALIGN, &info) == 0 &&
                        (info.stx_mask & STATX_DIOALIGN) != 0 && info.stx_dio_offset_align != 0;
    close(fd);
    return direct;
#else
    (void)folder;
    return false;
#endif
}

// How many of the file's pages are in the system's cache.
std::size_t PagesCached(const std::string& path) {
    const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    struct stat info {};
    if (fd < 0 || fstat(fd, &info) != 0 || info.st_size == 0) return 0;
    void* map = mmap(nullptr, std::size_t(info.st_size), PROT_READ, MAP_SHARED, fd, 0);
    close(fd);
    if (map == MAP_FAILED) return 0;
    const std::size_t page = std::size_t(sysconf(_SC_PAGESIZE));
    std::vector<unsigned char> resident((std::size_t(info.st_size) + page - 1) / page);
    std::size_t cached = 0;
    if (mincore(map, std::size_t(info.st_size), resident.data()) == 0)
        cached = std::size_t(std::count_if(resident.begin(), resident.end(), [](unsigned char r) { return r & 1; }));
    munmap(map, std::size_t(info.st_size));
    return cached;
}

// Rekeyed, a record is byte for byte the record of its content under the new password:
// small and large contents, across blocks and pieces, to and from the empty password.
TEST(Rekey, GivesTheRecordOfADirectEncryption) {
    TempDir dir;
    struct Case {
        std::size_t size;
        std::string oldPassword;
        std::string newPassword;
    };
    const Case cases[] = {
        {0, "secret", "fresh"},
        {1, "secret", "fresh"},
        {4096 - 72, "secret", "fresh"},
        {4096 - 71, "secret", "\xc3\xdc\xc2\xeb"},  // "密码" as CP936 bytes
        {(1u << 20) - 72, "secret", "fresh"},        // the file one whole piece
        {(2u << 20) - 71, "secret", "fresh"},        // and one byte into a third
        {(3u << 20) + 5, "secret", "another one"},   // several pieces of the ring
        {1000, "", "fresh"},                          // a plain record gets a password
        {(1u << 20) + 1, "secret", ""},               // and gives it up
        {777, "same", "same"},
    };
    for (const Case& c : cases) for (const Writing writing : Writings) {
        const std::string what = std::to_string(c.size) + " bytes, \"" + c.oldPassword + "\" to \"" + c.newPassword +
                                 "\", " + NameOf(writing);
        const ByteString content = Pattern(c.size, unsigned(c.size % 251) + 3);
        const std::string path = dir / "p";
        WriteBytes(path, Record(dir, c.oldPassword, content));
        WorkProgress progress;
        const RecordRekeying rekeying = Rekey(writing, path, c.oldPassword, c.newPassword, progress);
        EXPECT_EQ(rekeying.check, RecordCheck::Passed) << what;
        EXPECT_EQ(rekeying.written, WriteOutcome::Written) << what;
        EXPECT_FALSE(rekeying.changed) << what;
        EXPECT_TRUE(ReadBytes(path) == Record(dir, c.newPassword, content)) << what;
        const RecordReading reading = ReadProtectedFile(path, c.newPassword);
        EXPECT_EQ(reading.check, RecordCheck::Passed) << what;
        EXPECT_TRUE(reading.content == content) << what;
        if (c.oldPassword != c.newPassword) {
            EXPECT_EQ(ReadProtectedFile(path, c.oldPassword).check, RecordCheck::WrongPassword) << what;
        }
        if (c.size > 0) {
            EXPECT_DOUBLE_EQ(progress.Fraction(), 1.0) << what;
        }
        EXPECT_TRUE(dir.Leftovers().empty()) << what;
    }
}

// Written straight to the disk, a large file leaves the system's cache as it found it:
// none of the new file's pages are kept there. Through the cache, they are.
TEST(Rekey, AloneTheNewFileGoesStraightToTheDisk) {
    TempDir dir;
    if (!DirectWritesIn(dir.path())) GTEST_SKIP() << "the file system here has no writing straight to the disk";
    const std::string path = dir / "p";
    const ByteString old = Record(dir, "secret", Pattern(3u << 20, 7));
    WriteBytes(path, old);
    ASSERT_EQ(Rekey(Writing::AsAlone, path, "secret", "fresh").written, WriteOutcome::Written);
    EXPECT_EQ(PagesCached(path), 0u);
    ASSERT_EQ(Rekey(Writing::InARun, path, "fresh", "secret").written, WriteOutcome::Written);
    EXPECT_GT(PagesCached(path), 0u);
    EXPECT_TRUE(ReadBytes(path) == old);
}

// A large old file's last descriptor closes on a thread of its own once the new file has
// taken its place, so that the change need not wait while the file system frees the old
// file's blocks: it is closed all the same, and nothing else is left open.
TEST(Rekey, ALargeOldFileIsClosedAfterTheChange) {
    TempDir dir;
    const std::string path = dir / "p";
    const ByteString content = Pattern(64u << 20, 5);
    WriteBytes(path, Record(dir, "secret", content));
    const auto openDescriptors = [] {
        return std::distance(std::filesystem::directory_iterator("/proc/self/fd"), {});
    };
    const auto before = openDescriptors();
    ASSERT_EQ(Rekey(Writing::AsAlone, path, "secret", "fresh").written, WriteOutcome::Written);
    for (int k = 0; k < 1000 && openDescriptors() != before; ++k)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_TRUE(ReadProtectedFile(path, "fresh").content == content);
}

// Every record that decrypt refuses is refused with decrypt's verdict and left exactly as
// it was; every record it passes is rekeyed to the record of what it gives.
TEST(Rekey, DamagedRecordsGetDecryptsVerdictAndStayAsTheyWere) {
    TempDir dir;
    const ByteString record = Record(dir, "secret", Pattern((2u << 20) + 9, 7));
    const ByteString small = Record(dir, "secret", Bytes("hello\n"));
    const ByteString empty = Record(dir, "secret", {});
    auto flip = [](ByteString r, std::size_t at) { r.at(at) ^= 0x01; return r; };
    auto cut = [](const ByteString& r, std::size_t length) { return ByteString(r.begin(), r.begin() + std::ptrdiff_t(length)); };
    auto append = [](ByteString r) { r.insert(r.end(), {1, 2, 3}); return r; };
    struct Case {
        const char* what;
        ByteString file;
        std::string password;
    };
    const Case cases[] = {
        {"intact", record, "secret"},
        {"wrong password", record, "wrong"},
        {"empty password on a keyed record", small, ""},
        {"password digest changed", flip(small, 10), "secret"},
        {"content digest changed", flip(small, 40), "secret"},
        {"length changed", flip(small, ContentLengthOffset), "secret"},
        {"first content byte changed", flip(record, ContentOffset), "secret"},
        {"a byte in the middle changed", flip(record, record.size() / 2), "secret"},
        {"last content byte changed", flip(record, record.size() - 1), "secret"},
        {"cut inside the magic", cut(small, 2), "secret"},
        {"only the magic", cut(small, 4), "secret"},
        {"cut inside the content digest", cut(small, 50), "secret"},
        {"cut inside the length", cut(small, 70), "secret"},
        {"cut inside the content", cut(record, record.size() - 4096), "secret"},
        {"bytes appended", append(small), "secret"},
        {"empty content, length cut off", cut(empty, ContentLengthOffset), "secret"},
        {"not a protected file", Bytes("just some text, long enough to hold a header of seventy-two bytes......"),
         "secret"},
        {"empty file", {}, "secret"},
    };
    const std::string path = dir / "p";
    for (const Case& c : cases) {
        WriteBytes(path, c.file);
        ASSERT_EQ(chmod(path.c_str(), 0640), 0);
        const struct timespec times[2] = {{1000000000, 5}, {1000000000, 7}};
        ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
        const Metadata before = MetadataOf(path);
        const RecordReading decrypted = ReadProtectedFile(path, c.password);

        const RecordRekeying rekeying = RekeyProtectedFile(path, c.password, "fresh");
        EXPECT_EQ(rekeying.check, decrypted.check) << c.what;
        if (decrypted.check == RecordCheck::Passed) {
            EXPECT_EQ(rekeying.written, WriteOutcome::Written) << c.what;
            EXPECT_TRUE(ReadBytes(path) == Record(dir, "fresh", decrypted.content)) << c.what;
            const Metadata after = MetadataOf(path);
            EXPECT_EQ(after.mode, before.mode) << c.what;
            EXPECT_EQ(after.modified.tv_nsec, before.modified.tv_nsec) << c.what;
        } else {
            EXPECT_TRUE(ReadBytes(path) == c.file) << c.what;
            EXPECT_TRUE(MetadataOf(path) == before) << c.what;
        }
        EXPECT_TRUE(dir.Leftovers().empty()) << c.what;
    }
    for (const std::string& missing : {dir / "missing", dir.path().string(), std::string()}) {
        EXPECT_EQ(RekeyProtectedFile(missing, "secret", "fresh").check, RecordCheck::OpenFailed) << missing;
        EXPECT_FALSE(OpensWith(missing, "secret")) << missing;
    }
    // Which password opens a file is told by its header alone.
    WriteBytes(path, small);
    EXPECT_TRUE(OpensWith(path, "secret"));
    EXPECT_FALSE(OpensWith(path, "fresh"));
    WriteBytes(path, cut(small, 40));  // the content cut away: the password still told
    EXPECT_TRUE(OpensWith(path, "secret"));
    WriteBytes(path, Bytes("just some text"));
    EXPECT_FALSE(OpensWith(path, "secret"));
}

// The replacement keeps what the old file had: mode with its set-group-ID bit, extended
// attributes, dates; a symbolic link stays a link to the file rekeyed.
TEST(Rekey, KeepsWhatTheOldFileHad) {
    TempDir dir;
    const ByteString content = Pattern(5000, 11);
    const std::string path = dir / "p";
    WriteBytes(path, Record(dir, "secret", content));
    ASSERT_EQ(chmod(path.c_str(), 02640), 0);
    const bool xattrs = setxattr(path.c_str(), "user.note", "kept", 4, 0) == 0;
    const struct timespec times[2] = {{1200000000, 1}, {1300000000, 2}};
    ASSERT_EQ(utimensat(AT_FDCWD, path.c_str(), times, 0), 0);
    ASSERT_EQ(symlink("p", (dir / "link").c_str()), 0);

    EXPECT_EQ(RekeyProtectedFile(dir / "link", "secret", "fresh").written, WriteOutcome::Written);
    struct stat info {};
    ASSERT_EQ(lstat((dir / "link").c_str(), &info), 0);
    EXPECT_TRUE(S_ISLNK(info.st_mode));
    ASSERT_EQ(stat(path.c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, 02640u);
    EXPECT_EQ(info.st_mtim.tv_sec, times[1].tv_sec);
    EXPECT_EQ(info.st_mtim.tv_nsec, times[1].tv_nsec);
    if (xattrs) {
        char value[8] = {};
        EXPECT_EQ(getxattr(path.c_str(), "user.note", value, sizeof value), 4);
        EXPECT_STREQ(value, "kept");
    }
    EXPECT_TRUE(ReadProtectedFile(path, "fresh").content == content);
}

// What cannot give a whole new file leaves the old one: a file that may not be written, a
// full disk (a file-size limit), a cancel, a kill -9 mid-way.
TEST(Rekey, NothingShortOfAWholeNewFileTouchesTheOld) {
    TempDir dir;
    const std::string path = dir / "p";
    const ByteString old = Record(dir, "secret", Pattern((4u << 20) + 3, 13));

    WriteBytes(path, old);
    ASSERT_EQ(chmod(path.c_str(), 0444), 0);
    if (access(path.c_str(), W_OK) != 0) {  // not as root, who may write anything
        const RecordRekeying refused = RekeyProtectedFile(path, "secret", "fresh");
        EXPECT_EQ(refused.check, RecordCheck::Passed);
        EXPECT_EQ(refused.written, WriteOutcome::OpenFailed);
        EXPECT_TRUE(ReadBytes(path) == old);
    }
    ASSERT_EQ(chmod(path.c_str(), 0644), 0);

    const int limited = InChild([&] {
        RemoveTemporaryFilesOnSignals();  // as the programs do: the limit fails the write
        const rlimit limit{1u << 20, 1u << 20};
        setrlimit(RLIMIT_FSIZE, &limit);
        const RecordRekeying rekeying = RekeyProtectedFile(path, "secret", "fresh");
        return rekeying.check == RecordCheck::Passed && rekeying.written == WriteOutcome::WriteFailed ? 0 : 1;
    });
    EXPECT_EQ(limited, 0);
    EXPECT_TRUE(ReadBytes(path) == old);
    EXPECT_TRUE(dir.Leftovers().empty());

    WorkProgress cancelled;
    cancelled.Cancel();
    EXPECT_THROW(RekeyProtectedFile(path, "secret", "fresh", cancelled), WorkCancelled);
    EXPECT_TRUE(ReadBytes(path) == old);
    EXPECT_TRUE(dir.Leftovers().empty());

    // Killed once it has written part of the new file: the old file is whole, and the new
    // one, nameless until complete, is gone with the process.
    const ByteString large = Record(dir, "secret", Pattern(24u << 20, 19));
    WriteBytes(path, large);
    const pid_t child = fork();
    if (child == 0) {
        for (;;) RekeyProtectedFile(path, "secret", "fresh");
    }
    // The file being written is found among the child's open files: in the folder, and
    // not the old file.
    const std::string descriptors = "/proc/" + std::to_string(child) + "/fd";
    struct stat oldInfo {};
    ASSERT_EQ(stat(path.c_str(), &oldInfo), 0);
    bool seen = false;
    for (int k = 0; k < 20000 && !seen; ++k) {
        std::error_code error;
        for (const auto& entry : std::filesystem::directory_iterator(descriptors, error)) {
            struct stat info {};
            seen = seen || (stat(entry.path().c_str(), &info) == 0 && S_ISREG(info.st_mode) &&
                            info.st_dev == oldInfo.st_dev && info.st_ino != oldInfo.st_ino &&
                            info.st_size > ContentOffset + 4096);
        }
        if (!seen) usleep(100);
    }
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    EXPECT_TRUE(seen) << "the child never got to write";
    const ByteString now = ReadBytes(path);
    // The child may have finished changes before the kill: the file is then the new record.
    EXPECT_TRUE(now == large || ReadProtectedFile(path, "fresh").check == RecordCheck::Passed);
    EXPECT_EQ(ReadProtectedFile(path, now == large ? "secret" : "fresh").check, RecordCheck::Passed);
    EXPECT_TRUE(dir.Leftovers().empty());
}

// A file written while it is rekeyed keeps that change: the rekeying finds it and leaves
// the file alone. Appended to, its content still checks; its last bytes written over
// (before the pass reaches them, most likely), it no longer does, and is no damaged file
// for that.
TEST(Rekey, AFileChangedMeanwhileIsLeftAlone) {
    for (const bool overLastBytes : {false, true}) {
        TempDir dir;
        const std::string path = dir / "p";
        const ByteString record = Record(dir, "secret", Pattern(48u << 20, 17));
        WriteBytes(path, record);
        WorkProgress progress;
        RecordRekeying rekeying;
        std::thread worker([&] { rekeying = RekeyProtectedFile(path, "secret", "fresh", progress); });
        while (progress.Fraction() == 0.0) std::this_thread::yield();
        {
            const int fd = open(path.c_str(), O_WRONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            const off_t at = overLastBytes ? off_t(record.size() - 4) : off_t(record.size());
            ASSERT_EQ(pwrite(fd, "more", 4, at), 4);
            close(fd);
        }
        const ByteString changed = ReadBytes(path);
        worker.join();
        if (!overLastBytes) {
            EXPECT_EQ(rekeying.check, RecordCheck::Passed);
        }
        EXPECT_TRUE(rekeying.changed) << overLastBytes;
        EXPECT_EQ(rekeying.written, WriteOutcome::WriteFailed) << overLastBytes;
        EXPECT_TRUE(ReadBytes(path) == changed) << overLastBytes;
        EXPECT_TRUE(dir.Leftovers().empty()) << overLastBytes;
    }
}

// Up to the rename, the new file replaces only the file that was read, as it was: a save
// that lands while the new file waits for the disk is kept, and a name that someone steers
// to another folder while it is looked up (a link swapped in and out again) leads the new
// file nowhere. The file keeps what it is now, and nothing is left anywhere, with either
// kind of temporary file.
TEST(Rekey, OnlyTheFileReadGivesWayToTheNewOne) {
    TempDir dir;
    const std::string path = dir / "p";
    const std::string elsewhere = dir / "elsewhere";
    const ByteString record = Record(dir, "secret", Pattern(3u << 20, 5));
    const ByteString saved = Record(dir, "secret", Pattern(1000, 9));  // what an editor saves
    const auto saveOver = [&] {
        WriteBytes(dir / "p.saving", saved);
        ASSERT_EQ(rename((dir / "p.saving").c_str(), path.c_str()), 0);
    };
    const auto writeInPlace = [&] {
        const int fd = open(path.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC);
        ASSERT_GE(fd, 0);
        ASSERT_EQ(write(fd, "x", 1), 1);
        close(fd);
    };
    // The first lookup finds a link to elsewhere/p in the file's place; the next one, made
    // in elsewhere, finds the file back in its own place.
    int lookups = 0;
    const auto steerAway = [&] {
        if (++lookups == 1) {
            ASSERT_EQ(rename(path.c_str(), (dir / "p.real").c_str()), 0);
            ASSERT_EQ(symlink((elsewhere + "/p").c_str(), path.c_str()), 0);
        } else if (lookups == 2) {
            ASSERT_EQ(unlink(path.c_str()), 0);
            ASSERT_EQ(rename((dir / "p.real").c_str(), path.c_str()), 0);
        }
    };
    struct Case {
        const char* what;
        std::function<void()> whileFlushing;  // while the new file waits for the disk
        std::function<void()> whileLookingUp;
    };
    const Case cases[] = {
        {"saved over", saveOver, {}},
        {"written in place", writeInPlace, {}},
        {"its name steered elsewhere", {}, steerAway},
    };
    for (const bool nameless : {true, false}) {
        for (const Case& c : cases) {
            const std::string what = std::string(c.what) + (nameless ? "" : ", named temporary file");
            AllowNamelessTemporaryFiles(nameless);
            std::filesystem::remove_all(elsewhere);
            std::filesystem::create_directory(elsewhere);
            WriteBytes(path, record);
            lookups = 0;
            std::optional<ByteString> afterwards;
            FlushGroup group([&] {
                if (c.whileFlushing && !afterwards) {
                    c.whileFlushing();
                    afterwards = ReadBytes(path);
                }
            });
            WorkProgress progress;
            progress.FlushTogether(&group);
            beforeReadLink = c.whileLookingUp;
            const RecordRekeying rekeying = RekeyProtectedFile(path, "secret", "fresh", progress);
            beforeReadLink = {};
            AllowNamelessTemporaryFiles(true);
            EXPECT_EQ(rekeying.check, RecordCheck::Passed) << what;
            EXPECT_TRUE(rekeying.changed) << what;
            EXPECT_EQ(rekeying.written, WriteOutcome::WriteFailed) << what;
            EXPECT_TRUE(ReadBytes(path) == afterwards.value_or(record)) << what;
            EXPECT_TRUE(std::filesystem::is_empty(elsewhere)) << what;
            std::filesystem::remove_all(elsewhere);
            EXPECT_TRUE(dir.Leftovers().empty()) << what;
        }
    }
}

// The new file is read back as it is written, before it takes the old one's place: a byte
// of its header or of a piece of its content that reads back other than it was written
// fails the change, and the old file stays as it was with nothing left beside it. The
// pieces are read back in order, one after the other, then the first block with the header.
TEST(Rekey, WhatReadsBackOtherwiseFailsTheChange) {
    struct Case {
        const char* what;
        std::size_t contentSize;
        int changedRead;  // which read at a position gives a changed byte
    };
    const std::size_t size = (3u << 20) + 5;  // the file is four pieces, the last one 77 bytes
    const Case cases[] = {
        {"a piece of the content", size, 3},
        {"the last, short piece", size, 4},
        {"the header", size, 5},
        {"the header of an empty content", 0, 1},
    };
    for (const Case& c : cases) for (const Writing writing : Writings) {
        const std::string what = std::string(c.what) + ", " + NameOf(writing);
        TempDir dir;
        const std::string path = dir / "p";
        const ByteString old = Record(dir, "secret", Pattern(c.contentSize, 17));
        WriteBytes(path, old);
        const Metadata before = MetadataOf(path);
        readsAtAPosition = 0;
        changedReadAtAPosition = c.changedRead;
        const RecordRekeying rekeying = Rekey(writing, path, "secret", "fresh");
        changedReadAtAPosition = 0;
        EXPECT_EQ(rekeying.check, RecordCheck::Passed) << what;
        EXPECT_EQ(rekeying.written, WriteOutcome::WriteFailed) << what;
        EXPECT_TRUE(ReadBytes(path) == old) << what;
        EXPECT_TRUE(MetadataOf(path) == before) << what;
        EXPECT_TRUE(dir.Leftovers().empty()) << what;
        // Read back as written, the same file changes.
        EXPECT_EQ(Rekey(writing, path, "secret", "fresh").written, WriteOutcome::Written) << what;
    }
}

}  // namespace
}  // namespace jiajiemi
