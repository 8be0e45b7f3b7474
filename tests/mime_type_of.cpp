// SPDX-License-Identifier: MIT
// Prints the type that Qt's MIME database (as Dolphin and every Qt program use it) gives
// each file named on the command line, one "PATH: TYPE" line each.
#include <QMimeDatabase>
#include <QString>

#include <cstdio>

int main(int argc, char* argv[]) {
    const QMimeDatabase database;
    for (int i = 1; i < argc; ++i) {
        const QString type = database.mimeTypeForFile(QString::fromLocal8Bit(argv[i])).name();
        std::printf("%s: %s\n", argv[i], type.toUtf8().constData());
    }
    return 0;
}
