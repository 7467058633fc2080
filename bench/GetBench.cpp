// velora-bench-get: one HTTP GET through the program's client, as bytes (HttpClient::Get) or as
// the script's text as the update run reads it (UpdateScript::FetchBody: the bytes, unless the
// body's charset makes other characters of them), and prints the size received.
#include "cloud/HttpClient.h"
#include "cloud/UpdateScript.h"
#include "platform/VeloraError.h"

#include <chrono>
#include <cstdio>
#include <cstring>

int main(int argc, char* argv[]) {
    if (argc != 3 || (std::strcmp(argv[1], "bytes") != 0 && std::strcmp(argv[1], "text") != 0)) {
        std::fprintf(stderr, "usage: velora-bench-get bytes|text URL\n");
        return 2;
    }
    const QString url = QString::fromLocal8Bit(argv[2]);
    try {
        // Timed from the first call into the client, libcurl's loading included, to the body in
        // hand; the start-up of this program is not the GET's.
        const auto start = std::chrono::steady_clock::now();
        long long size = 0;
        if (std::strcmp(argv[1], "bytes") == 0) {
            HttpClient client{HttpOptions{}};
            size = client.Get(url).body.size();
        } else {
            const UpdateScript::Body body = UpdateScript::FetchBody(url);
            size = body.IsText() ? body.Characters().size() : body.Latin1().size();
        }
        const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
        std::printf("%lld %.6f\n", size, took.count());
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-get: %s\n", failure.what());
        return 1;
    }
    return 0;
}
