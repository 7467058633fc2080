// velora-bench-run: one whole update run against a device and script server on loopback, with the
// wait taken out. "window" clicks "Prepare Update" in the real window (offscreen) and prints the
// total and the time until the transfer ended; "stages" drives UpdateRun on a StageHost and prints
// the time of each stage, from one activity-log line to the next.
#include "InstantSeams.h"
#include "StageHost.h"

#include "app/Update.h"
#include "platform/VeloraError.h"
#include "run/UpdateRun.h"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLineEdit>

#include <cstdio>
#include <cstring>

namespace {

using Clock = std::chrono::steady_clock;

double Milliseconds(Clock::time_point from, Clock::time_point to) {
    return std::chrono::duration<double, std::milli>(to - from).count();
}

int RunWindow(const QString& executablePath, const QString& address) {
    InstantSeams seams;
    TfrmUpdate window(seams.Seams(), executablePath);
    frmUpdate = &window;
    window.show();
    QCoreApplication::processEvents();
    auto* edIP = window.findChild<QLineEdit*>(QStringLiteral("edIP"));
    auto* btnSend = window.findChild<QAbstractButton*>(QStringLiteral("btnSend"));
    if (!edIP || !btnSend) {
        std::fprintf(stderr, "velora-bench-run: the window lacks edIP or btnSend\n");
        return 1;
    }
    edIP->setText(address);
    const Clock::time_point start = Clock::now();
    btnSend->click(); // the handler runs the whole update run before click() returns
    const Clock::time_point end = Clock::now();

    bool failed = seams.openedUrls.size() != 1 || !seams.firstSleep;
    for (const InstantSeams::Box& box : seams.boxes) {
        if (box.kind == MessageKind::Error) {
            std::fprintf(stderr, "velora-bench-run: error box: %s\n", qUtf8Printable(box.text));
            failed = true;
        }
    }
    if (failed) {
        std::fprintf(stderr, "velora-bench-run: the update run did not succeed\n");
        return 1;
    }
    std::printf("total_ms %.3f\ntransfer_done_ms %.3f\nwait_rss_kib %ld\n", Milliseconds(start, end),
                Milliseconds(start, *seams.firstSleep), seams.waitRssKib);
    return 0;
}

int RunStages(const QString& executablePath, const QString& address) {
    InstantSeams seams;
    StageHost host(address, executablePath, seams.Seams());
    const Clock::time_point start = Clock::now();
    const bool success = UpdateRun(host, HttpOptions()).Execute();
    const Clock::time_point end = Clock::now();
    if (!success || host.ErrorBoxes() > 0) {
        std::fprintf(stderr, "velora-bench-run: the update run did not succeed: %s\n",
                     qUtf8Printable(host.Messages().join(QStringLiteral(" / "))));
        return 1;
    }
    const QList<StageHost::Mark>& marks = host.Marks();
    for (qsizetype i = 0; i < marks.size(); ++i) {
        const Clock::time_point until = i + 1 < marks.size() ? marks[i + 1].at : end;
        // The body's own line would fill the screen; its start names the stage well enough.
        std::printf("stage\t%.3f\t%s\n", Milliseconds(marks[i].at, until),
                    qUtf8Printable(marks[i].text.left(60).simplified()));
    }
    std::printf("total_ms %.3f\n", Milliseconds(start, end));
    return 0;
}

} // namespace

int main(int argc, char* argv[]) {
    const bool window = argc == 4 && std::strcmp(argv[1], "window") == 0;
    const bool stages = argc == 4 && std::strcmp(argv[1], "stages") == 0;
    if (!window && !stages) {
        std::fprintf(stderr, "usage: velora-bench-run window|stages FOLDER ADDRESS\n"
                             "  FOLDER holds velora-updater.cfg; the activity log is written beside it\n");
        return 2;
    }
    // No screen needed: the window is drawn offscreen unless the caller chose a platform.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const QString folder = QDir(QString::fromLocal8Bit(argv[2])).absolutePath();
    const QString address = QString::fromLocal8Bit(argv[3]);
    try {
        const QString executablePath = folder + QStringLiteral("/velora-updater");
        return window ? RunWindow(executablePath, address) : RunStages(executablePath, address);
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-run: %s\n", failure.what());
        return 1;
    }
}
