// The clock stage of the update run: read the device's clock, show it in the banner as local time,
// and push the PC's clock when the device lags by more than 120 minutes.
#pragma once

#include "device/IRedisClient.h"
#include "run/UpdateHost.h"

namespace ClockStage {

// The stage after its log line: GET rpi-timestamp, banner caption and hint through the host,
// SET rpi-timestamp-set when the clock rules ask for it. A missing clock raises ERedisException;
// failures of the client propagate.
void Run(IRedisClient& client, UpdateHost& host);

} // namespace ClockStage
