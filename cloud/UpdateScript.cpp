// The update script's format: Base64 with free line breaks around UTF-8 command lines.
#include "cloud/UpdateScript.h"

#include "cloud/BodyCharset.h"
#include "cloud/HttpClient.h"
#include "cloud/HttpError.h"
#include "cloud/ScriptSignature.h"
#include "cloud/Utf8.h"

#include <QByteArray>
#include <QStringView>

#include <array>
#include <bit>
#include <optional>

#if defined(__SSE2__) || defined(_M_X64)
#include <emmintrin.h>
#endif

namespace {

// CR and LF are line breaks around the Base64 text, not part of it.
constexpr quint32 kLineBreak = 64;

// Position in the standard alphabet. Every other character counts as 63 and still takes its place
// in the group; that includes NUL and U+0080..U+00FF (a body with such a byte read as Latin-1),
// so a stray byte garbles the script like any other foreign character instead of failing the run.
constexpr std::array<quint8, 256> MakeSixBitTable() {
    std::array<quint8, 256> table{};
    for (int c = 0; c < 256; ++c) {
        if (c >= 'A' && c <= 'Z')
            table[c] = quint8(c - 'A');
        else if (c >= 'a' && c <= 'z')
            table[c] = quint8(c - 'a' + 26);
        else if (c >= '0' && c <= '9')
            table[c] = quint8(c - '0' + 52);
        else if (c == '+')
            table[c] = 62;
        else if (c == '\r' || c == '\n')
            table[c] = quint8(kLineBreak);
        else
            table[c] = 63;
    }
    return table;
}

constexpr std::array<quint8, 256> kSixBit = MakeSixBitTable();

inline quint32 SixBitValue(char16_t c) {
    return c < 256 ? kSixBit[c] : 63;
}

inline char* PutGroup(char* out, quint32 bits) {
    out[0] = char(bits >> 16);
    out[1] = char((bits >> 8) & 0xFF);
    out[2] = char(bits & 0xFF);
    return out + 3;
}

// The character before `from` that is no line break, stepping back over line breaks.
const char16_t* PreviousCharacter(const char16_t* from) {
    do
        --from;
    while (*from == u'\r' || *from == u'\n');
    return from;
}

// The number of LFs, for the list's one allocation; Qt's own count goes unit by unit.
qsizetype CountLineFeeds(QStringView text) {
    const char16_t* at = text.utf16();
    const char16_t* const end = at + text.size();
    qsizetype count = 0;
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i lineFeed = _mm_set1_epi16(short(u'\n'));
    while (end - at >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        // Each matching unit sets two bits of the mask.
        count += std::popcount(unsigned(_mm_movemask_epi8(_mm_cmpeq_epi16(units, lineFeed)))) / 2;
        at += 8;
    }
#endif
    for (; at != end; ++at)
        count += *at == u'\n';
    return count;
}

// One non-empty line without its CRs, which are dropped wherever they stand, not only before the LF.
void AppendLine(QStringList& lines, QStringView line) {
    qsizetype cr = line.indexOf(u'\r');
    if (cr < 0) {
        if (!line.isEmpty())
            lines.append(line.toString());
        return;
    }
    QString kept;
    kept.reserve(line.size() - 1);
    qsizetype from = 0;
    for (; cr >= 0; cr = line.indexOf(u'\r', from)) {
        kept.append(line.sliced(from, cr - from));
        from = cr + 1;
    }
    kept.append(line.sliced(from));
    if (!kept.isEmpty())
        lines.append(std::move(kept));
}

} // namespace

namespace UpdateScript {

QString Fetch(const QString& url, const HttpOptions& options) {
    return HttpGet(url, options);
}

QString FetchVerified(const QString& url, const QString& publicKeyText, const HttpOptions& options) {
    // Non-ASCII characters stay as UTF-8 bytes, which no Base64 text holds.
    const std::optional<QByteArray> publicKey =
        ScriptSignature::ParseBase64(publicKeyText.toUtf8(), ScriptSignature::PublicKeyBytes);
    if (!publicKey)
        throw ScriptSignatureError(
            QStringLiteral("Signaturprüfung: scriptkey ist kein gültiger öffentlicher Schlüssel"));

    const HttpResponse script = HttpClient(options).Get(url);

    const QString signatureUrl = url + QStringLiteral(".sig");
    HttpOptions signatureOptions = options;
    signatureOptions.maxBodyBytes = ScriptSignature::MaxSignatureFileBytes;
    QByteArray signatureFile;
    try {
        signatureFile = HttpClient(signatureOptions).Get(signatureUrl).body;
    } catch (const HttpError& error) {
        throw ScriptSignatureError(QStringLiteral("Signaturprüfung: Signatur %1 nicht abrufbar (%2)")
                                       .arg(signatureUrl, error.Message()));
    }
    const std::optional<QByteArray> signature =
        ScriptSignature::ParseBase64(signatureFile, ScriptSignature::SignatureBytes);
    if (!signature)
        throw ScriptSignatureError(
            QStringLiteral("Signaturprüfung: Signaturdatei %1 ist ungültig").arg(signatureUrl));
    // Over the bytes as they came: the charset only matters once they are trusted.
    if (!ScriptSignature::Verify(script.body, *signature, *publicKey))
        throw ScriptSignatureError(QStringLiteral("Signaturprüfung: Signatur passt nicht zum Update"));
    return BodyCharset::Decode(script.body, script.contentType);
}

QString Decode(const QString& body) {
    const auto* in = reinterpret_cast<const char16_t*>(body.constData());
    const char16_t* const end = in + body.size();

    // One pass, line breaks skipped as they come. Only whole groups of four count; a remainder of
    // one to three characters is ignored.
    QByteArray bytes(body.size() / 4 * 3, Qt::Uninitialized);
    char* const begin = bytes.data();
    char* out = begin;
    quint32 bits = 0;
    int pending = 0; // characters of the group under way
    while (in != end) {
        if (pending == 0) {
            // Whole groups with no line break inside: nearly all of a wrapped body.
            while (end - in >= 4) {
                const quint32 a = SixBitValue(in[0]), b = SixBitValue(in[1]), c = SixBitValue(in[2]),
                              d = SixBitValue(in[3]);
                if ((a | b | c | d) & kLineBreak)
                    break;
                out = PutGroup(out, a << 18 | b << 12 | c << 6 | d);
                in += 4;
            }
            if (in == end)
                break;
        }
        const quint32 value = SixBitValue(*in++);
        if (value == kLineBreak)
            continue;
        bits = bits << 6 | value;
        if (++pending == 4) {
            out = PutGroup(out, bits);
            bits = 0;
            pending = 0;
        }
    }

    // Padding counts only in the last whole group: its fourth and third characters, found by
    // stepping back over the ignored remainder.
    qsizetype size = out - begin;
    if (size > 0) {
        const char16_t* last = end;
        for (int k = 0; k <= pending; ++k)
            last = PreviousCharacter(last);
        if (*last == u'=') {
            --size;
            if (*PreviousCharacter(last) == u'=')
                --size;
        }
    }
    bytes.resize(size);
    // One U+FFFD per malformed sequence; a byte-order mark stays as U+FEFF.
    return Utf8::Decode(bytes);
}

QStringList Split(const QString& scriptText) {
    const QStringView text(scriptText);
    QStringList lines;
    lines.reserve(CountLineFeeds(text) + 1);
    qsizetype start = 0;
    while (start < text.size()) {
        qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            lf = text.size();
        AppendLine(lines, text.sliced(start, lf - start));
        start = lf + 1;
    }
    return lines;
}

} // namespace UpdateScript
