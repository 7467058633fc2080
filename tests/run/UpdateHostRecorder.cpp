#include "UpdateHostRecorder.h"

#include "platform/LocalTime.h"

void UpdateHostRecorder::StepProgress() {
    SetProgressPosition(position + 1);
    Pump();
}

// The window's own conversion: the system's time zone.
QDateTime UpdateHostRecorder::UtcToLocal(const QDateTime& utc) {
    return LocalTime::UtcToLocal(utc);
}
