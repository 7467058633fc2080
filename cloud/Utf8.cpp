// UTF-8 decoding with the Unicode "maximal subpart" replacement practice.
#include "cloud/Utf8.h"

namespace Utf8 {

// Malformed input never fails the call: it becomes U+FFFD, and empty input gives empty text. Each
// pass consumes at least one byte, so the loop ends.
QString Decode(const QByteArray& bytes) {
    QString text;
    // One UTF-16 unit per byte is enough: four bytes make at most two units, and each replacement
    // uses up at least one byte.
    text.reserve(bytes.size());
    const qsizetype size = bytes.size();
    qsizetype i = 0;
    while (i < size) {
        const uchar lead = uchar(bytes[i]);
        if (lead < 0x80) {
            text.append(QChar(char16_t(lead)));
            ++i;
            continue;
        }
        int needed = 0;
        // These bounds hold for the second byte only; later bytes may be anything from 80 to BF.
        uchar lower = 0x80, upper = 0xBF;
        char32_t code = 0;
        // C0 and C1 could only start overlong forms, so they drop to the last branch, as do stray
        // continuation bytes.
        if (lead >= 0xC2 && lead <= 0xDF) {
            needed = 1;
            code = lead & 0x1F;
        } else if (lead >= 0xE0 && lead <= 0xEF) {
            needed = 2;
            code = lead & 0x0F;
            if (lead == 0xE0)
                lower = 0xA0; // no overlong forms
            if (lead == 0xED)
                upper = 0x9F; // no surrogates
        } else if (lead >= 0xF0 && lead <= 0xF4) {
            needed = 3;
            code = lead & 0x07;
            if (lead == 0xF0)
                lower = 0x90;
            if (lead == 0xF4)
                upper = 0x8F; // nothing beyond U+10FFFF
        } else {
            text.append(QChar::ReplacementCharacter);
            ++i;
            continue;
        }
        qsizetype next = i + 1;
        bool complete = true;
        for (int k = 0; k < needed; ++k, ++next) {
            if (next >= size) {
                complete = false;
                break;
            }
            const uchar byte = uchar(bytes[next]);
            if (byte < (k == 0 ? lower : 0x80) || byte > (k == 0 ? upper : 0xBF)) {
                complete = false;
                break;
            }
            // E2 82 AC gives 2, then 0x82, then 0x20AC.
            code = (code << 6) | (byte & 0x3F);
        }
        // A broken sequence is replaced once; the byte that broke it starts afresh.
        if (complete && code > 0xFFFF) {
            text.append(QChar(QChar::highSurrogate(code)));
            text.append(QChar(QChar::lowSurrogate(code)));
        } else if (complete) {
            text.append(QChar(char16_t(code))); // U+FEFF included: QString::fromUcs4 would drop it
        } else
            text.append(QChar::ReplacementCharacter);
        // next stands on the byte that failed, not past it: E2 82 41 gives one U+FFFD, then "A".
        i = next;
    }
    return text;
}

} // namespace Utf8
