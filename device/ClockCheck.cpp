#include "device/ClockCheck.h"

#include "platform/Text.h"

#include <limits>

namespace {

constexpr qint64 LagThresholdMinutes = 120;

// -1 for a character that is no hexadecimal digit.
int HexDigit(QChar c) {
    if (c >= u'0' && c <= u'9')
        return c.unicode() - u'0';
    if (c >= u'a' && c <= u'f')
        return c.unicode() - u'a' + 10;
    if (c >= u'A' && c <= u'F')
        return c.unicode() - u'A' + 10;
    return -1;
}

bool FitsInt32(qint64 value) {
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

namespace ClockCheck {

qint32 ReadDeviceSeconds(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
    const QStringView signedText = QStringView(text).mid(i);
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    const QStringView rest = QStringView(text).mid(i);
    if (rest.isEmpty())
        return 0;

    qsizetype hexPrefix = 0;
    if (rest.startsWith(u"0x") || rest.startsWith(u"0X"))
        hexPrefix = 2;
    else if (rest[0] == u'$' || rest[0] == u'x' || rest[0] == u'X')
        hexPrefix = 1;

    if (hexPrefix > 0) {
        const QStringView digits = rest.mid(hexPrefix);
        if (digits.isEmpty() || digits.size() > 8)
            return 0;
        quint32 value = 0;
        for (const QChar c : digits) {
            const int digit = HexDigit(c);
            if (digit < 0)
                return 0;
            value = value * 16 + static_cast<quint32>(digit);
        }
        // Eight digits from 8 on are the two's complement of a negative number; a sign in front
        // negates that bit pattern again.
        if (negative)
            value = 0u - value;
        return static_cast<qint32>(value);
    }

    const std::optional<qint64> value = Text::ParseDecimal(signedText, std::numeric_limits<qint32>::min(),
                                                           std::numeric_limits<qint32>::max());
    return value ? static_cast<qint32>(*value) : 0;
}

qint64 UnixSeconds(const QDateTime& utc) {
    const qint64 ms = QDateTime(utc.date(), utc.time(), Qt::UTC).toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

std::optional<qint64> SecondsToPush(qint64 pcSeconds, qint32 deviceSeconds) {
    // The device keeps signed 32-bit seconds. A PC clock past 2038-01-19 03:14:07 UTC (or before
    // 1901-12-13) has no such value: wrapping it would set the device back to 1901, so nothing is
    // pushed then and the run goes on.
    if (!FitsInt32(pcSeconds))
        return std::nullopt;
    // 64-bit difference: the same as 32-bit arithmetic wherever that does not overflow, and no
    // wrap-around to a large positive lag for a PC clock far before the device's.
    const qint64 lagMinutes = (pcSeconds - deviceSeconds) / 60;
    if (lagMinutes > LagThresholdMinutes)
        return pcSeconds;
    return std::nullopt;
}

} // namespace ClockCheck
