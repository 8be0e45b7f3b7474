// SPDX-License-Identifier: MIT
// Every text the commands show, in one place so that the window, the command-line
// tool and the README say the same.
#pragma once

#include <string_view>

namespace jiajiemi::messages {

inline constexpr std::string_view Caption = "Zaltor出品";

// Encrypt.
inline constexpr std::string_view SourceMissing = "指定文件不存在！";
inline constexpr std::string_view EncryptedCreateFailed = "创建加密文件失败！";
inline constexpr std::string_view EncryptedBefore = "创建加密文件“";
// Decrypt.
inline constexpr std::string_view ProtectedOpenFailed = "打开指定加密文件失败！";
inline constexpr std::string_view NotProtected = "指定文件不是加密文件！";
inline constexpr std::string_view WrongPassword = "不正确的密码！";
inline constexpr std::string_view Tampered = "文件已经被非法篡改！";
inline constexpr std::string_view DecryptedBefore = "创建解密文件“";
inline constexpr std::string_view SucceededAfter = "”成功！";
// Changing a file's password.
inline constexpr std::string_view RekeyedBefore = "更改文件“";
inline constexpr std::string_view RekeyedAfter = "”的密码成功！";
// After "更改文件“" and the path: the file is in place, but its folder's flush failed.
inline constexpr std::string_view RekeyNotFlushedAfter = "”的密码，但无法确认其已写入磁盘！";
inline constexpr std::string_view RekeyChanged = "指定文件在更改密码过程中被改动，密码未更改！";
inline constexpr std::string_view ChangePasswordCaption = "更改密码";
// A new password that is the current one would change nothing while saying it did.
inline constexpr std::string_view NewPasswordSame = "新密码与原密码相同，密码未更改！";

// After either command's "创建…文件“" and the path: the file is in place, but the flush of
// its folder failed, so it may not be on disk yet.
inline constexpr std::string_view NotFlushedAfter = "”，但无法确认其已写入磁盘！";
// The questions before encrypt's save dialog.
// Before encrypting a file that already is a protected file (the window asks; No the default).
inline constexpr std::string_view AlreadyProtectedQuestion = "该文件已是加密文件，仍要再加密一次吗？";
inline constexpr std::string_view EmptyPasswordQuestion = "密码为空，文件内容将不会被加密。仍要继续吗？";
inline constexpr std::string_view ConfirmPasswordCaption = "确认密码";
inline constexpr std::string_view ConfirmPasswordLabel = "请再次输入密码：";
inline constexpr std::string_view PasswordsDiffer = "两次输入的密码不一致！";
// The box of a command at work.
inline constexpr std::string_view Working = "正在处理，请稍候……";
inline constexpr std::string_view Cancel = "取消";
// Verify (command-line tool only).
inline constexpr std::string_view VerifiedBefore = "加密文件“";
inline constexpr std::string_view VerifiedAfter = "”完好，密码正确！";

// Where the tool refuses what would otherwise lose data or report a failure as success.
inline constexpr std::string_view SourceNotRegular = "指定文件不是普通文件！";
inline constexpr std::string_view SourceUnreadable = "无法读取指定文件！";
inline constexpr std::string_view SourceTooLarge = "指定文件太大（须小于2GB）！";
inline constexpr std::string_view EncryptedWriteFailed = "写入加密文件失败，原有文件未被改动！";
inline constexpr std::string_view DecryptedCreateFailed = "创建解密文件失败！";
inline constexpr std::string_view DecryptedWriteFailed = "写入解密文件失败，原有文件未被改动！";
inline constexpr std::string_view PasswordNotEncodable = "密码中含有无法使用的字符！";
inline constexpr std::string_view SourceChanged = "指定文件在加密过程中被改动，未创建加密文件！";
// A protected file decrypted in place, and written meanwhile: it keeps what it is now.
inline constexpr std::string_view DecryptSourceChanged = "指定文件在解密过程中被改动，未创建解密文件！";
inline constexpr std::string_view ProtectedUnreadable = "无法读取指定加密文件！";

// Command-line tool only.
inline constexpr std::string_view PasswordPrompt = "密码：";
inline constexpr std::string_view PasswordPromptAgain = "再次输入密码：";
inline constexpr std::string_view OldPasswordPrompt = "原密码：";
inline constexpr std::string_view NewPasswordPrompt = "新密码：";
inline constexpr std::string_view NewPasswordPromptAgain = "再次输入新密码：";
inline constexpr std::string_view PasswordFileUnreadableBefore = "无法读取密码文件“";
inline constexpr std::string_view PasswordFileUnreadableAfter = "”！";
inline constexpr std::string_view StandardInputUnreadable = "无法从标准输入读取密码！";
inline constexpr std::string_view PasswordTooLong = "密码太长（最多65536字节）！";
inline constexpr std::string_view PasswordUtf16 = "密码须为UTF-8编码，不能是UTF-16！";
inline constexpr std::string_view StandardOutputFailed = "无法写入标准输出！";
// The progress line on a terminal, followed by the percentage done.
inline constexpr std::string_view WorkingLine = "正在处理…";
inline constexpr std::string_view DestinationExistsBefore = "目标文件“";
inline constexpr std::string_view DestinationExistsAfter = "”已存在，如需覆盖请加 --force！";
// A file to be written that is a file a password is read from, under any of its names:
// "目标文件“X”是密码文件，不会被改动！" (rekey: "文件“X”…", the file itself).
inline constexpr std::string_view PasswordFileTargetBefore = "文件“";
inline constexpr std::string_view PasswordFileTargetAfter = "”是密码文件，不会被改动！";

// Many files at once. A failed file's line is its path, FailedSeparator and the command's
// message; a skipped file's line is SkippedBefore, its path and one of the Skipped...After texts.
inline constexpr std::string_view FailedSeparator = "：";
inline constexpr std::string_view SkippedBefore = "跳过“";
inline constexpr std::string_view SkippedProtectedAfter = "”：已是加密文件";
inline constexpr std::string_view SkippedNotProtectedAfter = "”：不是加密文件";
inline constexpr std::string_view SkippedNotRegularAfter = "”：不是普通文件";
inline constexpr std::string_view SkippedTemporaryAfter = "”：是中断时留下的临时文件，可能含有未加密的内容";
inline constexpr std::string_view SkippedNewPasswordAfter = "”：已是新密码";
inline constexpr std::string_view SkippedPasswordFileAfter = "”：是密码文件，不会被改动";
inline constexpr std::string_view SkippedTakenAfter = "”：与本次已处理的文件是同一个文件";
inline constexpr std::string_view SkippedInOutFolderAfter = "”：位于保存到的文件夹中";
// The window's batch: a file already under the 保存到 folder, kept as the user chose.
inline constexpr std::string_view SkippedExistsAfter = "”：保存到的文件夹中已有同名文件";
inline constexpr std::string_view FolderUnreadable = "无法读取文件夹！";
// A folder that cannot be opened because the run holds as many open files as it may.
inline constexpr std::string_view TooManyOpenFiles = "打开的文件数已达上限，无法读取文件夹！";
// A file the walk found, whose folder has since been moved, replaced or put behind a link.
inline constexpr std::string_view FolderChanged = "所在文件夹已被移动或替换！";
// The summary line: "完成：成功 12，跳过 3，失败 1", and "，取消 N" after a cancel.
inline constexpr std::string_view SummaryDone = "完成：成功 ";
inline constexpr std::string_view SummarySkipped = "，跳过 ";
inline constexpr std::string_view SummaryFailed = "，失败 ";
inline constexpr std::string_view SummaryCancelled = "，取消 ";
// After the rest, when the walk met temporary files an interrupted run left.
inline constexpr std::string_view SummaryLeftTemporary = "，中断遗留的临时文件 ";
// The summary of a command-line run stopped by Ctrl-C (or SIGTERM, SIGHUP).
inline constexpr std::string_view SummaryStopped = "已停止：成功 ";
inline constexpr std::string_view SummaryUnprocessed = "，未处理 ";
// Names that cannot make a batch, as the window tells it (the command-line tool says them
// as usage errors, in its own words): "“A”与“B”将保存为同一个文件“X”！" and the like.
inline constexpr std::string_view NoNamesGiven = "没有指定文件或文件夹！";
inline constexpr std::string_view EmptyNameGiven = "文件名不能为空！";
inline constexpr std::string_view NamedBefore = "“";
inline constexpr std::string_view NamedFolderAfter = "”是文件夹，须包括其中的文件才能处理！";
inline constexpr std::string_view NamedAnd = "”与“";
inline constexpr std::string_view NamedSameAfter = "”是同一个文件，不能处理两次！";
inline constexpr std::string_view NamedInFolder = "”位于同时选择的文件夹“";
inline constexpr std::string_view NamedInFolderAfter = "”中，不能处理两次！";
inline constexpr std::string_view NamedSameDestination = "”将保存为同一个文件“";
inline constexpr std::string_view NamedAfter = "”！";
// "“A”将保存为“X”，而“B”需要同名的文件夹！": a file named beside a folder holding one of its name.
inline constexpr std::string_view NamedFileOverFolder = "”将保存为“";
inline constexpr std::string_view NamedFileOverFolderMiddle = "”，而“";
inline constexpr std::string_view NamedFileOverFolderAfter = "”需要同名的文件夹！";
inline constexpr std::string_view OutNotFolderBefore = "保存到的“";
inline constexpr std::string_view OutNotFolderAfter = "”不是文件夹！";
// The window's question before a batch in place.
inline constexpr std::string_view InPlaceEncryptQuestion = "将用加密后的文件替换原文件，确定吗？";
inline constexpr std::string_view InPlaceDecryptQuestion = "将用解密后的文件替换原文件，确定吗？";
// The window's question before a batch under a folder that holds some of its files already:
// "保存到的文件夹中已有 3 个同名文件。替换这些文件，还是跳过它们？", its buttons, and 取消.
inline constexpr std::string_view ExistingQuestionStart = "保存到的文件夹中已有 ";
inline constexpr std::string_view ExistingQuestionEnd = " 个同名文件。替换这些文件，还是跳过它们？";
inline constexpr std::string_view ReplaceChoice = "替换(&R)";
inline constexpr std::string_view SkipChoice = "跳过(&S)";
// The window's summary of a run the user stopped: "已取消：成功 2，跳过 0，失败 0，未处理 5"
// (SummaryUnprocessed before the last count).
inline constexpr std::string_view SummaryStoppedInWindow = "已取消：成功 ";

}  // namespace jiajiemi::messages
