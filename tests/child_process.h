// SPDX-License-Identifier: MIT
// Running a piece of a test in a child process, so that limits, lowered privileges or a
// kill stay out of the test runner.
#pragma once

#include <dirent.h>
#include <functional>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

namespace jiajiemi::test {

// The child's exit code, or 128 plus the signal that ended it.
inline int InChild(const std::function<int()>& body) {
    const pid_t pid = fork();
    if (pid == 0) _exit(body());
    int status = 0;
    waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// Waits while process pid runs until it holds open a file in folder, with or without a
// name there, that is a temporary file (a nameless file, or one whose name has marker)
// of at least bytes; false when the process ended first.
inline bool WaitUntilWriting(pid_t pid, const std::string& folder, const std::string& marker, off_t bytes) {
    const std::string fds = "/proc/" + std::to_string(pid) + "/fd";
    for (;;) {
        if (DIR* open = opendir(fds.c_str())) {
            bool found = false;
            while (const dirent* entry = readdir(open)) {
                const std::string fd = fds + "/" + entry->d_name;
                char target[4096];
                const ssize_t length = readlink(fd.c_str(), target, sizeof target - 1);
                if (length <= 0) continue;
                const std::string path(target, std::size_t(length));
                if (path.rfind(folder + "/", 0) != 0) continue;
                const std::string name = path.substr(folder.size() + 1);
                const bool temporary = name.rfind("#", 0) == 0 || name.find(marker) != std::string::npos;
                struct stat info {};
                if (temporary && stat(fd.c_str(), &info) == 0 && S_ISREG(info.st_mode) && info.st_size >= bytes) found = true;
            }
            closedir(open);
            if (found) return true;
        }
        int status = 0;
        if (waitpid(pid, &status, WNOHANG) != 0) return false;
        usleep(1000);
    }
}

}  // namespace jiajiemi::test
