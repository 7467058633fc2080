/*
 * Turns raw bytes and outside text into decoded, parsed or printable values, with no state kept
 * between calls. Quote stripping and number parsing each have a QString-side and a byte-side
 * overload that forward to one template, which reads characters through Unit. The two cleaning
 * functions first search for something to change and return the input when there is nothing, so
 * only text that needs it is rebuilt.
 */
#include "platform/Text.h"

namespace {

int Unit(QChar c) {
    return c.unicode();
}
// Through uchar, since a signed char would make bytes from 0x80 up negative.
int Unit(char c) {
    return uchar(c);
}

template <typename String> String StripQuotesOf(const String& value) {
    // The size test keeps a lone quotation mark, which is its own front and back, from counting as
    // a pair.
    if (value.size() >= 2 && (Unit(value.front()) == '"' || Unit(value.front()) == '\'') &&
        value.back() == value.front())
        return value.mid(1, value.size() - 2);
    return value;
}

template <typename View> std::optional<qint64> ParseDecimalOf(View text, qint64 min, qint64 max) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (Unit(text[i]) == '-' || Unit(text[i]) == '+')) {
        negative = Unit(text[i]) == '-';
        ++i;
    }
    // Empty text and a bare sign both end here.
    if (i == text.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        const int c = Unit(text[i]);
        if (c < '0' || c > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (c - '0');
        // Stops before the sum can overflow; one more than max leaves room for the lowest negative.
        if (magnitude > max + 1)
            return std::nullopt;
    }
    // With min -128 and max 127, "-128" passes the loop because 128 is max + 1; "+128" passes it
    // too and is refused by the range test below.
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

namespace Text {

QString DecodeUtf16(QByteArrayView bytes, bool bigEndian) {
    QString text;
    text.reserve(bytes.size() / 2);
    for (qsizetype i = 0; i + 1 < bytes.size(); i += 2) {
        const auto first = char16_t(uchar(bytes[i]));
        const auto second = char16_t(uchar(bytes[i + 1]));
        // Bytes 41 00 give 0x4100 in big-endian order and 0x0041 in little-endian.
        text.append(QChar(bigEndian ? char16_t(first << 8 | second) : char16_t(first | second << 8)));
    }
    return text;
}

QString StripQuotes(const QString& value) {
    return StripQuotesOf(value);
}

QByteArray StripQuotes(const QByteArray& value) {
    return StripQuotesOf(value);
}

std::optional<qint64> ParseDecimal(QStringView text, qint64 min, qint64 max) {
    return ParseDecimalOf(text, min, max);
}

std::optional<qint64> ParseDecimal(QByteArrayView text, qint64 min, qint64 max) {
    return ParseDecimalOf(text, min, max);
}

QString VisibleControls(const QString& text) {
    const auto hidden = [](char16_t c) {
        return (c < 0x20 && c != u'\t' && c != u'\r' && c != u'\n') || (c >= 0x7f && c <= 0x9f);
    };
    qsizetype count = 0;
    for (const QChar c : text)
        count += hidden(c.unicode()) ? 1 : 0;
    if (count == 0)
        return text;
    static constexpr char16_t kHex[] = u"0123456789abcdef";
    // Each hidden unit grows from one to four, hence three more: "a" and ESC, two units, become
    // the five of "a\x1b".
    QString out(text.size() + 3 * count, Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : text) {
        const char16_t u = c.unicode();
        if (!hidden(u)) {
            *to++ = c;
            continue;
        }
        *to++ = u'\\';
        *to++ = u'x';
        *to++ = QChar(kHex[u >> 4]);
        *to++ = QChar(kHex[u & 0xf]);
    }
    return out;
}

QString ValidUnicode(const QString& text) {
    const auto invalid = [&text](qsizetype i) {
        const char16_t c = text[i].unicode();
        if (QChar::isHighSurrogate(c))
            return i + 1 >= text.size() || !text[i + 1].isLowSurrogate();
        if (QChar::isLowSurrogate(c))
            return i == 0 || !text[i - 1].isHighSurrogate();
        return c == 0xFFFE || c == 0xFFFF;
    };
    qsizetype first = 0;
    while (first < text.size() && !invalid(first))
        ++first;
    if (first == text.size())
        return text;
    QString out = text;
    // Pairing is judged on text, which stays unchanged while out is written.
    for (qsizetype i = first; i < text.size(); ++i)
        if (invalid(i))
            out[i] = QChar(QChar::ReplacementCharacter);
    return out;
}

} // namespace Text
