// velora-bench-script: decodes and splits a Base64 update script file as the update run does after
// its download, and prints the number of command lines.
#include "cloud/UpdateScript.h"

#include <QFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: velora-bench-script BASE64-FILE\n");
        return 2;
    }
    QFile file(QString::fromLocal8Bit(argv[1]));
    if (!file.open(QIODevice::ReadOnly)) {
        std::fprintf(stderr, "velora-bench-script: cannot read %s\n", argv[1]);
        return 1;
    }
    // Base64 is ASCII, so Latin-1 gives the text the GET hands over.
    const QString body = QString::fromLatin1(file.readAll());
    const LineList lines = UpdateScript::Lines(UpdateScript::Decode(body));
    std::printf("%lld\n", static_cast<long long>(lines.Size()));
    return 0;
}
