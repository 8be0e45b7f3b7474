// SPDX-License-Identifier: MIT
// Times one run of the real batch view over a folder in place, offscreen: from the click
// on 加密 or 解密 to the run's end, its questions answered at once, with the peak memory
// above the idle view (its list of the files made).
//
//   batch_view_bench encrypt|decrypt FOLDER PASSWORD
//
// Prints "SECONDS PEAK_MIB_ABOVE_IDLE SUMMARY" on one line.
#include "window/batch_view.h"

#include <QApplication>
#include <QLineEdit>
#include <QPushButton>

#include <chrono>
#include <cstdio>
#include <string>
#include <sys/resource.h>

namespace {

double PeakMiB() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return double(usage.ru_maxrss) / 1024.0;
}

// The view with its questions answered as a user who knows the answers would; its work,
// its list and its progress are the view's own.
class AnsweredView : public jiajiemi::BatchView {
public:
    using BatchView::BatchView;
    std::string password;
    std::string message;

private:
    bool AskYesNo(const std::string&) override { return true; }
    std::optional<std::string> AskPasswordAgain() override { return password; }
    void ShowMessage(const std::string& text, jiajiemi::MessageStyle) override { message = text; }
};

}  // namespace

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fputs("usage: batch_view_bench encrypt|decrypt FOLDER PASSWORD\n", stderr);
        return 1;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication application(argc, argv);
    AnsweredView view({QString::fromLocal8Bit(argv[2])});
    view.password = argv[3];
    view.show();
    QApplication::processEvents();
    const double idle = PeakMiB();

    view.findChild<QLineEdit*>(QStringLiteral("密码编辑框"))->setText(QString::fromLocal8Bit(argv[3]));
    const QString button = std::string(argv[1]) == "encrypt" ? QStringLiteral("加密") : QStringLiteral("解密");
    bool ended = false;
    QObject::connect(&view, &jiajiemi::BatchView::runEnded, [&] { ended = true; });
    const auto start = std::chrono::steady_clock::now();
    view.findChild<QPushButton*>(button)->click();
    while (!ended) QApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QApplication::processEvents();
    std::printf("%.4f %.1f %s\n", seconds, PeakMiB() - idle, view.message.c_str());
    return view.message.find("失败 0") == std::string::npos ? 2 : 0;
}
