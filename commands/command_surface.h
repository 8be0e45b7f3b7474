// SPDX-License-Identifier: MIT
// What a command needs of its surroundings: the two boxes, the save dialog, the
// questions and the message box. The window, the command-line tool and the tests each provide one.
#pragma once

#include "commands/file_dialog_settings.h"
#include "protect/plain_file.h"
#include "protect/work_progress.h"

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace jiajiemi {

// How a command ended. The window ignores it; the command-line tool turns it into an
// exit code. Every outcome but Cancelled has shown exactly one message.
enum class CommandOutcome {
    Succeeded,
    Cancelled,            // a question, the save dialog or the work was cancelled: nothing
                          // shown, nothing written
    SourceMissing,        // the file named does not exist, or cannot be opened to decrypt
    SourceUnreadable,     // not a regular file, unreadable, too large, or changed while read
    NotProtected,
    WrongPassword,
    Tampered,
    DestinationRefused,   // the destination cannot be created or written
    WriteFailed,          // writing failed part way; an existing destination is unchanged
    NotFlushed,           // the destination is written and in place, its folder's flush failed
    PasswordNotEncodable,
    PasswordsDiffer,      // the password typed again was another
    PasswordUnchanged,    // changing a password: the new one is the current one
};

// The message box's icon, by the style numbers that other copies of this tool use:
// 16 the error icon, 48 the warning icon (a run of many files stopped by the user), 64
// the information icon.
enum class MessageStyle { Error = 16, Warning = 48, Information = 64 };

// The questions and the message box, which every command and a batch's start share.
class QuestionSurface {
public:
    virtual ~QuestionSurface() = default;

    // A question captioned "Zaltor出品" with the buttons Yes and No, No the default; true
    // for Yes.
    virtual bool AskYesNo(const std::string& question) = 0;
    // The password typed once more, in a small dialog captioned "确认密码" (changing a
    // file's password: the new one, from the box 确认新密码); nothing when the user
    // cancelled it.
    virtual std::optional<std::string> AskPasswordAgain() = 0;
    // One message box captioned "Zaltor出品" with one OK button.
    virtual void ShowMessage(const std::string& text, MessageStyle style) = 0;
    // A question captioned "Zaltor出品" with buttons of its own (their captions, with
    // their access keys), the one at defaultChoice taken by Enter: the index of the button
    // chosen, or nothing when the user closed the box (Esc). A surface that cannot put
    // such a question (a terminal, a batch's file) answers nothing, and whatever would
    // have needed the user's word is not done.
    virtual std::optional<std::size_t> AskChoice(const std::string& question, const std::vector<std::string>& choices,
                                                 std::size_t defaultChoice) {
        static_cast<void>(question), static_cast<void>(choices), static_cast<void>(defaultChoice);
        return std::nullopt;
    }

    // Runs work that may take a while: reading, enciphering and writing files, or checking
    // thousands of names. The window runs it off its own thread, so that it keeps
    // repainting, shows that it works and offers a cancel, while other input stays blocked
    // as a modal dialog blocks it. work never touches the surface; it reports to progress
    // and stops (with WorkCancelled, or by returning early where it looks at CancelAsked)
    // once progress.Cancel() was called.
    virtual void RunInBackground(const std::function<void()>& work, WorkProgress& progress) {
        static_cast<void>(progress);
        work();
    }
};

class CommandSurface : public QuestionSurface {
public:

    // The current texts of 文件名编辑框 and 密码编辑框, read afresh on every call (UTF-8).
    virtual std::string FileNameText() = 0;
    virtual std::string PasswordText() = 0;
    // Changing a file's password: PasswordText is the current one, and this the new one
    // (UTF-8), read afresh on every call; nothing when the surface has none to give, and
    // then no password is changed.
    virtual std::optional<std::string> NewPasswordText() { return std::nullopt; }

    // The settings of 选择写出, kept from one command to the next.
    virtual FileDialogSettings& SaveDialog() = 0;
    // Shows 选择写出; true when the user confirmed, and SaveDialog().fileName then holds
    // the full path chosen; false leaves the settings as they were.
    virtual bool OpenSaveDialog() = 0;

    // The path that OpenSaveDialog will confirm, when it is known before the command starts
    // and will be confirmed without asking anyone (the command-line tool's DEST). Decrypt
    // then writes the content there as it reads it, and puts it in place only once the
    // checks passed and the dialog confirmed that path; nothing when it is not known.
    virtual std::optional<std::string> DestinationKnownAhead() { return std::nullopt; }

    // True when the user asked ahead that an existing destination be replaced (the
    // command-line tool's --force). Otherwise a destination is replaced only when it was
    // there as the save dialog confirmed it, which asked the user about it; one that
    // appears later is left alone.
    virtual bool ReplaceAsked() { return false; }
    // True when the destination is the source itself, to be replaced by its other form (a
    // batch in place). The new file then keeps the old one's dates, and encrypt reads what
    // it wrote back and checks it before the old file is gone.
    virtual bool InPlace() { return false; }

    // The source as it was when it was chosen by its content (a batch tells each file's kind
    // before its command runs): encrypt reads it only while it is still that file, unchanged,
    // and otherwise fails as for a source changed while read. Nothing: whatever file is at
    // the name is read.
    virtual std::optional<FileState> SourceExpected() { return std::nullopt; }
};

}  // namespace jiajiemi
