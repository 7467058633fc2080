/*
 * Gathers bytes from the source in one buffer until a line or a counted payload is complete, and
 * keeps what lies beyond it for the next read. The first byte of the reply line picks the rule.
 * Both reply methods clear m_inStep before reading and set it again once the reply is consumed to
 * its end, so an exception before that point leaves it false.
 */
#include "device/RespReader.h"

#include "device/RedisException.h"
#include "platform/AnsiCodePage.h"
#include "platform/Text.h"

#include <algorithm>
#include <limits>
#include <optional>

namespace {

// A line longer than any reply line of a key store server: beyond it the peer is not speaking the
// protocol and we stop waiting for the end.
constexpr qsizetype MaxLineLength = 64 * 1024;

QString AsciiText(const QByteArray& bytes) {
    QString text;
    text.reserve(bytes.size());
    for (const char c : bytes)
        text.append(static_cast<unsigned char>(c) < 0x80 ? QChar(QLatin1Char(c)) : QChar(u'?'));
    return text;
}

} // namespace

RespReader::RespReader(ByteSource source) : m_source(std::move(source)) {}

void RespReader::Reset() {
    m_buffer.clear();
    m_inStep = true;
}

// The loops that call this rely on the source to add bytes or throw; an empty result would make
// them spin.
void RespReader::Fill() {
    m_buffer.append(m_source());
}

QByteArray RespReader::ReadLine() {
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
        // What was searched so far holds no LF, so the next search begins at the new bytes.
        searchFrom = m_buffer.size();
        Fill();
    }
}

QByteArray RespReader::ReadExact(qsizetype count) {
    while (m_buffer.size() < count)
        Fill();
    QByteArray bytes = m_buffer.left(count);
    m_buffer.remove(0, count);
    return bytes;
}

void RespReader::Unfit(const QByteArray& line) {
    throw ERedisException(QStringLiteral("Unexpected reply: %1").arg(AsciiText(line.left(80))));
}

TRedisNullable<QString> RespReader::ReadStringReply(qint64 maxLength) {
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
        const auto length = Text::ParseDecimal(line.mid(1), 0, std::min(maxLength, MaxBulkLength));
        // A signed length is unfit even where its value is in range, as in "$+5" or "$-0".
        if (!length || line[1] == '+' || line[1] == '-')
            Unfit(line);
        // For "$5", CR LF, "hello", CR LF this takes the five bytes; m_inStep stays false until
        // the closing two are gone as well.
        const QByteArray payload = ReadExact(*length);
        ReadExact(2); // the CR LF behind the payload, dropped unseen
        m_inStep = true;
        return TRedisNullable<QString>(AnsiCodePage::Decode(payload));
    }
    if (kind == '+' || kind == ':')
        return TRedisNullable<QString>(AsciiText(line.mid(1)));
    Unfit(line);
}

qint32 RespReader::ReadIntegerReply() {
    m_inStep = false;
    const QByteArray line = ReadLine();
    const char kind = line.isEmpty() ? '\0' : line[0];
    m_inStep = kind == '+' || kind == '-' || kind == ':' || line == "$-1" || line == "*-1";

    if (kind == '-')
        throw ERedisException(AsciiText(line.mid(1)));
    if (kind == '$') {
        // A null bulk gives -1, the same as ":-1" would; "*-1" is unfit here, though it leaves the
        // reader in step.
        if (line == "$-1")
            return -1;
        Unfit(line);
    }
    if (kind == ':') {
        const auto value = Text::ParseDecimal(line.mid(1), std::numeric_limits<qint32>::min(),
                                              std::numeric_limits<qint32>::max());
        if (!value)
            Unfit(line);
        return static_cast<qint32>(*value);
    }
    Unfit(line);
}
