// The device clock rules: how the device's clock text reads as seconds, and when the PC's clock is
// to be pushed onto a device that lags by more than 120 minutes.
#pragma once

#include <QDateTime>
#include <QString>

#include <optional>

namespace ClockCheck {

// The device's clock text as signed 32-bit seconds: leading blanks, an optional sign, then decimal
// digits or up to eight hex digits after "$", "x", "X", "0x" or "0X", and nothing after them.
// Anything else, and a decimal value outside 32 bits, gives 0.
qint32 ReadDeviceSeconds(const QString& text);

// Whole seconds since 1970 of a UTC date-time (its fields count, not its Qt::TimeSpec), the
// milliseconds cut off downward, also before 1970.
qint64 UnixSeconds(const QDateTime& utc);

// The PC's seconds to write into rpi-timestamp-set, or none: when the device lags by 120 whole
// minutes or less, or when the PC's clock has no signed 32-bit form.
std::optional<qint64> SecondsToPush(qint64 pcSeconds, qint32 deviceSeconds);

} // namespace ClockCheck
