// SPDX-License-Identifier: MIT
// jiajiemi-cli: encrypt, decrypt, verify and rekey protected files from a terminal or a script.
//
// Message rules:
// - The outcome of a command is the same one-line message the window shows in its box:
//   a success goes to standard output, every error to standard error.
// - Usage errors and the help for them go to standard error; --help and --version print
//   to standard output.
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
#include "cli/password_input.h"
#include "cli/progress_line.h"
#include "version.h"
#include "commands/batch.h"
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "commands/messages.h"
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
#include <unistd.h>
#include <vector>

namespace {

using jiajiemi::CommandOutcome;
namespace messages = jiajiemi::messages;

const char Help[] = R"(Usage:
  jiajiemi-cli encrypt SOURCE DEST [--force] [--password-file FILE]
  jiajiemi-cli decrypt PROTECTED DEST [--force] [--password-file FILE]
  jiajiemi-cli verify PROTECTED [--password-file FILE]
  jiajiemi-cli encrypt|decrypt --in-place|--out-dir DIR [-r] [--jobs N] [--force]
               [--password-file FILE] FILE|FOLDER...
  jiajiemi-cli verify [-r] [--jobs N] [--password-file FILE] FILE|FOLDER...
  jiajiemi-cli rekey [-r] [--jobs N] [--password-file OLD]
               [--new-password-file NEW] FILE|FOLDER...
  jiajiemi-cli --help | --version

encrypt  writes SOURCE to DEST as a file protected by a password.
decrypt  checks PROTECTED and writes its content to DEST, byte for byte.
verify   makes every check of decrypt and writes nothing.
rekey    gives protected files a new password in place, after decrypt's checks.

Options:
  --force               replace an existing DEST
  --password-file FILE  read the password from the first line of FILE (an empty
                        line is the empty password; an empty file is refused)
  --new-password-file FILE  rekey: read the new password from the first line
                        of FILE, as --password-file reads the current one
  --in-place            many files: replace each file named by its protected (or
                        decrypted) form, keeping its owner, mode and dates
  --out-dir DIR         many files: write each file under DIR, at its name (a
                        file named) or its path under the folder named (-r); an
                        existing file there is refused without --force
  -r, --recursive       take the files in the folders named, and in theirs
  --jobs N              work on N files at once (1 to 16; default: the number of
                        cores)
  --                    end the options: every later argument is a file name,
                        even one that starts with "-"

Without --password-file the password is asked on the terminal without echo
(encrypt asks twice), or read from the first line of standard input when that
is not a terminal; standard input with no line at all is refused. It is never
taken from the command line. A password has at most 65536 bytes (64 KiB): a
longer line is refused. A password file or standard input is UTF-8: a UTF-8
byte-order mark at its start is dropped, a UTF-16 one is refused.

Rekey asks for the current password, then the new one twice (原密码：, 新密码：,
再次输入新密码：), or takes them from --password-file and --new-password-file, or
from the first two lines of standard input. Each file is read once and
re-enciphered into a temporary file beside it, which is read back and checked
before it replaces the file, keeping its owner, group, mode, ACL, attributes and
dates; the content is never on disk in plain. A wrong password, a file that is
not protected or an altered file is left untouched. Copies made with the old
password still open with it.

Messages are the window's: a success goes to standard output, an error to
standard error. When standard error is a terminal and a command works for more
than half a second, one line there shows the percentage done, erased before the
message.

Many files: the content of each file decides, never its name. Encrypt skips a
file that already is a protected file; decrypt and verify skip one that is not.
FIFOs, devices, sockets and symbolic links found in a folder are skipped too.
One line per file goes to standard output: the window's message, a failure as
"FILE：message", a skip as "跳过“FILE”：why"; then "完成：成功 N，跳过 N，失败 N".
The password is asked once for the whole run. Ctrl-C stops a run: the files
done are listed, then "已停止：成功 N，跳过 N，失败 N，未处理 N" (exit 130); each file
is left either as it was or done, and the same command run again carries on.
)";

struct ExitCodeRow {
    int code;
    std::vector<CommandOutcome> outcomes;  // the command outcomes that end with this code
    std::string_view meaning;              // as --help and the man page say it
};

// The one list of exit codes: --help prints it and ExitCode looks outcomes up in it.
const ExitCodeRow ExitCodes[] = {
    {0, {CommandOutcome::Succeeded}, "done"},
    {1, {}, "usage error"},
    {2, {CommandOutcome::SourceMissing}, "the file does not exist, or cannot be opened"},
    // The largest source, 2^31 - 1 less the 72 bytes before the content.
    {3, {CommandOutcome::SourceUnreadable}, "the file cannot be read (not a regular file, unreadable, a read error anywhere in it, or larger than 2,147,483,575 bytes)"},
    {4, {CommandOutcome::NotProtected}, "not a protected file"},
    {5, {CommandOutcome::WrongPassword}, "wrong password"},
    {6, {CommandOutcome::Tampered}, "the protected file was altered"},
    // Cancelled is the one way the CLI cancels: DEST exists.
    {7, {CommandOutcome::DestinationRefused, CommandOutcome::Cancelled},
     "DEST cannot be created, or exists and --force was not given; rekey: FILE may not be replaced"},
    {8, {CommandOutcome::WriteFailed}, "writing DEST (rekey: the new FILE) failed (an existing DEST is left as it was)"},
    {9, {CommandOutcome::PasswordNotEncodable, CommandOutcome::PasswordsDiffer},
     "the password cannot be read, the two entries differ, or it holds a character that cannot be used"},
    {10, {}, "standard output cannot be written (> /dev/full); what the command did stays done"},
    {11, {}, "many files: at least one file failed (its line says why); the others are done or skipped"},

    {12, {CommandOutcome::NotFlushed},
     "DEST was written and is in place, but its folder could not be flushed: it may not be on disk yet"},
    {130, {}, "many files: stopped by Ctrl-C (SIGINT; 143: SIGTERM, 129: SIGHUP); the files done are listed, the others are left as they were"},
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

// "Exit codes:" with one entry per code, its meaning wrapped at 80 columns under itself.
void PrintExitCodes(std::ostream& out) {
    constexpr std::size_t Width = 80;
    out << "\nExit codes:\n";
    for (const ExitCodeRow& row : ExitCodes) {
        const std::string code = std::to_string(row.code);
        const std::string indent(6, ' ');
        std::string line = std::string(4 - code.size(), ' ') + code + "  ";
        std::size_t at = 0;
        bool first = true;
        while (at < row.meaning.size()) {
            std::size_t end = row.meaning.find(' ', at);
            if (end == std::string_view::npos) end = row.meaning.size();
            const std::string_view word = row.meaning.substr(at, end - at);
            if (!first && line.size() + 1 + word.size() > Width) {
                out << line << '\n';
                line = indent;
                first = true;
            }
            if (!first) line += ' ';
            line += word;
            first = false;
            at = end + 1;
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
    std::cerr << "jiajiemi-cli: " << problem << "\nTry 'jiajiemi-cli --help'." << std::endl;
    return ExitUsage;
}

// Names that cannot make a batch, as a usage error.
std::string UsageText(const jiajiemi::BatchNamesProblem& problem) {
    using Kind = jiajiemi::BatchNamesProblem::Kind;
    const auto quoted = [](const std::string& path) { return "'" + path + "'"; };
    switch (problem.kind) {
    case Kind::NoNames: return "no FILE or FOLDER given";
    case Kind::EmptyName: return "an empty file name was given";
    case Kind::FolderNotRecursive: return quoted(problem.path) + " is a folder: give -r to take the files in it";
    case Kind::SameFile: return quoted(problem.path) + " and " + quoted(problem.other) + " are the same";
    case Kind::InFolderNamed: return quoted(problem.path) + " lies in the folder " + quoted(problem.other) + ", named too";
    case Kind::OutNotFolder: return quoted(problem.path) + " is not a folder";
    case Kind::SameDestination:
        return quoted(problem.path) + " and " + quoted(problem.other) + " would both be written to " +
               quoted(problem.destination);
    }
    return {};
}

// What the command line asked for.
struct Arguments {
    std::vector<std::string> positional;
    std::string passwordFile;
    std::string newPasswordFile;
    std::string outDir;
    bool force = false;
    bool inPlace = false;
    bool recursive = false;
    unsigned jobs = 0;
    bool help = false;
    bool version = false;
};

// Parses the command line; a usage error's problem when it cannot be.
std::optional<std::string> Parse(int argc, char** argv, Arguments& arguments) {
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
    CLI::Option* jobs = app.add_option("--jobs", arguments.jobs);
    app.add_option("operands", arguments.positional);
    // "--" ends the options: CLI11 is given only what comes before it (a "--" that is an
    // option's value is not the end), and every later argument is an operand.
    std::vector<std::string> before;
    std::vector<std::string> after;
    for (int k = 1; k < argc; ++k) {
        const std::string_view arg = argv[k];
        if (arg == "--") {
            after.assign(argv + k + 1, argv + argc);
            break;
        }
        before.emplace_back(arg);
        if ((arg == "--password-file" || arg == "--new-password-file" || arg == "--out-dir" || arg == "--jobs") &&
            k + 1 < argc)
            before.emplace_back(argv[++k]);
    }
    std::reverse(before.begin(), before.end());  // CLI11 takes its arguments last first
    try {
        app.parse(before);
    } catch (const CLI::ParseError& error) {
        const std::string text = error.what();
        for (const char* option : {"--new-password-file", "--password-file", "--out-dir", "--jobs"}) {
            if (text.find(option) == std::string::npos) continue;
            if (std::string_view(option) == "--new-password-file") return "--new-password-file needs a FILE";
            if (std::string_view(option) == "--password-file") return "--password-file needs a FILE";
            if (std::string_view(option) == "--out-dir") return "--out-dir needs a DIR";
            return "--jobs needs a number from 1 to " + std::to_string(jiajiemi::MaxJobs);
        }
        return text;
    }
    arguments.positional.insert(arguments.positional.end(), after.begin(), after.end());
    if (arguments.help || arguments.version) return std::nullopt;
    for (const std::string& extra : app.remaining()) return "unknown option " + extra;
    if (app.count("--password-file") && arguments.passwordFile.empty()) return "--password-file needs a FILE";
    if (app.count("--new-password-file") && arguments.newPasswordFile.empty()) return "--new-password-file needs a FILE";
    if (app.count("--out-dir") && arguments.outDir.empty()) return "--out-dir needs a DIR";
    if (jobs->count() && (arguments.jobs < 1 || arguments.jobs > jiajiemi::MaxJobs))
        return "--jobs needs a number from 1 to " + std::to_string(jiajiemi::MaxJobs);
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
    }

    jiajiemi::BatchRun run(std::move(request));
    jiajiemi::WorkProgress progress;
    const bool terminal = ::isatty(STDERR_FILENO) != 0;
    jiajiemi::BatchSummary summary;
    {
        jiajiemi::BatchProgressLine line(STDERR_FILENO, [&] {
            const jiajiemi::BatchProgress now = run.Progress();
            const double fraction = now.totalBytes ? double(now.doneBytes) / double(now.totalBytes) : 0.0;
            return jiajiemi::BatchProgressLine::Sample{std::min(fraction, 1.0), now.currentFile};
        });
        jiajiemi::BatchCallbacks callbacks;
        callbacks.finished = [&](const jiajiemi::FileReport& report) {
            if (!report.line.empty()) line.Print(std::cout, report.line);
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

// One file's password changed: the command's own message and exit code.
int RunRekey(const Arguments& arguments, const std::string& file) {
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
    jiajiemi::CliSurface surface(file, std::string(), *password, false, std::cout, std::cerr, STDERR_FILENO);
    surface.SetNewPassword(*newPassword);
    jiajiemi::Wipe(password->data(), password->size());
    jiajiemi::Wipe(newPassword->data(), newPassword->size());
    return Finish(ExitCode(jiajiemi::RunRekeyCommand(surface)));
}

}  // namespace

int main(int argc, char** argv) {
    jiajiemi::RemoveTemporaryFilesOnSignals();
    Arguments arguments;
    if (const auto problem = Parse(argc, argv, arguments)) return UsageError(*problem);
    if (arguments.help) {
        std::cout << Help;
        PrintExitCodes(std::cout);
        return Finish(0);
    }
    if (arguments.version) {
        std::cout << "jiajiemi-cli " << JIAJIEMI_VERSION << std::endl;
        return Finish(0);
    }
    const std::vector<std::string>& positional = arguments.positional;
    if (positional.empty()) return UsageError("no command given");
    const std::string& command = positional[0];
    if (command != "encrypt" && command != "decrypt" && command != "verify" && command != "rekey")
        return UsageError("unknown command " + command);
    const std::vector<std::string> names(positional.begin() + 1, positional.end());

    const bool many = arguments.inPlace || !arguments.outDir.empty();
    if (arguments.inPlace && !arguments.outDir.empty()) return UsageError("--in-place and --out-dir exclude each other");
    if (!arguments.newPasswordFile.empty() && command != "rekey")
        return UsageError("--new-password-file is for rekey alone");
    if (command == "rekey") {
        if (many) return UsageError("rekey changes each file in place: it takes neither --in-place nor --out-dir");
        if (arguments.recursive || arguments.jobs > 0 || names.size() != 1)
            return RunBatch(arguments, jiajiemi::BatchMode::Rekey, names);
        return RunRekey(arguments, names[0]);
    }
    if (command == "verify") {
        if (many) return UsageError("verify writes nothing: it takes neither --in-place nor --out-dir");
        if (arguments.recursive || arguments.jobs > 0 || names.size() != 1)
            return RunBatch(arguments, jiajiemi::BatchMode::Verify, names);
    } else if (many) {
        return RunBatch(arguments, command == "encrypt" ? jiajiemi::BatchMode::Encrypt : jiajiemi::BatchMode::Decrypt,
                        names);
    } else if (arguments.recursive || arguments.jobs > 0) {
        return UsageError(std::string(arguments.recursive ? "-r" : "--jobs") + " needs --in-place or --out-dir");
    }
    const std::size_t operands = command == "verify" ? 1 : 2;
    if (names.size() != operands) return UsageError("wrong number of arguments for " + command);

    std::optional<std::string> password = jiajiemi::ReadPassword(arguments.passwordFile, command == "encrypt", std::cerr);
    if (!password) return ExitPassword;

    // The surface takes the password over and zeroes it when the command is done; the
    // copy read here is zeroed at once.

    jiajiemi::CliSurface surface(names[0], operands == 2 ? names[1] : std::string(), *password, arguments.force,
                                 std::cout, std::cerr, STDERR_FILENO);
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
