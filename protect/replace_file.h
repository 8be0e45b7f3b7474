// SPDX-License-Identifier: MIT
// Replacing a destination file whole: the new bytes go to a temporary file in the
// destination's own folder, nameless where the file system allows it, which is flushed
// and given the destination's name only once everything was written. On any failure the
// temporary file is removed and an existing destination keeps every byte it had.
#pragma once

#include "protect/plain_file.h"
#include "protect/work_progress.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <sys/stat.h>
#include <sys/types.h>

namespace jiajiemi {

enum class WriteOutcome {
    Written,
    OpenFailed,   // the destination cannot be created or written: nothing was touched
    WriteFailed,  // a write, flush, close or the final rename failed: nothing was replaced
    // The new file is whole, flushed and in the destination's place, but its folder could
    // not be flushed: after a crash the name may still be the old file's, or missing.
    FolderNotFlushed,
};

// Whether an existing destination may be replaced. Forbidden: a destination that is there
// at the start, or that comes to be while the new file is written, is left alone and the
// replacement fails with OpenFailed.
enum class Replacing { Allowed, Forbidden };

// Named temporary files are ".NAME.jiajiemi-XXXXXX" beside the destination, NAME cut
// short where the whole would be too long a name.
inline constexpr std::string_view TemporaryFileMarker = ".jiajiemi-";

// Where the destination's file system has nameless files (O_TMPFILE), the content is
// written into one, private from the first byte and gone with the process however it
// ends; it is linked to a name only when complete and flushed. Elsewhere the temporary
// file is named, created readable by its owner alone; so too where a complete nameless
// file cannot be linked (no /proc, a link refused): its content is copied into one. Allowed by default; turned off,
// every temporary file is named, as on those file systems (for tests of that way).
void AllowNamelessTemporaryFiles(bool allowed);

// While one lives on this thread, the replacements made on it put their file in the folder
// given (open; its descriptor is borrowed) under the last part of the destination's path,
// the rest of the path unused, and follow no symbolic link there: a link at that name is
// refused as anything else is that is not a regular file. For a caller that opened the
// folder itself, without following links (a batch's folders under its out folder), so that
// nothing is looked up by name again.
class ReplaceInFolder {
public:
    explicit ReplaceInFolder(int folder);
    ~ReplaceInFolder();
    ReplaceInFolder(const ReplaceInFolder&) = delete;
    ReplaceInFolder& operator=(const ReplaceInFolder&) = delete;

private:
    int before_;
};

// While one lives on this thread, the replacements made on it give their new file no
// permission bit that limit (its low nine bits) lacks, whatever the umask, the folder or an
// old file at the name would give. For a file written from another one (a batch's file under
// its out folder): the copy is never open to more people than its source was.
class LimitNewFileMode {
public:
    explicit LimitNewFileMode(mode_t limit);
    ~LimitNewFileMode();
    LimitNewFileMode(const LimitNewFileMode&) = delete;
    LimitNewFileMode& operator=(const LimitNewFileMode&) = delete;

private:
    mode_t before_;
};

// A replacement that is written now and put in the destination's place later, or never:
// it is checked and opened as ReplaceFile does, and dropped unfinished it removes its
// temporary file and leaves the destination as it was.
//
// Everything is done through descriptors: of the destination's folder, of the temporary
// file (created there, never reopened by name) and of an existing destination, so that
// someone who may write in the folder cannot steer any of it to another file.
class PendingReplacement {
public:
    PendingReplacement(const std::string& destination, std::string_view password, std::int32_t plainPrefix,
                       Replacing replacing = Replacing::Allowed);
    ~PendingReplacement();
    PendingReplacement(const PendingReplacement&) = delete;
    PendingReplacement& operator=(const PendingReplacement&) = delete;

    // The temporary file, open for writing; null when the destination was refused.
    PlainFile* file() const { return file_.get(); }
    // A descriptor of the temporary file for a writer that goes around file(), open for
    // reading and writing: a copy of the file's own, or, aroundCache, one of its own that
    // writes to the disk around the system's cache; -1 when there is none to be had. The
    // caller closes it.
    int OpenTemporary(bool aroundCache = false) const;
    // The new file takes the access and modification times of the file it replaces, so
    // that a file replaced in place by its other form keeps its dates. A new destination
    // gets the time of its writing, as ever.
    void KeepTimes() { keepTimes_ = true; }
    // For a file replaced by its other form: the new file takes the destination's name only
    // while that name still holds the file that was read, as it was when its reading began
    // (read). Checked before the new file is got ready to take the name, and again after its
    // flush, just before the rename: a file written meanwhile, or another file under the name
    // (someone swapped a link on its path), keeps what it is now. Finish then fails with
    // WriteFailed, and SourceChanged() says why.
    void ReplaceOnly(const FileState& read) { replaceOnly_ = read; }
    bool SourceChanged() const { return sourceChanged_; }
    // Closes what the caller still holds open of the file to be replaced (close), once the
    // new file is flushed and just before it takes the name: Windows refuses to replace a
    // file that is open. The POSIX half never calls it: there the old file is closed after,
    // which keeps the freeing of its blocks off the way to the new file.
    void CloseBeforeRenaming(std::function<void()> close) { closeBeforeRenaming_ = std::move(close); }
    // When written, gives the temporary file what the destination was (owner, group, mode,
    // ACL, extended attributes; a new file's mode as the folder gives it), flushes it,
    // puts it in the destination's place and flushes the folder; otherwise removes it.
    // OpenFailed when the destination was refused, then or now; FolderNotFlushed when the
    // file is in place but the folder's flush failed.
    // A cancel asked in progress by then, when the file is flushed and only its renaming
    // is left, throws WorkCancelled and removes the temporary file.
    // checkWritten, when given, reads the complete temporary file back through the
    // descriptor it is handed (open for reading, its position its own) before the file
    // takes the destination's place: false fails the replacement with WriteFailed, and
    // the destination stays as it was. Meant for a replacement that would cost the old
    // file for good if the new one were not what was meant to be written.
    WriteOutcome Finish(bool written, const WorkProgress& progress = Unwatched(),
                        const std::function<bool(int)>& checkWritten = {});

private:
    WriteOutcome PutInPlace(const WorkProgress& progress, const std::function<bool(int)>& checkWritten);
    WriteOutcome GetReady(int existingFile, const struct stat& existing, mode_t mode, const WorkProgress& progress,
                          const std::function<bool(int)>& checkWritten);
    bool LinkTemporaryName();
    bool NameByCopy();
    bool Rename();
    bool RenameOverPlaceholder();
    WriteOutcome FlushFolder(const WorkProgress& progress);
    void Discard();

    int folder_ = -1;        // the folder the destination is in, its links followed
    std::string name_;       // the destination's name in that folder
    std::string temporaryName_;  // none while a nameless temporary file has no name
    bool nameless_ = false;
    int temporary_ = -1;     // the temporary file, beside file_'s own descriptor of it
    ino_t temporaryInode_ = 0;
    int ticket_ = -1;        // the temporary file's place among those a signal removes
    Replacing replacing_;
    bool keepTimes_ = false;
    mode_t modeLimit_ = 0777;  // as LimitNewFileMode gave it when the replacement began
    std::optional<FileState> replaceOnly_;
    bool sourceChanged_ = false;
    std::function<void()> closeBeforeRenaming_;
    std::unique_ptr<PlainFile> file_;
};

// Opens a temporary file for the destination as OpenKeyedFile would (mode 4 with the
// given password and plain prefix), lets write fill it, and puts it in the destination's
// place. A symbolic link is followed: the file it points to is replaced and the link stays.
// An existing destination that may not be written, that is not a regular file or has more
// than one hard link is refused before anything is created; one whose owner cannot be
// kept (another user's file) is refused too. The new file keeps the old one's owner,
// group, mode, ACL and extended attributes; a new destination gets mode 0666 less what
// the umask or the folder's default ACL take away.
WriteOutcome ReplaceFile(const std::string& destination, std::string_view password, std::int32_t plainPrefix,
                         const std::function<bool(PlainFile&)>& write, Replacing replacing = Replacing::Allowed,
                         const WorkProgress& progress = Unwatched());

}  // namespace jiajiemi
