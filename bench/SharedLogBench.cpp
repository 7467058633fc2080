// velora-bench-shared-log: one writer of an activity log that others may write at the same time, as a
// velora-fleet run writes it (FleetLog, without its start's erase): with BODY_MIB, first a line and
// a script body's line of that many MiB, then COUNT device lines, GAP_MS apart (a run's lines come
// with its devices' waits between them). Started twice at once on one file, it shows what a second
// writer costs. Prints the time of the body's line and of the device lines alone.
#include "fleet/FleetLog.h"
#include "platform/VeloraError.h"

#include <QByteArray>
#include <QLatin1StringView>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <thread>

int main(int argc, char* argv[]) {
    const long count = argc >= 4 ? std::strtol(argv[2], nullptr, 10) : 0;
    const long bodyMib = argc >= 4 ? std::strtol(argv[3], nullptr, 10) : -1;
    const long gapMs = argc >= 5 ? std::strtol(argv[4], nullptr, 10) : 0;
    if (count <= 0 || bodyMib < 0 || gapMs < 0) {
        std::fprintf(stderr, "usage: velora-bench-shared-log LOG COUNT BODY_MIB [GAP_MS]\n"
                             "  appends to LOG (not erased first): with BODY_MIB > 0 a body line of that\n"
                             "  many MiB, then COUNT device lines GAP_MS apart\n");
        return 2;
    }
    try {
        FleetLog log(QString::fromLocal8Bit(argv[1]), false);
        const QByteArray body(bodyMib * 1024 * 1024, 'Q');
        const auto start = std::chrono::steady_clock::now();
        if (bodyMib > 0) {
            log.Write(QString(), QStringLiteral("Lade Update-Skript"));
            log.WriteLatin1(QStringLiteral("Gelesene Daten vom cloudserver: "), QLatin1StringView(body));
        }
        const auto bodyEnd = std::chrono::steady_clock::now();
        for (long i = 0; i < count; ++i) {
            if (gapMs > 0)
                std::this_thread::sleep_for(std::chrono::milliseconds(gapMs));
            log.Write(QStringLiteral("127.0.0.%1").arg(i % 250 + 1),
                      QStringLiteral("Sende Update-Befehle an den velora"));
        }
        const auto end = std::chrono::steady_clock::now();
        std::printf("body_ms %.3f\nlines_ms %.3f\n",
                    std::chrono::duration<double, std::milli>(bodyEnd - start).count(),
                    std::chrono::duration<double, std::milli>(end - bodyEnd).count());
        return 0;
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-shared-log: %s\n", failure.what());
        return 1;
    }
}
