// velora-bench-script: decodes and splits a Base64 update script file as the update run does after
// its download, and prints the number of command lines.
#include "cloud/UpdateScript.h"
#include "platform/Utf8Lines.h"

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
    // Base64 is ASCII: the run keeps such a body as its bytes, and its lines in the decoded text.
    UpdateScript::Body body = UpdateScript::Body::Bytes(file.readAll());
    QByteArray text = UpdateScript::DecodeBytes(body);
    body = UpdateScript::Body();
    const Utf8Lines lines(std::move(text));
    std::printf("%lld\n", static_cast<long long>(lines.Size()));
    return 0;
}
