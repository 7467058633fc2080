// velora-bench-get: one HTTP GET through the program's client, as bytes (HttpClient::Get) or as
// text (HttpGet, what the update run uses), and prints the size received.
#include "cloud/HttpClient.h"
#include "platform/VeloraError.h"

#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 3 || (std::strcmp(argv[1], "bytes") != 0 && std::strcmp(argv[1], "text") != 0)) {
        std::fprintf(stderr, "usage: velora-bench-get bytes|text URL\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[2]);
    try {
        if (std::strcmp(argv[1], "bytes") == 0) {
            HttpClient client{HttpOptions{}};
            std::printf("%lld\n", static_cast<long long>(client.Get(url).body.size()));
        } else {
            std::printf("%lld\n", static_cast<long long>(HttpGet(url).size()));
        }
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-get: %s\n", failure.what());
        return 1;
    }
    return 0;
}
