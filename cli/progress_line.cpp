// SPDX-License-Identifier: MIT
// The progress line on a terminal: work on one thread, the line drawn from the other.
#include "cli/progress_line.h"

#include "cli/console.h"
#include "commands/messages.h"
#include "commands/size_text.h"

#include <algorithm>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <ostream>

namespace jiajiemi {
namespace {

// Wider than the widest line, "正在处理… 100%", even where "…" takes two columns.
constexpr std::size_t LineColumns = 20;

// Starts with "\r" so each line is drawn over the previous one. The percentage is truncated, so
// 0.999 shows as 99%.
std::string Line(double fraction) {
    return "\r" + std::string(messages::WorkingLine) + " " + std::to_string(int(fraction * 100)) + "%";
}

}  // namespace

// The work runs on a worker thread while this thread waits on finished and draws. done is guarded
// by mutex. failure is read only after worker.join(), which makes the worker's write to it visible
// here.
void RunShowingProgress(const std::function<void()>& work, const WorkProgress& progress, int terminal,
                        ProgressTiming timing) {
    if (!IsTerminal(terminal)) {
        work();
        return;
    }
    std::mutex mutex;
    std::condition_variable finished;
    bool done = false;
    std::exception_ptr failure;
    std::thread worker;
    try {
        worker = std::thread([&] {
            try {
                work();
            } catch (...) {
                failure = std::current_exception();
            }
            const std::lock_guard lock(mutex);
            done = true;
            finished.notify_one();
        });
    } catch (const std::system_error&) {
        work();  // no thread to spare: the work matters, the line does not
        return;
    }

    // Records whether anything was drawn, so that the erase below happens only when a line is
    // actually on the terminal.
    bool shown = false;
    {
        std::unique_lock lock(mutex);
        // The predicate form returns true as soon as done is set. With the default 500 ms delay,
        // work that ends in 200 ms writes nothing at all.
        if (!finished.wait_for(lock, timing.delay, [&] { return done; })) {
            std::string last;
            do {
                std::string line = Line(progress.Fraction());
                // The line is written only when its text changes, so 42% sampled twice is written
                // once.
                if (line != last) {
                    // The lock is released while writing, so a slow terminal never keeps the
                    // worker from setting done.
                    lock.unlock();
                    WriteToTerminal(terminal, line);
                    lock.lock();
                    last = std::move(line);
                    shown = true;
                }
            } while (!finished.wait_for(lock, timing.interval, [&] { return done; }));
        }
    }
    worker.join();
    // Twenty spaces cover the widest line. The final "\r" leaves the cursor at the start of the
    // now blank line.
    if (shown) WriteToTerminal(terminal, "\r" + std::string(LineColumns, ' ') + "\r");
    // The exception is rethrown only after the join and the erase, so the caller's error output
    // starts on a clean line.
    if (failure) std::rethrow_exception(failure);
}

// Continuation bytes (10xxxxxx) add nothing, two-byte leads add one column, and three- or
// four-byte leads add two. For example, "a中" counts 1 + 2 = 3.
std::size_t TextColumns(std::string_view text) {
    std::size_t columns = 0;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x80) ++columns;
        else if (byte >= 0xe0) columns += 2;  // a lead of three or four bytes: CJK and wider
        else if (byte >= 0xc0) ++columns;
    }
    return columns;
}

std::string BatchLine(double fraction, const std::string& file, std::size_t columns, std::uint64_t doneBytes,
                      std::uint64_t totalBytes) {
    std::string head(messages::WorkingLine);
    head += ' ';
    head += std::to_string(int(fraction * 100));
    head += '%';
    if (totalBytes > 0) {
        // Room is left for "…" and a few characters of the name.
        const std::string sizes = "（" + SizeText(std::int64_t(std::min(doneBytes, totalBytes))) + "/" +
                                  SizeText(std::int64_t(totalBytes)) + "）";
        // The sizes are added only if the head, the sizes, a space and 12 more columns all fit
        // within columns.
        if (TextColumns(head) + TextColumns(sizes) + 1 + 12 <= columns) head += sizes;
    }
    head += ' ';
    const std::size_t headColumns = TextColumns(head) + 1;  // "…" may take two
    std::string_view name = file;
    if (headColumns + TextColumns(name) <= columns) return head + file;
    // When four columns or fewer remain after the head, the name is dropped entirely.
    if (columns <= headColumns + 4) return head;
    // Two columns are held back for "…". With columns 40 and headColumns 15, room is 23, and the
    // name loses bytes from its front until it takes at most 23 columns and starts on a lead byte.
    const std::size_t room = columns - headColumns - 2;
    // Keep the end, which tells the file; cut only before a character's first byte.
    while (!name.empty() && (TextColumns(name) > room || (static_cast<unsigned char>(name[0]) & 0xc0) == 0x80))
        name.remove_prefix(1);
    head += "…";
    head += name;
    return head;
}

BatchProgressLine::BatchProgressLine(int terminal, std::function<Sample()> sample, ProgressTiming timing)
    : terminal_(terminal), sample_(std::move(sample)), timing_(timing) {
    // No drawer thread is started when there is no terminal, so the destructor finds nothing to
    // join and shownColumns_ stays 0, leaving nothing to erase.
    if (!IsTerminal(terminal_)) return;
    try {
        drawer_ = std::thread([this] { Draw(); });
    } catch (const std::system_error&) {
        // No thread to spare: the files matter, the line does not.
    }
}

BatchProgressLine::~BatchProgressLine() {
    {
        // stopping_ is set under the lock so that Draw's wait predicate cannot miss it.
        const std::lock_guard lock(mutex_);
        stopping_ = true;
    }
    stop_.notify_all();
    if (drawer_.joinable()) drawer_.join();
    const std::lock_guard lock(mutex_);
    EraseLocked();
}

void BatchProgressLine::Draw() {
    std::unique_lock lock(mutex_);
    // A run that stops within the delay draws nothing.
    if (stop_.wait_for(lock, timing_.delay, [&] { return stopping_; })) return;
    do {
        lock.unlock();
        const Sample now = sample_();
        const std::size_t columns = TerminalColumns(terminal_);
        // TerminalColumns never returns 0, so subtracting one cannot wrap. The last column is left
        // unused.
        const std::string line = BatchLine(now.fraction, now.currentFile, columns - 1, now.doneBytes, now.totalBytes);
        lock.lock();
        // Checked again after relocking, so no line is drawn once the destructor has begun
        // stopping.
        if (stopping_) break;
        const std::size_t width = TextColumns(line);
        std::string text(1, '\r');
        text += line;
        // Spaces cover the tail of a longer earlier line. If 50 columns were shown and the new
        // line takes 42, 8 spaces follow it.
        if (width < shownColumns_) text += std::string(shownColumns_ - width, ' ');
        WriteToTerminal(terminal_, text);
        shownColumns_ = std::max(width, shownColumns_);
    } while (!stop_.wait_for(lock, timing_.interval, [&] { return stopping_; }));
}

// The caller must hold mutex_. The blank is "\r", shownColumns_ spaces, then "\r".
void BatchProgressLine::EraseLocked() {
    if (shownColumns_ == 0) return;
    std::string blank(shownColumns_ + 2, ' ');
    blank.front() = '\r';
    blank.back() = '\r';
    WriteToTerminal(terminal_, blank);
    shownColumns_ = 0;
}

// Erasing and writing under the drawer's lock means no progress line can land between the erase
// and the line. The next draw puts the progress line back below it.
void BatchProgressLine::Print(std::ostream& out, const std::string& line) {
    const std::lock_guard lock(mutex_);
    EraseLocked();
    out << line << '\n' << std::flush;
}

}  // namespace jiajiemi
