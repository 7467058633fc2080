#include "RespReader.h"

#include "AnsiCodePage.h"

#include <limits>
#include <optional>

namespace {

// A line longer than any reply line of a key store server, and the server's own bulk limit: beyond
// these the peer is not speaking the protocol and we stop waiting for the end.
constexpr qsizetype MaxLineLength = 64 * 1024;
constexpr qint64 MaxBulkLength = 512LL * 1024 * 1024;

QString AsciiText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.append(static_cast<unsigned char>(c) < 0x80 ? QChar(QLatin1Char(c)) : QChar(u'?'));
    return text;
}

// Optional sign, then decimal digits only, within [min, max].
std::optional<qint64> ParseDecimal(const QByteArray& text, qint64 min, qint64 max) {
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == '-' || text[i] == '+')) {
        negative = text[i] == '-';
        ++i;
    }
    if (i == text.size())
        return std::nullopt;
    qint64 magnitude = 0;
    for (; i < text.size(); ++i) {
        if (text[i] < '0' || text[i] > '9')
            return std::nullopt;
        magnitude = magnitude * 10 + (text[i] - '0');
        if (magnitude > max + 1)
            return std::nullopt;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    if (value < min || value > max)
        return std::nullopt;
    return value;
}

} // namespace

TRespReader::TRespReader(ByteSource source) : m_source(std::move(source)) {}

void TRespReader::Reset() {
    m_buffer.clear();
    m_inStep = true;
}

void TRespReader::Fill() {
    m_buffer.append(m_source());
}

QByteArray TRespReader::ReadLine() {
    qsizetype searchFrom = 0;
    for (;;) {
        const qsizetype lf = m_buffer.indexOf('\n', searchFrom);
        if (lf >= 0) {
            QByteArray line = m_buffer.left(lf);
            m_buffer.remove(0, lf + 1);
            if (line.endsWith('\r'))
                line.chop(1);
            return line;
        }
        if (m_buffer.size() > MaxLineLength)
            throw ERedisException(QStringLiteral("Reply line without end"));
        searchFrom = m_buffer.size();
        Fill();
    }
}

QByteArray TRespReader::ReadExact(qsizetype count) {
    while (m_buffer.size() < count)
        Fill();
    QByteArray bytes = m_buffer.left(count);
    m_buffer.remove(0, count);
    return bytes;
}

void TRespReader::Unfit(const QByteArray& line) {
    throw ERedisException(QStringLiteral("Unexpected reply: %1").arg(AsciiText(line.left(80))));
}

TRedisNullable<QString> TRespReader::ReadStringReply() {
    m_inStep = false;
    const QByteArray line = ReadLine();
    const char kind = line.isEmpty() ? '\0' : line[0];
    // Single-line replies are complete once their line is read, whatever the verdict.
    m_inStep = kind == '+' || kind == '-' || kind == ':' || line == "*-1" || line == "$-1";

    if (line == "$-1" || line == "*-1")
        return {};
    if (kind == '-')
        throw ERedisException(AsciiText(line.mid(1)));
    if (kind == '$') {
        const auto length = ParseDecimal(line.mid(1), 0, MaxBulkLength);
        if (!length || line[1] == '+' || line[1] == '-')
            Unfit(line);
        const QByteArray payload = ReadExact(*length);
        ReadExact(2); // the CR LF behind the payload, dropped unseen
        m_inStep = true;
        return TRedisNullable<QString>(AnsiCodePage::Decode(payload));
    }
    if (kind == '+' || kind == ':')
        return TRedisNullable<QString>(AsciiText(line.mid(1)));
    Unfit(line);
}

qint32 TRespReader::ReadIntegerReply() {
    m_inStep = false;
    const QByteArray line = ReadLine();
    const char kind = line.isEmpty() ? '\0' : line[0];
    m_inStep = kind == '+' || kind == '-' || kind == ':' || line == "$-1" || line == "*-1";

    if (kind == '-')
        throw ERedisException(AsciiText(line.mid(1)));
    if (kind == '$') {
        if (line == "$-1")
            return -1;
        Unfit(line);
    }
    if (kind == ':') {
        const auto value =
            ParseDecimal(line.mid(1), std::numeric_limits<qint32>::min(), std::numeric_limits<qint32>::max());
        if (!value)
            Unfit(line);
        return static_cast<qint32>(*value);
    }
    Unfit(line);
}
