// The update script's format: Base64 with free line breaks around UTF-8 command lines.
#include "cloud/UpdateScript.h"

#include "cloud/BodyCharset.h"
#include "cloud/HttpClient.h"
#include "cloud/HttpError.h"
#include "cloud/ScriptSignature.h"
#include "platform/Memory.h"
#include "platform/Utf8.h"
#include "platform/VeloraError.h"

#include <QByteArray>
#include <QStringView>

#include <array>
#include <bit>
#include <cstring>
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

// A byte read as Latin-1: the character of its number.
inline quint32 SixBitValue(char c) {
    return kSixBit[quint8(c)];
}

inline char* PutGroup(char* out, quint32 bits) {
    out[0] = char(bits >> 16);
    out[1] = char((bits >> 8) & 0xFF);
    out[2] = char(bits & 0xFF);
    return out + 3;
}

// The character before `from` that is no line break, stepping back over line breaks.
template <typename Unit> const Unit* PreviousCharacter(const Unit* from) {
    do
        --from;
    while (*from == '\r' || *from == '\n');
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

// The first CR or LF from `at` on, or `end`.
const char16_t* NextBreak(const char16_t* at, const char16_t* const end) {
#if defined(__SSE2__) || defined(_M_X64)
    const __m128i lineFeed = _mm_set1_epi16(short(u'\n'));
    const __m128i carriageReturn = _mm_set1_epi16(short(u'\r'));
    while (end - at >= 8) {
        const __m128i units = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const unsigned mask = unsigned(_mm_movemask_epi8(
            _mm_or_si128(_mm_cmpeq_epi16(units, lineFeed), _mm_cmpeq_epi16(units, carriageReturn))));
        if (mask != 0)
            return at + std::countr_zero(mask) / 2;
        at += 8;
    }
#endif
    while (at != end && *at != u'\n' && *at != u'\r')
        ++at;
    return at;
}

// Bytes beyond 0x7F, none in Base64 text.
bool IsAscii(const QByteArray& bytes) {
    unsigned char any = 0;
    for (const char c : bytes)
        any |= static_cast<unsigned char>(c);
    return any < 0x80;
}

// CR and LF removed, Base64 read leniently: the bytes it stands for. Units are UTF-16 characters or
// bytes read as Latin-1; either way a unit that is no Base64 character takes a place in its group.
template <typename Unit> QByteArray DecodeBase64(const Unit* in, const Unit* const end) {
    // One pass, line breaks skipped as they come. Only whole groups of four count; a remainder of
    // one to three characters is ignored.
    QByteArray bytes((end - in) / 4 * 3, Qt::Uninitialized);
    Memory::Prefault(bytes.data(), bytes.size());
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
        const Unit* last = end;
        for (int k = 0; k <= pending; ++k)
            last = PreviousCharacter(last);
        if (*last == '=') {
            --size;
            if (*PreviousCharacter(last) == '=')
                --size;
        }
    }
    bytes.resize(size);
    return bytes;
}

} // namespace

namespace UpdateScript {

Body Body::Bytes(QByteArray bytes) {
    Body body;
    body.m_bytes = std::move(bytes);
    return body;
}

Body Body::Text(QString text) {
    Body body;
    body.m_isText = true;
    body.m_text = std::move(text);
    return body;
}

QString Body::ToText() const {
    return m_isText ? m_text : QString::fromLatin1(m_bytes);
}

void Body::AppendTo(QString& line) const {
    line.reserve(line.size() + (m_isText ? m_text.size() : m_bytes.size()));
    if (m_isText)
        line.append(m_text);
    else
        line.append(QLatin1StringView(m_bytes));
}

Body FetchBody(const QString& url, const HttpOptions& options) {
    HttpResponse response = HttpClient(options).Get(url);
    std::optional<QString> text = BodyCharset::DecodeUnlessLatin1(response.body, response.contentType);
    return text ? Body::Text(std::move(*text)) : Body::Bytes(std::move(response.body));
}

QString Fetch(const QString& url, const HttpOptions& options) {
    return FetchBody(url, options).ToText();
}

QString FetchVerified(const QString& url, const QString& publicKeyText, const HttpOptions& options) {
    return FetchVerifiedBody(url, publicKeyText, options).ToText();
}

Body FetchVerifiedBody(const QString& url, const QString& publicKeyText, const HttpOptions& options) {
    // Non-ASCII characters stay as UTF-8 bytes, which no Base64 text holds.
    const std::optional<QByteArray> publicKey =
        ScriptSignature::ParseBase64(publicKeyText.toUtf8(), ScriptSignature::PublicKeyBytes);
    if (!publicKey)
        throw ScriptSignatureError(
            QStringLiteral("Signaturprüfung: scriptkey ist kein gültiger öffentlicher Schlüssel"));

    const HttpResponse script = HttpClient(options).Get(url);

    const QString signatureUrl = SignatureUrl(url);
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
    // Over the bytes as they came.
    if (!ScriptSignature::Verify(script.body, *signature, *publicKey))
        throw ScriptSignatureError(QStringLiteral("Signaturprüfung: Signatur passt nicht zum Update"));
    // Only the signed bytes say what the script is: the unsigned Content-Type's charset (utf-16,
    // say) would make other text of them. Base64 is ASCII; any other byte is no script of ours.
    if (!IsAscii(script.body))
        throw ScriptSignatureError(
            QStringLiteral("Signaturprüfung: Update enthält Bytes außerhalb von ASCII"));
    return Body::Bytes(script.body);
}

QString SignatureUrl(const QString& url) {
    // The URL's parts as the GET finds them: a "\\" before the query stands for "/"; the authority
    // ends at the first "/", "?" or "#"; the query starts at the first "?" after it; the fragment
    // at a "#" in the query, or in the path when there is no query.
    const qsizetype queryMark = url.indexOf(u'?');
    const auto isSlash = [&](qsizetype i) {
        return url[i] == u'/' || (url[i] == u'\\' && (queryMark < 0 || i < queryMark));
    };
    qsizetype schemeEnd = -1;
    for (qsizetype i = 0; i + 2 < url.size() && schemeEnd < 0; ++i) {
        if (url[i] == u':' && isSlash(i + 1) && isSlash(i + 2))
            schemeEnd = i;
    }
    qsizetype pathStart = schemeEnd < 0 ? 0 : schemeEnd + 3;
    while (pathStart < url.size() && url[pathStart] != u'/' && url[pathStart] != u'\\' &&
           url[pathStart] != u'?' && url[pathStart] != u'#')
        ++pathStart;
    const qsizetype query = url.indexOf(u'?', pathStart);
    const qsizetype fragment = url.indexOf(u'#', query < 0 ? pathStart : query);
    const qsizetype pathEnd = query >= 0 ? query : fragment >= 0 ? fragment : url.size();
    const qsizetype queryEnd = fragment >= 0 ? fragment : url.size();

    QString signatureUrl = url.left(pathEnd);
    if (pathEnd == pathStart)
        signatureUrl += u'/'; // the path "/" that the GET asks for
    signatureUrl += QStringLiteral(".sig");
    signatureUrl += QStringView(url).sliced(pathEnd, queryEnd - pathEnd);
    return signatureUrl;
}

QString Decode(const QString& body) {
    const auto* in = reinterpret_cast<const char16_t*>(body.constData());
    // One U+FFFD per malformed sequence; a byte-order mark stays as U+FEFF.
    return Utf8::Decode(DecodeBase64(in, in + body.size()));
}

QString Decode(const Body& body) {
    return Utf8::Decode(DecodeBytes(body));
}

QByteArray DecodeBytes(const Body& body) {
    if (body.IsText()) {
        const auto* in = reinterpret_cast<const char16_t*>(body.Characters().constData());
        return DecodeBase64(in, in + body.Characters().size());
    }
    const QByteArray& bytes = body.Latin1();
    return DecodeBase64(bytes.constData(), bytes.constData() + bytes.size());
}

LineList Lines(QString scriptText) {
    if (scriptText.isEmpty())
        return {};
    if (scriptText.size() > LineList::MaxCharacters)
        throw VeloraError(QStringLiteral("script text over %1 characters").arg(LineList::MaxCharacters));
    QList<quint32> ends;
    ends.reserve(CountLineFeeds(scriptText) + 1);

    // The characters move forward over the CRs and LFs they lose, within the text's own buffer
    // (its own once detached): no second copy of a script of millions of lines.
    char16_t* const begin = reinterpret_cast<char16_t*>(scriptText.data());
    const char16_t* const end = begin + scriptText.size();
    const char16_t* in = begin;
    char16_t* out = begin;
    const char16_t* lineStart = begin;
    for (;;) {
        const char16_t* const stop = NextBreak(in, end);
        const qsizetype run = stop - in;
        if (out != in && run > 0)
            std::memmove(out, in, size_t(run) * sizeof(char16_t));
        out += run;
        if (stop == end)
            break;
        if (*stop == u'\n' && out != lineStart) {
            ends.append(quint32(out - begin));
            lineStart = out;
        }
        in = stop + 1;
    }
    if (out != lineStart)
        ends.append(quint32(out - begin));
    scriptText.truncate(out - begin);
    scriptText.squeeze(); // what the breaks took goes back before the transfer
    ends.squeeze();
    return LineList(std::move(scriptText), std::move(ends));
}

QStringList Split(const QString& scriptText) {
    return Lines(scriptText).ToStringList();
}

} // namespace UpdateScript
