// SPDX-License-Identifier: MIT
// jiajiemi-cli: encrypt, decrypt, verify and rekey protected files from a terminal or a script.
//
// Message rules:
// - The outcome of a command is the same one-line message the window shows in its box:
//   a success goes to standard output, every error to standard error.
// - Usage errors and the help for them go to standard error; --help and --version print
//   to standard output. Where the system has no man (Windows), --help prints the manual
//   page the program carries instead, since it is the only reference there.
// - The password never comes from the command line: --password-file FILE (its first
//   line), else a prompt on the terminal without echo when standard input is one, else
//   the first line of standard input. Rekey's new password comes the same way, after the
//   current one: --new-password-file, the terminal, or the next line.
// - An existing DEST is replaced only with --force, and only once the new content was
//   written whole: a failed command leaves it as it was.
// - One exit code per outcome, as --help lists them (printed from ExitCodes below).
// - Many files at once (--in-place, --out-dir, or verify or rekey with -r or several names): one
//   line per file on standard output, errors and skips too, never two mixed, then the
//   summary line; the progress line on standard error. Exit 0 when every file was done or
//   skipped, 11 when one failed; usage and password errors stop before any file is touched.
//   Ctrl-C (SIGINT, SIGTERM, SIGHUP) stops the run instead of ending the process: the files
//   complete are told, the summary says 已停止, and the exit code is 128 plus the signal.
#include "cli/cli_surface.h"
#include "cli/console.h"
#include "cli/entry.h"
#include "cli/manual.h"
#include "cli/password_input.h"
#include "cli/progress_line.h"
#include "cli/wildcards.h"
#include "version.h"
#include "commands/batch.h"
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "commands/messages.h"
#include "commands/name_list.h"
#include "commands/rekey_command.h"
#include "protect/temporary_files.h"

#include <CLI/CLI.hpp>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <iostream>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace {

using jiajiemi::CommandOutcome;
namespace messages = jiajiemi::messages;

const char Help[] = R"(用法：
  jiajiemi-cli encrypt 源文件 目标 [--force] [--password-file 文件]
  jiajiemi-cli decrypt 加密文件 目标 [--force] [--password-file 文件]
  jiajiemi-cli verify 加密文件 [--password-file 文件]
  jiajiemi-cli encrypt|decrypt --in-place|--out-dir 文件夹 [-r] [--jobs N] [--force]
               [--password-file 文件] 文件|文件夹...
  jiajiemi-cli verify [-r] [--jobs N] [--password-file 文件] 文件|文件夹...
  jiajiemi-cli rekey [-r] [--jobs N] [--password-file 原密码文件]
               [--new-password-file 新密码文件] 文件|文件夹...
  jiajiemi-cli --help | --version

encrypt  把源文件写成用密码保护的加密文件（目标）。
decrypt  检查加密文件，把其内容逐字节写到目标。
verify   做解密的全部检查，不写任何文件。
rekey    经过解密的检查后，就地给加密文件换上新密码。

选项：
  --force               覆盖已存在的目标
  --password-file 文件  从文件的第一行读取密码（空行即空密码；空文件被拒绝）
  --new-password-file 文件  rekey：从文件的第一行读取新密码，读法同
                        --password-file
  --in-place            多个文件：用加密（或解密）后的文件替换每个文件，保留其
                        所有者、权限和时间
  --out-dir 文件夹      多个文件：把每个文件写到该文件夹下，给出的文件按其名字，
                        给出的文件夹（-r）中的文件按其下的路径；那里已有的文件
                        不加 --force 即被拒绝
  -r, --recursive       处理所给文件夹中的文件，包括其下各层文件夹中的
  --jobs N              同时处理 N 个文件（1 到 16；默认为处理器核数）
  --files-from 名单     另从名单读取文件名（“-”为标准输入），每个以 NUL 字节结尾
                        （如 find -print0 所写），数量不受命令行长度限制
  --                    结束选项：其后每个参数都是文件名，即使以“-”开头

不加 --password-file 时，在终端上不回显地询问密码（encrypt 询问两次）；标准
输入不是终端时，读取其第一行；标准输入一行也没有则被拒绝。密码从不取自命令行。
密码最多 65536 字节（64 KiB），更长的一行被拒绝。密码文件和标准输入须为 UTF-8：
开头的 UTF-8 字节顺序标记被去掉，UTF-16 的被拒绝。

rekey 先询问原密码，再询问两次新密码（原密码：、新密码：、再次输入新密码：），或
从 --password-file 和 --new-password-file 读取，或从标准输入的前两行读取。每个
文件只读一次，用新密码重新加密到旁边的临时文件，读回检查后才替换原文件，并保留
其所有者、组、权限、ACL、扩展属性和时间；内容从不以明文落盘。密码错误、不是加密
文件或已被篡改的文件保持不动。用原密码做的副本仍可用原密码打开。

消息与窗口的相同：成功的消息写到标准输出，错误写到标准错误。标准错误是终端且
命令超过半秒时，那里有一行显示完成的百分比，在消息之前擦去。

多个文件：由每个文件的内容决定如何处理，从不看其名字。encrypt 跳过已是加密文件
的文件；decrypt 和 verify 跳过不是加密文件的。在文件夹中遇到的 FIFO、设备、套接字
和符号链接也被跳过。每个文件一行，写到标准输出：窗口的消息，失败为“文件：消息”，
跳过为“跳过“文件”：原因”；最后是“完成：成功 N，跳过 N，失败 N”。整个运行只询问
一次密码。Ctrl-C 停止运行：列出已完成的文件，然后是“已停止：成功 N，跳过 N，
失败 N，未处理 N”（退出状态 130）；每个文件要么保持原样，要么已完成，再次运行
同一命令即接着做完。
)";

struct ExitCodeRow {
    int code;
    std::vector<CommandOutcome> outcomes;  // the command outcomes that end with this code
    std::string_view meaning;              // as --help and the man page say it
};

// The one list of exit codes: --help prints it and ExitCode looks outcomes up in it.
const ExitCodeRow ExitCodes[] = {
    {0, {CommandOutcome::Succeeded}, "完成"},
    {1, {}, "用法错误"},
    {2, {CommandOutcome::SourceMissing}, "文件不存在，或无法打开"},
    // The largest source, 2^31 - 1 less the 72 bytes before the content.
    {3, {CommandOutcome::SourceUnreadable}, "文件无法读取（不是普通文件、不可读、其中某处读取出错，或大于 2,147,483,575 字节）"},
    {4, {CommandOutcome::NotProtected}, "不是加密文件"},
    {5, {CommandOutcome::WrongPassword}, "密码不正确"},
    {6, {CommandOutcome::Tampered}, "加密文件已被篡改"},
    // Cancelled is the one way the CLI cancels: DEST exists.
    {7, {CommandOutcome::DestinationRefused, CommandOutcome::Cancelled},
     "目标无法创建，是密码文件，或已存在而未加 --force；rekey：文件不能被替换，或是密码文件"},
    {8, {CommandOutcome::WriteFailed}, "写入目标（rekey：新的文件）失败（已存在的目标保持原样）"},
    {9, {CommandOutcome::PasswordNotEncodable, CommandOutcome::PasswordsDiffer, CommandOutcome::PasswordUnchanged},
     "无法读取密码，两次输入不一致，含有无法使用的字符，或 rekey 的新密码与原密码相同"},
    {10, {}, "无法写入标准输出（> /dev/full）；命令已做的保持已做"},
    {11, {}, "多个文件：至少一个文件失败（其行说明原因）；其余已完成或已跳过"},

    {12, {CommandOutcome::NotFlushed},
     "目标已写入并就位，但其所在文件夹无法刷新到磁盘：可能尚未落盘"},
    {130, {}, "多个文件：被 Ctrl-C 停止（SIGINT；SIGTERM 为 143，SIGHUP 为 129）；已完成的文件已列出，其余保持原样"},
};

constexpr int ExitUsage = 1;
constexpr int ExitPassword = 9;
constexpr int ExitOutput = 10;
constexpr int ExitSomeFailed = 11;
constexpr int ExitStopped = 128;  // plus the signal, as a shell reports a process it ended

int ExitCode(CommandOutcome outcome) {
    for (const ExitCodeRow& row : ExitCodes)
        if (std::find(row.outcomes.begin(), row.outcomes.end(), outcome) != row.outcomes.end()) return row.code;
    return ExitUsage;
}

// "退出状态：" with one entry per code, its meaning wrapped at 80 columns under itself: a
// line may break at a space or beside a Chinese character, never inside a word.
void PrintExitCodes(std::ostream& out) {
    constexpr std::size_t Width = 80;
    constexpr std::size_t Indent = 6;
    out << "\n退出状态：\n";
    for (const ExitCodeRow& row : ExitCodes) {
        const std::string code = std::to_string(row.code);
        std::string line = std::string(4 - code.size(), ' ') + code + "  ";
        std::size_t columns = line.size();
        bool space = false;  // a space is due before the next piece
        std::string_view rest = row.meaning;
        while (!rest.empty()) {
            if (rest.front() == ' ') {
                space = true;
                rest.remove_prefix(1);
                continue;
            }
            // The next piece: a word of ASCII, or one character beyond it.
            std::size_t length = 1;
            if (static_cast<unsigned char>(rest.front()) < 0x80) {
                while (length < rest.size() && rest[length] != ' ' && static_cast<unsigned char>(rest[length]) < 0x80)
                    ++length;
            } else {
                while (length < rest.size() && (static_cast<unsigned char>(rest[length]) & 0xc0) == 0x80) ++length;
            }
            const std::string_view piece = rest.substr(0, length);
            rest.remove_prefix(length);
            const std::size_t width = jiajiemi::TextColumns(piece);
            if (columns > Indent && columns + (space ? 1 : 0) + width > Width) {
                out << line << '\n';
                line = std::string(Indent, ' ');
                columns = Indent;
                space = false;
            }
            if (space) {
                line += ' ';
                ++columns;
            }
            line += piece;
            columns += width;
            space = false;
        }
        out << line << '\n';
    }
}

// A success that could not be told is no success: a script must not read the silence
// of a full disk as "done".
int Finish(int code) {
    std::cout.flush();
    if (std::cout) return code;
    std::cerr << messages::StandardOutputFailed << std::endl;
    return code == 0 ? ExitOutput : code;
}

int UsageError(const std::string& problem) {
    std::cerr << "jiajiemi-cli：" << jiajiemi::ShownText(problem) << "\n请用“jiajiemi-cli --help”查看用法。" << std::endl;
    return ExitUsage;
}

// Names that cannot make a batch, as a usage error.
std::string UsageText(const jiajiemi::BatchNamesProblem& problem) {
    using Kind = jiajiemi::BatchNamesProblem::Kind;
    const auto quoted = [](const std::string& path) { return "“" + path + "”"; };
    switch (problem.kind) {
    case Kind::NoNames: return "没有给出文件或文件夹";
    case Kind::EmptyName: return "给出了空的文件名";
    case Kind::FolderNotRecursive: return quoted(problem.path) + "是文件夹：加 -r 才处理其中的文件";
    case Kind::SameFile: return quoted(problem.path) + "与" + quoted(problem.other) + "是同一个文件";
    case Kind::InFolderNamed: return quoted(problem.path) + "位于同时给出的文件夹" + quoted(problem.other) + "中";
    case Kind::OutNotFolder: return quoted(problem.path) + "不是文件夹";
    case Kind::SameDestination:
        return quoted(problem.path) + "与" + quoted(problem.other) + "将都写到" + quoted(problem.destination);
    case Kind::FileOverFolder:
        return quoted(problem.path) + "将写到" + quoted(problem.destination) + "，而" + quoted(problem.other) +
               "需要同名的文件夹";
    }
    return {};
}

// What the command line asked for.
struct Arguments {
    std::vector<std::string> positional;
    std::string passwordFile;
    std::string newPasswordFile;
    std::string outDir;
    std::string filesFrom;
    bool force = false;
    bool inPlace = false;
    bool recursive = false;
    unsigned jobs = 0;
    bool help = false;
    bool version = false;
};

// Parses the command line; a usage error's problem when it cannot be.
std::optional<std::string> Parse(const std::vector<std::string>& argv, Arguments& arguments) {
    const std::size_t argc = argv.size();
    CLI::App app{"jiajiemi-cli", "jiajiemi-cli"};
    app.set_help_flag();  // --help prints the tool's own text
    app.allow_extras();   // an unknown option is told in the tool's own words
    app.add_flag("-h,--help", arguments.help);
    app.add_flag("--version", arguments.version);
    app.add_flag("--force", arguments.force);
    app.add_flag("--in-place", arguments.inPlace);
    app.add_flag("-r,--recursive", arguments.recursive);
    app.add_option("--password-file", arguments.passwordFile);
    app.add_option("--new-password-file", arguments.newPasswordFile);
    app.add_option("--out-dir", arguments.outDir);
    app.add_option("--files-from", arguments.filesFrom);
    CLI::Option* jobs = app.add_option("--jobs", arguments.jobs);
    app.add_option("operands", arguments.positional);
    // "--" ends the options: CLI11 is given only what comes before it (a "--" that is an
    // option's value is not the end), and every later argument is an operand.
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (std::size_t k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "--") {
            after.assign(argv.begin() + std::ptrdiff_t(k) + 1, argv.end());
            break;
        }
        before.emplace_back(arg);
        if ((arg == "--password-file" || arg == "--new-password-file" || arg == "--out-dir" || arg == "--jobs" ||
             arg == "--files-from") &&
            k + 1 < argc)
            before.emplace_back(argv[++k]);
    }
    std::reverse(before.begin(), before.end());  // CLI11 takes its arguments last first
    try {
        app.parse(before);
    } catch (const CLI::ParseError& error) {
        const std::string text = error.what();
        for (const char* option : {"--new-password-file", "--password-file", "--out-dir", "--jobs", "--files-from"}) {
            if (text.find(option) == std::string::npos) continue;
            if (std::string_view(option) == "--files-from") return "--files-from 须给出名单";
            if (std::string_view(option) == "--new-password-file") return "--new-password-file 须给出文件";
            if (std::string_view(option) == "--password-file") return "--password-file 须给出文件";
            if (std::string_view(option) == "--out-dir") return "--out-dir 须给出文件夹";
            return "--jobs 须给出 1 到 " + std::to_string(jiajiemi::MaxJobs) + " 的数";
        }
        // CLI11 says the rest in English: name the argument it concerns in ours.
        const std::size_t option = text.find("--");
        if (option != std::string::npos) {
            const std::size_t end = text.find_first_of(" :=,'\"", option);
            return "选项用法有误：" + text.substr(option, end == std::string::npos ? end : end - option);
        }
        return "命令行有误";
    }
    arguments.positional.insert(arguments.positional.end(), after.begin(), after.end());
    if (arguments.help || arguments.version) return std::nullopt;
    for (const std::string& extra : app.remaining()) return "未知的选项：" + extra;
    if (app.count("--password-file") && arguments.passwordFile.empty()) return "--password-file 须给出文件";
    if (app.count("--new-password-file") && arguments.newPasswordFile.empty()) return "--new-password-file 须给出文件";
    if (app.count("--out-dir") && arguments.outDir.empty()) return "--out-dir 须给出文件夹";
    if (app.count("--files-from") && arguments.filesFrom.empty()) return "--files-from 须给出名单";
    if (jobs->count() && (arguments.jobs < 1 || arguments.jobs > jiajiemi::MaxJobs))
        return "--jobs 须给出 1 到 " + std::to_string(jiajiemi::MaxJobs) + " 的数";
    return std::nullopt;
}

// Ctrl-C (SIGINT), SIGTERM or SIGHUP during a run of many files: the signal that came,
// and the run's cancel, which the signal handler asks for.
std::atomic<int> stoppedBy{0};
std::atomic<jiajiemi::WorkProgress*> stopping{nullptr};
static_assert(std::atomic<int>::is_always_lock_free && std::atomic<jiajiemi::WorkProgress*>::is_always_lock_free);

void StopBatch(int signal) {
    stoppedBy.store(signal);
    if (jiajiemi::WorkProgress* progress = stopping.load()) progress->Cancel();
}

const jiajiemi::PasswordPrompts OldPasswordPrompts{messages::OldPasswordPrompt, messages::PasswordPromptAgain};
const jiajiemi::PasswordPrompts NewPasswordPrompts{messages::NewPasswordPrompt, messages::NewPasswordPromptAgain};

// The files the passwords come from, which no command of the run may write: the password
// files named, and standard input when it is a file.
std::vector<jiajiemi::FileId> PasswordFiles(const Arguments& arguments) {
    std::vector<jiajiemi::FileId> files;
    for (const std::string* name : {&arguments.passwordFile, &arguments.newPasswordFile})
        if (const auto id = jiajiemi::FileIdOf(*name)) files.push_back(*id);
    if (const std::optional<jiajiemi::FileState> input = jiajiemi::StandardInputFile()) {
        jiajiemi::FileId id;
        id.device = decltype(id.device)(input->device);
        id.inode = decltype(id.inode)(input->inode);
        files.push_back(id);
    }
    return files;
}

// Many files: the names walked, one password for all, a line per file and the summary.
int RunBatch(const Arguments& arguments, jiajiemi::BatchMode mode, std::vector<std::string> names) {
    jiajiemi::BatchRequest request;
    request.mode = mode;
    request.inPlace = arguments.inPlace;
    request.outDir = arguments.outDir;
    request.recursive = arguments.recursive;
    request.force = arguments.force;
    request.jobs = arguments.jobs;
    if (const auto problem = jiajiemi::CheckBatchNames(names, request.recursive, request.outDir))
        return UsageError(UsageText(*problem));

    std::optional<std::string> password =
        mode == jiajiemi::BatchMode::Rekey
            ? jiajiemi::ReadPassword(arguments.passwordFile, false, std::cerr, OldPasswordPrompts)
            : jiajiemi::ReadPassword(arguments.passwordFile, mode == jiajiemi::BatchMode::Encrypt, std::cerr);
    if (!password) return ExitPassword;
    // The run takes the password over and zeroes it when done; the copy read here is
    // zeroed at once.
    request.password = *password;
    jiajiemi::Wipe(password->data(), password->size());
    if (const auto problem = jiajiemi::PasswordProblem(request.password)) {
        std::cerr << *problem << std::endl;
        return ExitPassword;
    }
    if (mode == jiajiemi::BatchMode::Rekey) {
        std::optional<std::string> newPassword =
            jiajiemi::ReadPassword(arguments.newPasswordFile, true, std::cerr, NewPasswordPrompts);
        if (!newPassword) return ExitPassword;
        request.newPassword = *newPassword;
        jiajiemi::Wipe(newPassword->data(), newPassword->size());
        if (const auto problem = jiajiemi::PasswordProblem(request.newPassword)) {
            std::cerr << *problem << std::endl;
            return ExitPassword;
        }
        if (request.newPassword == request.password) {
            std::cerr << messages::NewPasswordSame << std::endl;
            return ExitPassword;
        }
    }
    request.keep = PasswordFiles(arguments);

    jiajiemi::BatchRun run(std::move(request));
    jiajiemi::WorkProgress progress;
    const bool terminal = jiajiemi::IsTerminal(jiajiemi::StandardError);
    jiajiemi::BatchSummary summary;
    {
        jiajiemi::BatchProgressLine line(jiajiemi::StandardError, [&] {
            const jiajiemi::BatchProgress now = run.Progress();
            return jiajiemi::BatchProgressLine::Sample{now.Fraction(), jiajiemi::ShownText(now.currentFile), now.doneBytes,
                                                       now.totalBytes};
        });
        jiajiemi::BatchCallbacks callbacks;
        callbacks.finished = [&](const jiajiemi::FileReport& report) {
            if (!report.line.empty()) line.Print(std::cout, jiajiemi::ShownText(report.line));
        };
        // A signal stops the run instead of ending the process: the files at work are left
        // as they were, those complete are told, and so is the stop.
        stopping.store(&progress);
        jiajiemi::SetStopHandler(StopBatch);
        summary = run.Run(names, terminal, callbacks, progress);
        jiajiemi::SetStopHandler(nullptr);
    }
    if (const int signal = stoppedBy.load()) {
        // Files never reached are known only when the run counted them first.
        const std::size_t total = run.Progress().filesTotal;
        const std::size_t finished = summary.done + summary.skipped + summary.failed;
        const std::size_t notDone = total > finished ? std::max(total - finished, summary.cancelled) : summary.cancelled;
        std::cout << summary.StoppedLine(notDone) << std::endl;
        return Finish(ExitStopped + signal);
    }
    std::cout << summary.Line() << std::endl;
    return Finish(summary.failed > 0 ? ExitSomeFailed : 0);
}

// One file: a file it would write that a password is read from, found by device and inode
// (a second name, a link, "./pf/.key"), is refused before anything is read or written.
// The exit code of the refusal, or nothing when the command may go on.
std::optional<int> RefusePasswordFile(const Arguments& arguments, const std::string& target, bool rekey) {
    const std::optional<jiajiemi::FileId> id = jiajiemi::FileIdOf(target);
    if (!id) return std::nullopt;
    const std::vector<jiajiemi::FileId> passwordFiles = PasswordFiles(arguments);
    if (std::find(passwordFiles.begin(), passwordFiles.end(), *id) == passwordFiles.end()) return std::nullopt;
    std::cerr << (rekey ? messages::PasswordFileTargetBefore : messages::DestinationExistsBefore)
              << jiajiemi::ShownText(target) << messages::PasswordFileTargetAfter << std::endl;
    return ExitCode(CommandOutcome::DestinationRefused);
}

// One file's password changed: the command's own message and exit code.
int RunRekey(const Arguments& arguments, const std::string& file) {
    if (const auto refused = RefusePasswordFile(arguments, file, true)) return *refused;
    std::optional<std::string> password =
        jiajiemi::ReadPassword(arguments.passwordFile, false, std::cerr, OldPasswordPrompts);
    if (!password) return ExitPassword;
    std::optional<std::string> newPassword =
        jiajiemi::ReadPassword(arguments.newPasswordFile, true, std::cerr, NewPasswordPrompts);
    if (!newPassword) {
        jiajiemi::Wipe(password->data(), password->size());
        return ExitPassword;
    }
    // The surface takes both over and zeroes them when done; the copies read here are
    // zeroed at once.
    jiajiemi::CliSurface surface(file, std::string(), *password, false, std::cout, std::cerr, jiajiemi::StandardError);
    surface.SetNewPassword(*newPassword);
    jiajiemi::Wipe(password->data(), password->size());
    jiajiemi::Wipe(newPassword->data(), newPassword->size());
    return Finish(ExitCode(jiajiemi::RunRekeyCommand(surface)));
}

}  // namespace

int jiajiemi::RunCli(const std::vector<std::string>& commandLine) {
    jiajiemi::PrepareStandardStreams();
    jiajiemi::RemoveTemporaryFilesOnSignals();
    Arguments arguments;
    if (const auto problem = Parse(commandLine, arguments)) return UsageError(*problem);
    if (arguments.help) {
        if (const std::optional<std::string_view> manual = jiajiemi::ManualText()) {
            std::cout << *manual;
        } else {
            std::cout << Help;
            PrintExitCodes(std::cout);
        }
        return Finish(0);
    }
    if (arguments.version) {
        std::cout << "jiajiemi-cli " << JIAJIEMI_VERSION << std::endl;
        return Finish(0);
    }
    const std::vector<std::string>& positional = arguments.positional;
    if (positional.empty()) return UsageError("没有给出命令（encrypt、decrypt、verify 或 rekey）");
    const std::string& command = positional[0];
    if (command != "encrypt" && command != "decrypt" && command != "verify" && command != "rekey")
        return UsageError("未知的命令：" + command);
    // The names as a shell would have given them: on Windows, "*" and "?" are ours to expand.
    std::vector<std::string> names = jiajiemi::ExpandWildcards({positional.begin() + 1, positional.end()});
    if (!arguments.filesFrom.empty()) {
        // Standard input cannot hold both the names and, after them, the passwords.
        if (arguments.filesFrom == "-" && !jiajiemi::IsTerminal(jiajiemi::StandardInput) &&
            (arguments.passwordFile.empty() || (command == "rekey" && arguments.newPasswordFile.empty())))
            return UsageError(std::string("--files-from - 占用标准输入：须给出 ") +
                              (arguments.passwordFile.empty() ? "--password-file" : "--new-password-file"));
        const std::optional<std::vector<std::string>> listed = jiajiemi::ReadNameList(arguments.filesFrom);
        if (!listed) return UsageError("无法读取名单：" + arguments.filesFrom);
        names.insert(names.end(), listed->begin(), listed->end());
    }

    const bool many = arguments.inPlace || !arguments.outDir.empty();
    if (arguments.inPlace && !arguments.outDir.empty()) return UsageError("--in-place 与 --out-dir 不能同时使用");
    if (!arguments.newPasswordFile.empty() && command != "rekey")
        return UsageError("--new-password-file 只用于 rekey");
    if (command == "rekey") {
        if (many) return UsageError("rekey 就地更改每个文件：不接受 --in-place 或 --out-dir");
        if (arguments.recursive || arguments.jobs > 0 || names.size() != 1)
            return RunBatch(arguments, jiajiemi::BatchMode::Rekey, names);
        return RunRekey(arguments, names[0]);
    }
    if (command == "verify") {
        if (many) return UsageError("verify 不写任何文件：不接受 --in-place 或 --out-dir");
        if (arguments.recursive || arguments.jobs > 0 || names.size() != 1)
            return RunBatch(arguments, jiajiemi::BatchMode::Verify, names);
    } else if (many) {
        return RunBatch(arguments, command == "encrypt" ? jiajiemi::BatchMode::Encrypt : jiajiemi::BatchMode::Decrypt,
                        names);
    } else if (arguments.recursive || arguments.jobs > 0) {
        return UsageError(std::string(arguments.recursive ? "-r" : "--jobs") + " 须与 --in-place 或 --out-dir 同用");
    }
    const std::size_t operands = command == "verify" ? 1 : 2;
    if (names.size() != operands) return UsageError(command + " 的参数个数不对");

    if (operands == 2)
        if (const auto refused = RefusePasswordFile(arguments, names[1], false)) return *refused;
    std::optional<std::string> password = jiajiemi::ReadPassword(arguments.passwordFile, command == "encrypt", std::cerr);
    if (!password) return ExitPassword;

    // The surface takes the password over and zeroes it when the command is done; the
    // copy read here is zeroed at once.

    jiajiemi::CliSurface surface(names[0], operands == 2 ? names[1] : std::string(), *password, arguments.force,
                                 std::cout, std::cerr, jiajiemi::StandardError);
    jiajiemi::Wipe(password->data(), password->size());
    CommandOutcome outcome;
    if (command == "encrypt")
        outcome = jiajiemi::RunEncryptCommand(surface);
    else if (command == "decrypt")
        outcome = jiajiemi::RunDecryptCommand(surface);
    else
        outcome = jiajiemi::RunVerifyCommand(surface);
    return Finish(ExitCode(outcome));
}
