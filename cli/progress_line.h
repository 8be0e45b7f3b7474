// SPDX-License-Identifier: MIT
// The progress line that jiajiemi-cli keeps on a terminal while a long piece of work runs.
#pragma once

#include "protect/work_progress.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <iosfwd>
#include <mutex>
#include <string>
#include <thread>

namespace jiajiemi {

struct ProgressTiming {
    std::chrono::milliseconds delay{500};     // work that ends sooner shows nothing
    std::chrono::milliseconds interval{100};  // the longest the line goes without a look
};

// Runs work. When terminal is a terminal and the work outlasts timing.delay, one line there
// shows how far progress has come, updated in place and erased before this returns, so
// that whatever is written next starts on a clean line; otherwise nothing is written.
// work then runs on a thread of its own, and what it throws is thrown here.
void RunShowingProgress(const std::function<void()>& work, const WorkProgress& progress, int terminal,
                        ProgressTiming timing = {});

// The progress line of many files: the whole run's percentage and the file at work, kept
// on terminal by a thread of its own from sample, once the run outlasts timing.delay. The
// files' lines go through Print, which erases the line first, so that a line and the
// progress line never mix; nothing is drawn when terminal is not a terminal.
class BatchProgressLine {
public:
    struct Sample {
        double fraction = 0;
        std::string currentFile;
        std::uint64_t doneBytes = 0;   // of totalBytes; both 0 while unknown
        std::uint64_t totalBytes = 0;
    };

    BatchProgressLine(int terminal, std::function<Sample()> sample, ProgressTiming timing = {});
    // Stops drawing and erases the line.
    ~BatchProgressLine();
    BatchProgressLine(const BatchProgressLine&) = delete;
    BatchProgressLine& operator=(const BatchProgressLine&) = delete;

    // Writes line and a line end to out, whole and flushed, on a clean line.
    void Print(std::ostream& out, const std::string& line);

private:
    void Draw();
    void EraseLocked();

    int terminal_;
    std::function<Sample()> sample_;
    ProgressTiming timing_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool stopping_ = false;
    std::size_t shownColumns_ = 0;  // of the line on the terminal now; 0 when none
    std::thread drawer_;
};

// The line a batch shows for fraction and file, at most columns wide: the file's name is
// cut at its start ("…" then its end) when it would not fit. With totalBytes, the bytes
// done of it follow the percentage, written as every size is ("（13.5 兆字节/30.0 兆字节）"),
// where they leave room for a part of the name; else they are left out.
std::string BatchLine(double fraction, const std::string& file, std::size_t columns, std::uint64_t doneBytes = 0,
                      std::uint64_t totalBytes = 0);
// The columns a UTF-8 text takes on a terminal: CJK characters take two.
std::size_t TextColumns(std::string_view text);

}  // namespace jiajiemi
