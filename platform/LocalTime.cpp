/*
 * Rebuilds the value as UTC, dropping its own spec, before converting.
 */
#include "platform/LocalTime.h"

namespace LocalTime {

QDateTime UtcToLocal(const QDateTime& utc, const QTimeZone& zone) {
    return QDateTime(utc.date(), utc.time(), Qt::UTC).toTimeZone(zone);
}

} // namespace LocalTime
