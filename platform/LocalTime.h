// The PC's local wall-clock time of an instant, by the system's time zone with its daylight-saving
// rules: what the banner clock shows of the device's clock.
#pragma once

#include <QDateTime>
#include <QTimeZone>

namespace LocalTime {

// The wall-clock time of `zone` at the instant `utc`; the date and time of `utc` are taken as UTC
// whatever its Qt::TimeSpec. The result's date() and time() are the local ones.
QDateTime UtcToLocal(const QDateTime& utc, const QTimeZone& zone = QTimeZone::systemTimeZone());

} // namespace LocalTime
