// SPDX-License-Identifier: MIT
// jiajiemi: opens the window and runs until it is gone. One argument, the path of a file to
// open, fills the file-name box and makes that file's folder the run directory; without
// it, the run directory is the folder the program was started in. Several names, or one
// folder, open the batch view instead, as does a drop of several files or a folder on the
// window; the program ends when its last window is gone. "--change-password FILE..."
// opens the dialog 更改密码 for those files instead, alone. --help and --version print
// their text and exit before any window system is reached; an unknown option is a usage
// error (exit code 2) and "--" ends the options. "--files-from LIST" adds the names that
// LIST holds, each ended by a NUL byte ("-": standard input): the file managers' menus
// pass a selection of any size so. A window that cannot be created is reported on
// standard error with exit code 1; nothing else is read from the command line or the
// environment.
#include "app/command_line.h"
#include "app/run_directory.h"
#include "commands/decrypt_command.h"
#include "commands/encrypt_command.h"
#include "window/batch_view.h"
#include "window/change_password_dialog.h"
#include "window/chinese_texts.h"
#include "window/main_window.h"
#include "protect/temporary_files.h"
#include "version.h"

#include <QApplication>
#include <QIcon>
#include <QPointer>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>
#include <unistd.h>

namespace {

QtMessageHandler qtHandler = nullptr;

// Qt ends the process with abort() when it can reach no window system; say what happened
// and leave with an ordinary error code instead.
void StartupMessage(QtMsgType type, const QMessageLogContext& context, const QString& message) {
    if (type != QtFatalMsg) {
        qtHandler(type, context, message);
        return;
    }
    jiajiemi::RemoveTemporaryFilesNow();
    std::fprintf(stderr, "jiajiemi: %s\njiajiemi: the window cannot be created (no usable display).\n",
                 message.toLocal8Bit().constData());
    std::_Exit(1);
}

std::string CurrentFolder() {
    std::string folder;
    if (char* path = getcwd(nullptr, 0)) {
        folder = path;
        std::free(path);
    }
    return folder;
}

constexpr int ExitUsage = 2;

int UsageError(const std::string& problem) {
    std::fprintf(stderr, "jiajiemi：%s\n请用“jiajiemi --help”查看用法。\n", problem.c_str());
    return ExitUsage;
}

}  // namespace

int main(int argc, char* argv[]) {
    using Action = jiajiemi::WindowCommandLine::Action;
    // The help and the version need no window system: answered before Qt is started.
    {
        const jiajiemi::WindowCommandLine early =
            jiajiemi::ParseWindowCommandLine(std::vector<std::string>(argv + 1, argv + argc));
        if (early.action == Action::Help) {
            std::fputs(jiajiemi::WindowHelp, stdout);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
        if (early.action == Action::Version) {
            std::printf("jiajiemi %s\n", JIAJIEMI_VERSION);
            return std::fflush(stdout) == 0 && !std::ferror(stdout) ? 0 : 1;
        }
    }
    jiajiemi::RemoveTemporaryFilesOnSignals();
    // Qt ends the process with exit() when the display's connection is lost, possibly with
    // a command at work: what it was writing goes too.
    std::atexit(jiajiemi::RemoveTemporaryFilesNow);
    const std::string startFolder = CurrentFolder();
    qtHandler = qInstallMessageHandler(StartupMessage);
    // Qt sees only what stands before "--", and takes its own options out of it: a file
    // named like one of Qt's options stays a file.
    const int endOfOptions = int(std::find(argv + 1, argv + argc, std::string_view("--")) - argv);
    int qtArgc = endOfOptions;
    QApplication application(qtArgc, argv);
    qInstallMessageHandler(qtHandler);
    std::vector<std::string> given(argv + 1, argv + qtArgc);
    given.insert(given.end(), argv + endOfOptions, argv + argc);
    jiajiemi::WindowCommandLine commandLine = jiajiemi::ParseWindowCommandLine(given);
    if (commandLine.action == Action::UsageError) return UsageError(commandLine.problem);
    if (const auto problem = jiajiemi::ReadListedFiles(commandLine)) return UsageError(*problem);

    // Qt's own texts (the file dialogs, their questions, the standard buttons) in Chinese,
    // like the window's, whatever the locale.
    jiajiemi::UseChineseTexts();

    QIcon icon;
    for (int size : {16, 32, 48}) icon.addFile(QStringLiteral(":/icons/jiajiemi-%1.png").arg(size), QSize(size, size));
    QApplication::setWindowIcon(icon);

    if (commandLine.action == Action::ChangePassword) {
        std::vector<std::string> files;
        for (const std::string& file : commandLine.files)
            files.push_back((std::filesystem::path(startFolder) / file).lexically_normal());
        jiajiemi::ChangePasswordDialog dialog(std::move(files));
        dialog.show();
        dialog.exec();
        return 0;
    }

    const std::vector<std::string>& arguments = commandLine.files;
    const std::vector<std::string> batchNames = jiajiemi::BatchNames(arguments, startFolder);
    const std::string startingFile = batchNames.empty() ? jiajiemi::StartingFileName(arguments, startFolder) : "";
    // Relative paths typed into the window are taken from the run directory.
    const std::string runDirectory = jiajiemi::RunDirectory(startingFile, startFolder);
    if (!runDirectory.empty() && chdir(runDirectory.c_str()) != 0)
        std::fprintf(stderr, "jiajiemi: cannot change to %s: %s\n", runDirectory.c_str(), std::strerror(errno));

    // Each window deletes itself when closed; the program ends with the last, however it went.
    int windowsOpen = 0;
    std::vector<QPointer<QWidget>> windows;
    const auto keep = [&windowsOpen, &windows, &application](QWidget* shown) {
        ++windowsOpen;
        windows.emplace_back(shown);
        QObject::connect(shown, &QObject::destroyed, &application, [&windowsOpen] {
            if (--windowsOpen == 0) QApplication::quit();
        });
        shown->show();
        shown->raise();
        shown->activateWindow();
    };
    const auto openBatch = [&keep](const QStringList& names) { keep(new jiajiemi::BatchView(names)); };
    if (!batchNames.empty()) {
        QStringList names;
        for (const std::string& name : batchNames) names << QString::fromStdString(name);
        openBatch(names);
    } else {
        auto* window = new jiajiemi::MainWindow;
        QObject::connect(window, &jiajiemi::MainWindow::batchRequested, openBatch);
        QObject::connect(window, &jiajiemi::MainWindow::encryptRequested, [window] { jiajiemi::RunEncryptCommand(*window); });
        QObject::connect(window, &jiajiemi::MainWindow::decryptRequested, [window] { jiajiemi::RunDecryptCommand(*window); });
        window->WindowCreated(runDirectory);
        if (!startingFile.empty()) window->SetFileNameText(startingFile);
        keep(window);
    }
    const int result = QApplication::exec();
    // Those still there when the loop ended before their deferred deletion.
    for (const QPointer<QWidget>& window : windows) delete window;
    return result;
}
