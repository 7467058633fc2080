// velora-bench-transfer: writes command lines into the key store's list as the update run does
// (DEL dcmds, one RPUSH dcmds with every line, LPUSH dcmds "#1") and prints the list's length.
#include "device/RedisClient.h"
#include "platform/Utf8Lines.h"
#include "platform/VeloraError.h"

#include <QFile>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    if (argc != 4) {
        std::fprintf(stderr, "usage: velora-bench-transfer HOST PORT LINES-FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[3]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velora-bench-transfer: cannot read %s\n", argv[3]);
        return 1;
    }
    // The lines as the run holds them: read from the script's UTF-8 text as they are sent.
    const Utf8Lines lines(file.readAll());
    const QString list = QStringLiteral("dcmds");
    try {
        // A million lines take far longer than a device reply is allowed to.
        TRedisClient client(QString::fromLocal8Bit(argv[1]), static_cast<quint16>(std::atoi(argv[2])),
                            TRedisClient::DefaultConnectTimeout, std::chrono::minutes(10));
        // Timed from the connect to the last reply, as the run's transfer stage: reading and
        // splitting the input file is the decode case's work, not this one's.
        const auto start = std::chrono::steady_clock::now();
        client.Connect();
        client.DEL({list});
        client.RPUSHLines(list, lines);
        const qint32 length = client.LPUSH(list, {QStringLiteral("#1")});
        client.Disconnect();
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%d %.6f\n", length, took.count());
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-transfer: %s\n", failure.what());
        return 1;
    }
    return 0;
}
