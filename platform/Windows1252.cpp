#include "platform/Windows1252.h"

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace Windows1252 {

namespace {

// Units that stand for the byte of the same number: ASCII and U+00A0..U+00FF.
inline bool SameAsByte(char16_t c) {
    return c < 0x80 || (c >= 0xA0 && c <= 0xFF);
}

// Command lines are mostly such units: the run of them at `from`, copied to `to` as bytes sixteen
// or eight at a time where the processor allows; returns the end of the run.
const char16_t* NarrowRun(const char16_t* from, const char16_t* end, char*& to) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i zero = _mm_setzero_si128();
    const __m128i highByte = _mm_set1_epi16(short(0xFF00));
    const __m128i topThreeBits = _mm_set1_epi16(0xE0);
    const __m128i c1Controls = _mm_set1_epi16(0x80); // 0x80..0x9F: the table's part
    // All ones in each lane that stands for its own byte.
    const auto same = [&](__m128i units) {
        const __m128i inLatin1 = _mm_cmpeq_epi16(_mm_and_si128(units, highByte), zero);
        const __m128i inC1 = _mm_cmpeq_epi16(_mm_and_si128(units, topThreeBits), c1Controls);
        return _mm_andnot_si128(inC1, inLatin1);
    };
    while (end - from >= 16) {
        const __m128i low = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        const __m128i high = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from + 8));
        if (_mm_movemask_epi8(_mm_and_si128(same(low), same(high))) != 0xFFFF)
            break;
        _mm_storeu_si128(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(low, high));
        from += 16;
        to += 16;
    }
    if (end - from >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(from));
        if (_mm_movemask_epi8(same(units)) == 0xFFFF) {
            _mm_storel_epi64(reinterpret_cast<__m128i*>(to), _mm_packus_epi16(units, units));
            from += 8;
            to += 8;
        }
    }
#endif
    while (from != end && SameAsByte(*from))
        *to++ = char(*from++);
    return from;
}

// 0x80..0x9F of Windows-1252. The five unassigned bytes map to the C1 control of the same number,
// as Windows itself does, so every byte survives a round trip.
constexpr char16_t kHigh[32] = {
    0x20AC, 0x0081, 0x201A, 0x0192, 0x201E, 0x2026, 0x2020, 0x2021, 0x02C6, 0x2030, 0x0160,
    0x2039, 0x0152, 0x008D, 0x017D, 0x008F, 0x0090, 0x2018, 0x2019, 0x201C, 0x201D, 0x2022,
    0x2013, 0x2014, 0x02DC, 0x2122, 0x0161, 0x203A, 0x0153, 0x009D, 0x017E, 0x0178,
};

char EncodeChar(char16_t c) {
    if (SameAsByte(c))
        return char(c);
    for (int i = 0; i < 32; ++i)
        if (kHigh[i] == c)
            return char(0x80 + i);
    return '?'; // surrogates included: none has a place
}

} // namespace

void AppendEncoded(QByteArray& out, QStringView text) {
    // Never more bytes than UTF-16 units: a surrogate pair is one character and gives one "?".
    const qsizetype start = out.size();
    out.resize(start + text.size());
    char* const begin = out.data() + start;
    char* to = begin;
    const char16_t* from = text.utf16();
    const char16_t* const end = from + text.size();
    while (from != end) {
        from = NarrowRun(from, end, to);
        if (from == end)
            break;
        const char16_t c = *from++;
        if (QChar::isHighSurrogate(c) && from != end && QChar::isLowSurrogate(*from))
            ++from;
        *to++ = EncodeChar(c);
    }
    out.resize(start + (to - begin));
}

QByteArray Encode(const QString& text) {
    QByteArray out;
    AppendEncoded(out, text);
    return out;
}

QString Decode(const QByteArray& bytes) {
    QString out(bytes.size(), Qt::Uninitialized);
    char16_t* to = reinterpret_cast<char16_t*>(out.data());
    for (char b : bytes) {
        const auto u = static_cast<unsigned char>(b);
        *to++ = u >= 0x80 && u < 0xA0 ? kHigh[u - 0x80] : char16_t(u);
    }
    return out;
}

} // namespace Windows1252
