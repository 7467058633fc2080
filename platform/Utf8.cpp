// UTF-8 decoding with the Unicode "maximal subpart" replacement practice.
#include "platform/Utf8.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// Scripts are mostly ASCII: the run of bytes below 0x80 at `in`, copied to `out` as UTF-16 sixteen
// at a time where the processor allows; returns the end of the run.
const uchar* WidenAscii(const uchar* in, const uchar* end, char16_t*& out) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    while (end - in >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        if (_mm_movemask_epi8(bytes) != 0)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), _mm_unpacklo_epi8(bytes, zero));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + 8), _mm_unpackhi_epi8(bytes, zero));
        in += 16;
        out += 16;
    }
#endif
    while (in != end && *in < 0x80)
        *out++ = *in++;
    return in;
}

} // namespace

namespace Utf8 {

QString Decode(QByteArrayView bytes) {
    // Never more UTF-16 units than bytes (a four-byte sequence gives two, a broken one at most one
    // per byte), so the text is allocated once and written in place.
    QString text(bytes.size(), Qt::Uninitialized);
    char16_t* const begin = reinterpret_cast<char16_t*>(text.data());
    char16_t* out = begin;
    const auto* in = reinterpret_cast<const uchar*>(bytes.constData());
    const uchar* const end = in + bytes.size();
    while (in != end) {
        const uchar lead = *in;
        if (lead < 0x80) {
            in = WidenAscii(in, end, out);
            continue;
        }
        int needed = 0;
        uchar lower = 0x80, upper = 0xBF;
        char32_t code = 0;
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
            *out++ = QChar::ReplacementCharacter;
            ++in;
            continue;
        }
        const uchar* next = in + 1;
        bool complete = true;
        for (int k = 0; k < needed; ++k, ++next) {
            if (next == end) {
                complete = false;
                break;
            }
            const uchar byte = *next;
            if (byte < (k == 0 ? lower : 0x80) || byte > (k == 0 ? upper : 0xBF)) {
                complete = false;
                break;
            }
            code = (code << 6) | (byte & 0x3F);
        }
        // A broken sequence is replaced once; the byte that broke it starts afresh.
        if (complete && code > 0xFFFF) {
            *out++ = QChar::highSurrogate(code);
            *out++ = QChar::lowSurrogate(code);
        } else if (complete) {
            *out++ = char16_t(code); // U+FEFF included: QString::fromUcs4 would drop it
        } else {
            *out++ = QChar::ReplacementCharacter;
        }
        in = next;
    }
    text.resize(out - begin);
    return text;
}

} // namespace Utf8
