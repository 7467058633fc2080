/*
 * Moves the progress position one step on, then calls Pump.
 */
#include "UpdateHostRecorder.h"

void TUpdateHostRecorder::StepProgress() {
    SetProgressPosition(position + 1);
    Pump();
}
