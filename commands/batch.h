// SPDX-License-Identifier: MIT
// Many files at once: the walk of the names given, content deciding which files a command
// takes, and the run of the one-file commands over them on several workers, with one
// report per file and a summary. The command-line tool and the window's batch view both
// drive it; neither holds a loop of checks of its own.
//
// A batch calls RunEncryptCommand, RunDecryptCommand, RunVerifyCommand or RunRekeyCommand
// once per file, through a surface of its own: the file name is the source, the save
// dialog confirms the destination known ahead (the source itself in place, its place under
// the out folder otherwise), no question is asked (the password was confirmed once for the
// run), and the
// one message the command shows becomes the file's line. Every message of one file is
// therefore the command's; the batch adds only the skip lines and the summary.
//
// Threads: RunBatch runs on the caller's thread and returns when every file is finished,
// skipped or cancelled. The files are worked on by BatchRequest::jobs worker threads; the
// callbacks of BatchCallbacks are called from those workers (and from the caller's thread),
// but never two at a time, so a front end may print or append in them without a lock of
// its own. A window must hand them over to its own thread (a queued signal) before it
// touches a widget. Cancel through the WorkProgress given to RunBatch, from any thread.
#pragma once

#include "protect/work_progress.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

enum class BatchMode { Encrypt, Decrypt, Verify, Rekey };

// What a file is, told by its content and its type, never by its name.
enum class EntryKind {
    Plain,             // a regular file that is not a protected file: encrypt takes it
    Protected,         // a regular file that begins with a protected file's magic: decrypt
                       // and verify take it, and report one too short for its header as
                       // altered; encrypt skips it
    NotRegular,        // a FIFO, a device, a socket, or a symbolic link found by the walk:
                       // skipped by every mode, never opened
    Temporary,         // a temporary file an interrupted replacement left (".NAME.jiajiemi-"):
                       // skipped by every mode
    Unreadable,        // a file that cannot be opened or read: handed to the command, whose
                       // message says why, and so counted as a failure
    Missing,           // a name given that does not exist: handed to the command too
    FolderUnreadable,  // a folder of the walk that cannot be listed: a failure of its own
};

// Which folder it is.
struct FolderId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    bool set = false;
    bool operator==(const FolderId&) const = default;
};

// Which file it is, whatever its name: a second name for it, a link to it, "./x" and "x//"
// are the same file.
struct FileId {
    std::uint64_t device = 0;
    std::uint64_t inode = 0;
    auto operator<=>(const FileId&) const = default;
};

// The file at path (links followed); nothing when there is none to be seen.
std::optional<FileId> FileIdOf(const std::string& path);

// One file of a batch, as the walk found it.
struct BatchEntry {
    std::string path;      // as the command reads it: the name given, or that name joined
                           // with the path found under it
    std::string relative;  // where it lands under an out folder: the bare name of a file
                           // given, or its path under the folder given
    EntryKind kind = EntryKind::Plain;
    std::int64_t size = -1;  // bytes; -1 when unknown
    bool named = false;      // a name given rather than found by the walk: a link is followed
    // Found by the walk: the folder it was found in. The file is read, and replaced in
    // place, only through that folder, reached again from the folder given without
    // following a link.
    FolderId folder;
    // FolderUnreadable: why (errno), so that running out of descriptors is told as such.
    int error = 0;
};

// What a file's kind means to a mode: whether its command runs on it.
bool ModeTakes(BatchMode mode, EntryKind kind);

// The kind of the file at path, by its type (a link at it followed when followLinks) and, for a regular file, its first bytes. Reads at most one header.
EntryKind ClassifyFile(const std::string& path, bool followLinks, std::int64_t* size = nullptr);

// Why names cannot make a batch: what is wrong, and the paths it concerns. The command-line
// tool says it as a usage error, in its own words; the window as a message
// (BatchNamesMessage).
struct BatchNamesProblem {
    enum class Kind {
        NoNames,             // nothing given
        EmptyName,           // an empty name given
        FolderNotRecursive,  // path is a folder, and the walk does not enter folders
        SameFile,            // path and other are one file or folder under two names
        InFolderNamed,       // path lies in the folder other, named too
        OutNotFolder,        // the out folder, path, exists and is not a folder
        SameDestination,     // path and other would both be written to destination
        FileOverFolder,      // path would be written to destination, where other needs a
                             // folder of that name
    };
    Kind kind = Kind::NoNames;
    std::string path;
    std::string other;
    std::string destination;
};

// Why the names cannot make a batch; nothing when they can: no names, a folder without
// recursive. Without an out folder (in place, verify), a file or folder named twice, under
// two names or as part of a folder named too (-r), whose files would be taken twice at
// once. With an out folder, two sources that would land on the same relative path ("a/x"
// and "b/x", or two folders holding the same path), found by walking the names side by
// side without keeping their lists.
// With an out folder, a file that would be written where another needs a folder ("x" named
// beside a folder holding "x/f") too. The names are looked at once each and compared sorted
// by device and inode, or by relative path: the time grows as n log n with n names and
// files. cancelled, when given, is asked now and then; once it says true the check stops
// and says nothing.
std::optional<BatchNamesProblem> CheckBatchNames(const std::vector<std::string>& names, bool recursive,
                                                 const std::string& outDir = {},
                                                 const std::function<bool()>& cancelled = {});

// The problem as the window tells it, in the words of messages.h.
std::string BatchNamesMessage(const BatchNamesProblem& problem);

// Walks the names in the order given; with recursive, a folder is walked depth first, the
// entries of each folder sorted by name (bytewise). Links to folders met by the walk are
// not followed (so the walk cannot loop) and links met by the walk are NotRegular; a
// name given is followed when it is a link. A folder without recursive is FolderUnreadable
// (CheckBatchNames refuses it first). visit is called once per entry, on the caller's
// thread; it returns false to stop the walk. Entries are not classified by content unless
// classify (which reads each file's first bytes): without it, regular files come as Plain.
// The memory needed grows with the depth and the widest folder, not with the file count.
// skipFolder, when given, names a folder (by device and inode of the path) that the walk
// does not enter, for an out folder inside a folder walked.
void WalkNames(const std::vector<std::string>& names, bool recursive, bool classify,
               const std::function<bool(const BatchEntry&)>& visit, const std::string& skipFolder = {});

// The walk held in a list, each entry classified: for a view that shows what a batch will
// take before it starts.
std::vector<BatchEntry> ListEntries(const std::vector<std::string>& names, bool recursive);

struct BatchRequest {
    BatchMode mode = BatchMode::Encrypt;
    // Where each file goes: replaced by its new form when inPlace, else written under
    // outDir (created when missing) at its relative path. Verify writes nothing and needs
    // neither; encrypt and decrypt need exactly one.
    bool inPlace = false;
    std::string outDir;
    bool recursive = false;
    bool force = false;     // an existing file under outDir is replaced; else refused
    // Without force, an existing file under outDir is skipped, its line saying so in the
    // window's words, instead of refused with the command line's (--force).
    bool skipExisting = false;
    unsigned jobs = 0;      // files worked on at once, not counting those that only wait for
                            // the disk; 0: the number of cores (at most MaxJobs)
    // The password's text (UTF-8) for every file. For encrypt it must have been confirmed
    // (asked twice, or the empty one agreed to) before the run: the batch asks nothing.
    std::string password;
    // Rekey: the new password's text, confirmed before the run as encrypt's is; the
    // password above is the files' current one. Rekey changes each file in place.
    std::string newPassword;
    // Files never written, whichever name the walk or the names given reach them by: the
    // files the passwords were read from. Each is skipped with a line of its own.
    std::vector<FileId> keep;
};

// The most files worked on at once (jobs).
inline constexpr unsigned MaxJobs = 16;
// Files that have only to wait for the disk, beside those worked on: each holds a
// temporary file that a terminating signal removes, and the table of those has room for
// all of them with MaxJobs.
inline constexpr unsigned FilesAwaitingDisk = 64;

enum class FileResult {
    Done,       // written (or verified) and, when written, on disk with its folder
    Skipped,    // not taken by this mode: the line says why
    Failed,     // the line is the command's error
    Cancelled,  // not begun, or stopped with its temporary removed: left as it was
};

struct FileReport {
    BatchEntry entry;
    FileResult result = FileResult::Done;
    // The file's line: the command's own message for Done and Failed, the skip line for
    // Skipped, empty for Cancelled. A Done line names the file written (or verified); a
    // Failed line is "PATH：" followed by the command's message.
    std::string line;
    // The file written (or that would have been): the source itself in place, its place
    // under the out folder otherwise; empty when the command never came to it.
    std::string destination;
};

struct BatchSummary {
    std::size_t done = 0;
    std::size_t skipped = 0;
    std::size_t failed = 0;
    std::size_t cancelled = 0;
    // Of those skipped, the temporary files an interrupted run left, which may hold plain
    // content: the user is told how many.
    std::size_t leftTemporary = 0;

    // "完成：成功 N，跳过 N，失败 N", with "，取消 N" when some were cancelled and
    // "，中断遗留的临时文件 N" when the walk met such files.
    std::string Line() const;
    // "已停止：成功 N，跳过 N，失败 N，未处理 N": a run stopped part way, notDone being the
    // files it did not finish (cancelled, or never reached).
    std::string StoppedLine(std::size_t notDone) const;
};

// The run's progress at one moment, for a view or a progress line to poll.
struct BatchProgress {
    std::uint64_t doneBytes = 0;   // of the files finished, plus the share done of those at work
    std::uint64_t totalBytes = 0;  // of every file the run takes; 0 while unknown
    std::size_t filesFinished = 0;
    std::size_t filesTotal = 0;    // 0 while unknown
    // The file the run waits for, the one at work with the most bytes still to do: a large
    // file worked on beside small ones is named until it is done, not each small one.
    std::string currentFile;
    std::size_t filesAtWork = 0;   // currentFile and those worked on beside it
    bool ended = false;            // every file is reported

    // The share of the bytes done, from 0 to 1; it reaches 1 only once the run has ended,
    // while its last file may still wait for the disk although every byte is written.
    double Fraction() const;
};

struct BatchCallbacks {
    // A file's command begins (only for files the mode takes).
    std::function<void(const BatchEntry&)> started;
    // A file is finished, skipped or cancelled; the report's line is the file's line. For a
    // file written, called only once it is on disk with its folder.
    std::function<void(const FileReport&)> finished;
};

// A batch under way. Its Progress may be read from any thread while Run works.
class BatchRun {
public:
    explicit BatchRun(BatchRequest request);
    ~BatchRun();
    BatchRun(const BatchRun&) = delete;
    BatchRun& operator=(const BatchRun&) = delete;

    // Runs over the names given, walking them as WalkNames does. When measureFirst, the
    // names are walked once more before, only to count files and bytes for Progress.
    // Returns once every file is reported. A cancel asked in progress (WorkProgress::Cancel,
    // from any thread) stops the files at work (their temporaries removed, each left as it
    // was) and reports every file not yet finished as Cancelled; progress also receives
    // the run's bytes (Expect and Advance), so that its Fraction is the run's.
    // The request must have passed CheckBatchNames and PasswordProblem first.
    BatchSummary Run(const std::vector<std::string>& names, bool measureFirst, const BatchCallbacks& callbacks,
                     WorkProgress& progress);
    // Runs over entries listed earlier (ListEntries); each file's kind is told again from
    // its content as it is taken, since it may have changed since it was listed.
    BatchSummary Run(const std::vector<BatchEntry>& entries, const BatchCallbacks& callbacks, WorkProgress& progress);

    // Thread-safe; empty until Run has begun. One BatchRun runs once.
    BatchProgress Progress() const;

    class State;  // what the workers share

private:
    BatchRequest request_;
    std::unique_ptr<State> state_;
    std::atomic<State*> current_{nullptr};  // state_, for Progress on other threads
};

// A line or a name as it is shown, on a terminal or in a row: a control character (C0, DEL,
// C1) is written as an escape ("\r", "\x1b", "\xc2\x9b"), as are bytes that are no
// UTF-8 and the backslash itself ("\\", except on Windows, where it parts a path), so that
// a file's name cannot move the cursor, erase a line or forge one.
std::string ShownText(std::string_view text);

// The message for a password no file can be written or read with (a character it cannot
// hold); nothing when it can be used. Check before the run: nothing is then touched.
std::optional<std::string> PasswordProblem(const std::string& password);

}  // namespace jiajiemi
