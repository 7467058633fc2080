// velora-bench-log: the activity log's appends as a run makes them, through the window's DoLog: a
// window for an executable in FOLDER (its log erased at creation, as at every start), then COUNT
// lines. Prints the time of the lines alone and the log's size; the log stays for the caller to check.
#include "app/Update.h"
#include "platform/VeloraError.h"

#include "InstantSeams.h"

#include <QApplication>
#include <QDir>
#include <QFileInfo>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    const long count = argc == 3 ? std::strtol(argv[2], nullptr, 10) : 0;
    if (count <= 0) {
        std::fprintf(stderr,
                     "usage: velora-bench-log FOLDER COUNT\n"
                     "  writes COUNT lines to FOLDER/velora-updater.log through the window's DoLog\n");
        return 2;
    }
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QDir(QString::fromLocal8Bit(argv[1])).absolutePath();
    try {
        InstantSeams seams;
        TfrmUpdate window(seams.Seams(), folder + QStringLiteral("/velora-updater"));
        // Texts as a run logs them, of the usual lengths.
        const QString texts[] = {QStringLiteral("Verbinde zum Velora 127.0.0.1"),
                                 QStringLiteral("Lese velora Firmware"),
                                 QStringLiteral("Aktuelle velora Firmware: 2.4.0"),
                                 QStringLiteral("Sende Update-Befehle an den velora")};
        const auto start = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i)
            window.DoLog(texts[i % 4]);
        const auto end = std::chrono::steady_clock::now();
        std::printf("log_ms %.3f\nbytes %lld\n",
                    std::chrono::duration<double, std::milli>(end - start).count(),
                    QFileInfo(folder + QStringLiteral("/velora-updater.log")).size());
        return 0;
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-log: %s\n", failure.what());
        return 1;
    }
}
