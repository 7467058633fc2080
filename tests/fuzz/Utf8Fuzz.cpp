// Our UTF-8 decoder against Qt's on valid input, where the two must agree but for the leading
// byte-order mark, which Qt drops and ours keeps; on any input it must not crash.
#include "platform/Utf8.h"

#include <QByteArray>
#include <QString>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Strict UTF-8: no overlong forms, no surrogates, nothing beyond U+10FFFF, nothing cut short.
bool IsValidUtf8(const uint8_t* data, size_t size) {
    size_t i = 0;
    while (i < size) {
        const uint8_t b = data[i];
        size_t length = 0;
        uint32_t min = 0;
        uint32_t cp = 0;
        if (b < 0x80) {
            ++i;
            continue;
        } else if ((b & 0xE0) == 0xC0) {
            length = 2, min = 0x80, cp = b & 0x1F;
        } else if ((b & 0xF0) == 0xE0) {
            length = 3, min = 0x800, cp = b & 0x0F;
        } else if ((b & 0xF8) == 0xF0) {
            length = 4, min = 0x10000, cp = b & 0x07;
        } else {
            return false;
        }
        if (size - i < length)
            return false;
        for (size_t k = 1; k < length; ++k) {
            if ((data[i + k] & 0xC0) != 0x80)
                return false;
            cp = cp << 6 | (data[i + k] & 0x3F);
        }
        if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF))
            return false;
        i += length;
    }
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    const QString ours = Utf8::Decode(bytes);
    if (!IsValidUtf8(data, size)) {
        // Each malformed sequence costs at least one byte, so the text never outgrows the input.
        if (ours.size() > bytes.size())
            std::abort();
        return 0;
    }
    QString expected = QString::fromUtf8(bytes);
    if (bytes.startsWith("\xEF\xBB\xBF"))
        expected.prepend(QChar(0xFEFF));
    if (ours != expected)
        std::abort();
    return 0;
}
