/*
 * Leaves the host's UTC conversion to LocalTime, which holds no window state.
 */
#include "run/WindowlessHost.h"

#include "platform/LocalTime.h"

QDateTime WindowlessHost::UtcToLocal(const QDateTime& utc) {
    return LocalTime::UtcToLocal(utc);
}
