#include "ClockCheck.h"

#include "IRedisClient.h"
#include "RegionalSettings.h"
#include "UpdateHost.h"

#include <limits>
#include <optional>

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

// Whole seconds since 1970, the milliseconds cut off (downward, also before 1970).
qint64 UnixSeconds(const QDateTime& utc) {
    const qint64 ms = QDateTime(utc.date(), utc.time(), Qt::UTC).toMSecsSinceEpoch();
    return ms >= 0 ? ms / 1000 : -((-ms + 999) / 1000);
}

bool FitsInt32(qint64 value) {
    return value >= std::numeric_limits<qint32>::min() && value <= std::numeric_limits<qint32>::max();
}

} // namespace

namespace ClockCheck {

QDateTime UtcToLocal(const QDateTime& utc, const QTimeZone& zone) {
    return QDateTime(utc.date(), utc.time(), Qt::UTC).toTimeZone(zone);
}

qint32 ReadDeviceSeconds(const QString& text) {
    qsizetype i = 0;
    while (i < text.size() && text[i] == u' ')
        ++i;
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

    qint64 magnitude = 0;
    for (const QChar c : rest) {
        if (c < u'0' || c > u'9')
            return 0;
        magnitude = magnitude * 10 + (c.unicode() - u'0');
        if (magnitude > qint64(std::numeric_limits<qint32>::max()) + 1)
            return 0;
    }
    const qint64 value = negative ? -magnitude : magnitude;
    return FitsInt32(value) ? static_cast<qint32>(value) : 0;
}

void RunClockCheck(IRedisClient& client, IUpdateHost& host) {
    const QString deviceText = client.GET(QStringLiteral("rpi-timestamp")).Value();
    const qint32 deviceSeconds = ReadDeviceSeconds(deviceText);
    const qint64 pcSeconds = UnixSeconds(host.UtcNow());
    if (deviceSeconds <= 0)
        return;

    const QDateTime deviceLocal = UtcToLocal(QDateTime::fromSecsSinceEpoch(deviceSeconds, Qt::UTC));
    host.SetServerTime(
        QStringLiteral("Server-Time: ") + TRegionalSettings::Current().FormatBannerTime(deviceLocal),
        QStringLiteral("RPI: ") + deviceText + QStringLiteral(" / PC: ") + QString::number(pcSeconds));

    // The device keeps signed 32-bit seconds. A PC clock past 2038-01-19 03:14:07 UTC (or before
    // 1901-12-13) has no such value: wrapping it would set the device back to 1901, so nothing is
    // pushed then and the run goes on; the hint still shows the PC's true count.
    if (!FitsInt32(pcSeconds))
        return;
    // 64-bit difference: the same as 32-bit arithmetic wherever that does not overflow, and no
    // wrap-around to a large positive lag for a PC clock far before the device's.
    const qint64 lagMinutes = (pcSeconds - deviceSeconds) / 60;
    if (lagMinutes > LagThresholdMinutes)
        client.SET(QStringLiteral("rpi-timestamp-set"), QString::number(pcSeconds));
}

} // namespace ClockCheck
