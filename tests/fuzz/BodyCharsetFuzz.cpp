// Response bodies of any bytes under any Content-Type: the decoding never fails, so the only
// findings are crashes and sanitizer reports.
#include "cloud/BodyCharset.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    // The Content-Type is the first line, the body the rest: seeds stay readable as text.
    const qsizetype lf = input.indexOf('\n');
    const QByteArray contentType = lf < 0 ? input : input.left(lf);
    const QByteArray body = lf < 0 ? QByteArray() : input.mid(lf + 1);
    BodyCharset::Decode(body, contentType);
    return 0;
}
