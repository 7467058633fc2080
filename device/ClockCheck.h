// The device clock check of the update run: read the device's Unix seconds, show them in the
// banner as local time, and push the PC's clock when the device lags by more than 120 minutes.
#pragma once

#include <QDateTime>
#include <QString>
#include <QTimeZone>

class IRedisClient;
class IUpdateHost;

namespace ClockCheck {

// The wall-clock time of `zone` at the instant `utc`; the date and time of `utc` are taken as UTC
// whatever its Qt::TimeSpec. The result's date() and time() are the local ones.
QDateTime UtcToLocal(const QDateTime& utc, const QTimeZone& zone = QTimeZone::systemTimeZone());

// The device's clock text as signed 32-bit seconds: leading blanks, an optional sign, then decimal
// digits or up to eight hex digits after "$", "x", "X", "0x" or "0X", and nothing after them.
// Anything else, and a decimal value outside 32 bits, gives 0.
qint32 ReadDeviceSeconds(const QString& text);

// The stage after its log line: GET rpi-timestamp, banner caption and hint through the host,
// SET rpi-timestamp-set when the lag exceeds 120 minutes. Failures of the client propagate.
void RunClockCheck(IRedisClient& client, IUpdateHost& host);

} // namespace ClockCheck
