// The clock stage of the update run: read the device's clock, show it in the banner as local time,
// and push the PC's clock when the device lags by more than 120 minutes.
#pragma once

#include "device/IRedisClient.h"
#include "run/UpdateHost.h"

namespace ClockStage {

// What the stage found and did with the device's clock.
enum class Result {
    Unreadable, // a clock text that reads as no time: shown nowhere, never pushed
    InTime,     // within the rules: left as it is
    Pushed,     // the PC's clock went to rpi-timestamp-set
    WouldPush,  // it lags, but the stage was told to change nothing
};

// The stage after its log line: GET rpi-timestamp, banner caption and hint through the host,
// SET rpi-timestamp-set when the clock rules ask for it and push allows it. A missing clock raises
// ERedisException; failures of the client propagate. `wrote`, when given, is set right before the
// SET goes out: a failure after it may have changed the device.
Result Run(IRedisClient& client, UpdateHost& host, bool push = true, bool* wrote = nullptr);

} // namespace ClockStage
