// velora-bench-redis: keeps a redis-server on the benchmarks' device address for as long as its
// standard input stays open, so bench/run starts it the way the tests do.
#include "loopback/RedisServerProcess.h"

#include <QCoreApplication>

#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: velora-bench-redis ADDRESS PORT\n");
        return 2;
    }
    RedisServerProcess server(QString::fromLocal8Bit(argv[1]), static_cast<quint16>(std::atoi(argv[2])));
    try {
        server.Start();
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-redis: %s\n", failure.what());
        return 1;
    }
    std::printf("ready\n");
    std::fflush(stdout);
    // The runner closes our input when it is done, or dies, which closes it too.
    char buffer[256];
    while (std::fgets(buffer, sizeof buffer, stdin) != nullptr) {
    }
    server.Stop();
    return 0;
}
