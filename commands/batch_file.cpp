// SPDX-License-Identifier: MIT
// One file of a batch's run: reached again through the folder the walk found it in, its kind
// told again, skipped or worked through its one-file command on a surface of its own, and
// reported.
#include "commands/batch_run_state.h"

#include "commands/command_surface.h"
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "commands/messages.h"
#include "commands/rekey_command.h"
#include "protect/folders.h"
#include "protect/password_bytes.h"
#include "protect/record.h"
#include "protect/record_rekey.h"
#include "protect/replace_file.h"
#include "protect/secret.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace jiajiemi {

using namespace batch_parts;

namespace {

// The surface of one file of a batch: the command reads the file's name and the run's
// password, confirms the destination known ahead, asks nothing, and its one message is kept
// as the file's line. Its work runs on the worker's thread, watched by the run.
class BatchSurface final : public CommandSurface {
public:
    BatchSurface(BatchRun::State& state, std::size_t worker, const BatchEntry& entry, std::string destination,
                 std::optional<FileState> told, unsigned sourceMode, std::vector<unsigned> sourceFolderModes)
        : state_(state), worker_(worker), entry_(entry), destination_(std::move(destination)), told_(told),
          sourceMode_(sourceMode), sourceFolderModes_(std::move(sourceFolderModes)) {}

    std::string FileNameText() override { return entry_.path; }
    std::string PasswordText() override { return state_.request.password; }
    FileDialogSettings& SaveDialog() override { return saveDialog_; }
    bool OpenSaveDialog() override {
        const BatchRequest& request = state_.request;
        saveDialog_.fileName = destination_;
        if (request.inPlace) return true;
        folder_ = OpenOutFolder(state_, entry_.relative, sourceFolderModes_, name_);
        if (!folder_) {
            message_ = std::string(request.mode == BatchMode::Encrypt ? messages::EncryptedCreateFailed
                                                                      : messages::DecryptedCreateFailed);
            return false;
        }
        if (!request.force && Found(InfoOfName(folder_.get(), name_, Links::NotFollowed))) {
            if (request.skipExisting) {
                skippedExisting_ = true;
                message_ = std::string(messages::SkippedBefore) + entry_.path + std::string(messages::SkippedExistsAfter);
                return false;
            }
            message_ = std::string(messages::DestinationExistsBefore) + destination_ +
                       std::string(messages::DestinationExistsAfter);
            return false;
        }
        // From here on the command's replacement writes in that open folder, and the file
        // written there is open to nobody its source was not open to.
        inFolder_.emplace(folder_.get());
        modeLimit_.emplace(sourceMode_ & 0777);
        return true;
    }
    std::optional<FileState> SourceExpected() override { return told_; }
    std::optional<std::string> DestinationKnownAhead() override { return destination_; }
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> NewPasswordText() override { return state_.request.newPassword; }
    std::optional<std::string> AskPasswordAgain() override {
        return state_.request.mode == BatchMode::Rekey ? state_.request.newPassword : state_.request.password;
    }
    bool ReplaceAsked() override { return state_.request.force || state_.request.inPlace; }
    // In place the file keeps its dates, and encrypt checks what it wrote before the rename.
    bool InPlace() override { return state_.request.inPlace && state_.request.mode != BatchMode::Verify; }
    void ShowMessage(const std::string& text, MessageStyle) override { message_ = text; }
    void RunInBackground(const std::function<void()>& work, WorkProgress& progress) override {
        {
            const std::lock_guard guard(state_.lock);
            if (state_.overall.CancelAsked()) progress.Cancel();
            state_.working[worker_].progress = &progress;
        }
        progress.FlushTogether(&state_.flushes);
        struct Unwatch {
            BatchRun::State& state;
            std::size_t worker;
            ~Unwatch() {
                const std::lock_guard guard(state.lock);
                BatchRun::State::Working& w = state.working[worker];
                if (w.progress && w.progress->Measured()) w.share = std::max(w.share, w.progress->Fraction());
                w.progress = nullptr;
            }
        } unwatch{state_, worker_};
        work();
    }

    const std::string& message() const { return message_; }
    bool skippedExisting() const { return skippedExisting_; }

private:
    BatchRun::State& state_;
    std::size_t worker_;
    const BatchEntry& entry_;
    std::string destination_;
    Descriptor folder_;          // the file's folder under the out folder, once made
    std::string name_;           // the file's name in it
    std::optional<ReplaceInFolder> inFolder_;  // after folder_: ends before it is closed
    std::optional<FileState> told_;            // the source as its kind was told
    unsigned sourceMode_;
    std::vector<unsigned> sourceFolderModes_;    // of the folders of its relative path, in order
    std::optional<LimitNewFileMode> modeLimit_;
    FileDialogSettings saveDialog_{FileDialogKind::Save};
    std::string message_;
    bool skippedExisting_ = false;
};

// Why the run does not take a file it has told the kind of, as the file's skip line:
// a password file, a file taken already under another name, a kind the mode does not take,
// a file a rekey stopped part way did before. Nothing when it is taken: it is then marked
// as taken.
std::optional<std::string> WhyNotTaken(BatchRun::State& state, const BatchEntry& entry, const Classified& told) {
    const BatchRequest& request = state.request;
    const auto line = [&](std::string_view why) { return std::string(messages::SkippedBefore) + entry.path + std::string(why); };
    if (told.state) {
        // A file a password was read from is never written, nor taken as a file of the run.
        const FileId id{told.state->device, told.state->inode};
        if (std::find(request.keep.begin(), request.keep.end(), id) != request.keep.end())
            return line(messages::SkippedPasswordFileAfter);
        // A file reached twice (a second name, a folder mounted twice) is taken once.
        if (ModeTakes(request.mode, entry.kind)) {
            const std::lock_guard guard(state.lock);
            if (!state.taken.insert(id).second) return line(messages::SkippedTakenAfter);
        }
    }
    if (!ModeTakes(request.mode, entry.kind)) return SkipLine(entry, request.mode);
    // A rekey run stopped part way and started again carries on: a file that the new
    // password opens and the current one does not was done before.
    if (request.mode == BatchMode::Rekey && entry.kind == EntryKind::Protected) {
        const std::optional<SecretText> oldBytes = PasswordBytes(request.password);
        const std::optional<SecretText> newBytes = PasswordBytes(request.newPassword);
        if (oldBytes && newBytes && OpensWith(entry.path, *newBytes) && !OpensWith(entry.path, *oldBytes))
            return line(messages::SkippedNewPasswordAfter);
    }
    return std::nullopt;
}

// The file is at work on this worker from now on: the run's progress counts it, and the
// started callback is told.
void MarkBegun(BatchRun::State& state, std::size_t worker, const BatchEntry& entry) {
    {
        const std::lock_guard guard(state.lock);
        BatchRun::State::Working& w = state.working[worker];
        w.entry = &entry;
        w.share = 0;
        w.begun = ++state.begunCount;
    }
    const std::lock_guard guard(state.reporting);
    if (state.callbacks.started) state.callbacks.started(entry);
}

// The mode's one-file command, run through the file's surface.
CommandOutcome RunCommand(BatchMode mode, BatchSurface& surface) {
    CommandOutcome outcome = CommandOutcome::Cancelled;
    switch (mode) {
    case BatchMode::Encrypt: outcome = RunEncryptCommand(surface); break;
    case BatchMode::Decrypt: outcome = RunDecryptCommand(surface); break;
    case BatchMode::Verify: outcome = RunVerifyCommand(surface); break;
    case BatchMode::Rekey: outcome = RunRekeyCommand(surface); break;
    }
    return outcome;
}

// The entry's kind told from its content, through the folder it was found in when one is
// given.
Classified Tell(const BatchEntry& entry, const Descriptor& folder) {
    return folder ? ClassifyFully(folder.get(), BaseName(entry.path), false)
                  : ClassifyFully(ByPath, entry.path, entry.named);
}

// Tells the entry's kind again: the file may have changed since it was listed. A size learnt
// now is added to the run's.
Classified TellAgain(BatchRun::State& state, BatchEntry& entry, const Descriptor& folder) {
    Classified told = Tell(entry, folder);
    entry.kind = told.kind;
    if (told.size >= 0 && entry.size < 0) {
        const std::lock_guard guard(state.lock);
        state.totalBytes += std::uint64_t(told.size);
        state.overall.Expect(std::uint64_t(told.size));
        entry.size = told.size;
    }
    return told;
}

// Reports the entry when the run does not take it: a temporary file gone, a folder that
// cannot be listed, a file skipped. False when it is taken.
bool ReportedUntaken(BatchRun::State& state, FileReport& report, const Classified& told) {
    const BatchEntry& entry = report.entry;
    // The temporary file of another run at work in the same folder, gone by the time its
    // turn came: there is nothing to tell of it, as of a file gone before the walk saw it.
    if (!entry.named && entry.kind == EntryKind::Missing && IsLeftTemporary(BaseName(entry.path))) {
        report.result = FileResult::Skipped;
    } else if (entry.kind == EntryKind::FolderUnreadable) {
        report.result = FileResult::Failed;
        const bool outOfDescriptors = entry.error == EMFILE || entry.error == ENFILE;
        report.line = FailedLine(entry.path, std::string(outOfDescriptors ? messages::TooManyOpenFiles
                                                                          : messages::FolderUnreadable));
    } else if (std::optional<std::string> line = WhyNotTaken(state, entry, told)) {
        report.result = FileResult::Skipped;
        report.line = std::move(*line);
    } else {
        return false;
    }
    state.Report(report);
    return true;
}

// Runs the mode's command on a file taken, and reports how it ended. tell tells the file's
// kind again, for a file the command found other than told.
void RunTaken(BatchRun::State& state, std::size_t worker, FileReport& report, const Classified& told,
              std::vector<unsigned> folderModes, const std::function<Classified()>& tell) {
    const BatchRequest& request = state.request;
    const BatchEntry& entry = report.entry;
    MarkBegun(state, worker, report.entry);
    const std::string destination = request.mode == BatchMode::Verify || request.mode == BatchMode::Rekey || request.inPlace
                                        ? entry.path
                                        : Join(request.outDir, entry.relative);
    report.destination = destination;
    BatchSurface surface(state, worker, report.entry, destination, told.state, told.mode, std::move(folderModes));
    const CommandOutcome outcome = RunCommand(request.mode, surface);
    {
        const std::lock_guard guard(state.lock);
        state.working[worker] = {};
    }
    if (surface.skippedExisting()) {
        report.result = FileResult::Skipped;
        report.line = surface.message();
    } else if (outcome == CommandOutcome::Succeeded) {
        report.result = FileResult::Done;
        report.line = surface.message();
    } else if (outcome == CommandOutcome::Cancelled && surface.message().empty()) {
        report.result = FileResult::Cancelled;
    } else {
        report.result = FileResult::Failed;
        report.line = FailedLine(entry.path, surface.message());
        // Another file under the name now, or this one changed, into what this mode does
        // not take (another run got to it first): skipped as what it is now. Only where
        // the command found the source other than told, never after it wrote anything.
        const bool sourceOther = outcome == CommandOutcome::SourceUnreadable || outcome == CommandOutcome::NotProtected ||
                                 outcome == CommandOutcome::SourceMissing;
        if (told.state && sourceOther) {
            const Classified now = tell();
            if (now.state && !(*now.state == *told.state) && !ModeTakes(request.mode, now.kind)) {
                report.entry.kind = now.kind;
                report.result = FileResult::Skipped;
                report.line = SkipLine(report.entry, request.mode);
            }
        }
    }
    state.Report(report);
}

}  // namespace

namespace batch_parts {

void WorkOn(BatchRun::State& state, std::size_t worker, BatchEntry entry) {
    const BatchRequest& request = state.request;
    FileReport report;
    if (state.overall.CancelAsked()) {
        report.entry = std::move(entry);
        report.result = FileResult::Cancelled;
        state.Report(report);
        return;
    }
    // A file the walk found is read, and replaced in place, only through the folder it was
    // found in: someone who may write in the tree cannot steer the run out of it by putting
    // a link where a folder or the file was after the walk went by.
    Descriptor folder;
    std::optional<ReadInFolder> readInFolder;
    std::optional<ReplaceInFolder> replaceInFolder;
    std::vector<unsigned> folderModes;
    if (!entry.named && entry.kind != EntryKind::FolderUnreadable) {
        bool inOutFolder = false;
        folder = OpenWalkedFolder(entry, state.outFolders, folderModes, inOutFolder);
        if (inOutFolder || !folder) {
            report.entry = std::move(entry);
            report.result = inOutFolder ? FileResult::Skipped : FileResult::Failed;
            report.line = inOutFolder ? std::string(messages::SkippedBefore) + report.entry.path +
                                            std::string(messages::SkippedInOutFolderAfter)
                                      : FailedLine(report.entry.path, std::string(messages::FolderChanged));
            state.Report(report);
            return;
        }
        readInFolder.emplace(folder.get());
        if (request.inPlace || request.mode == BatchMode::Rekey) replaceInFolder.emplace(folder.get());
    }
    // The command then reads only the file told, as it was (SourceExpected).
    Classified told;
    if (entry.kind != EntryKind::FolderUnreadable) told = TellAgain(state, entry, folder);
    report.entry = entry;
    if (ReportedUntaken(state, report, told)) return;
    RunTaken(state, worker, report, told, std::move(folderModes), [&] { return Tell(entry, folder); });
}

}  // namespace batch_parts

}  // namespace jiajiemi
