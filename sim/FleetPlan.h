// FleetPlan: the devices of velora-sim --devices, all derived from their number: consecutive
// addresses, serials VEL-0001 up, firmwares and clock offsets in turn (so that some devices get the
// clock push and some do not), and the last ones failing, each in the next way; before those, the
// working devices that show the fleet's retries and its page check.
#pragma once

#include "sim/DeviceSetup.h"

#include <QList>
#include <QStringList>

namespace FleetPlan {

constexpr int MaxDevices = 250;
// The last number of a device's address stays within 1 .. LastHost, as a host's on a /24 does.
constexpr int LastHost = 254;
// The firmware of a "firmware" device: no firmwares list names it.
constexpr const char* UnlistedFirmware = "1.0.0";
// A flaky device fails the fleet's first try and its first retry, and serves its last retry.
constexpr int DefaultFlakyCloses = 2;
constexpr int DefaultPageDelaySeconds = 3;

// How many of the fleet's last devices are not plain working ones. From the end: `bad` failing
// ones, in the order of DeviceKind (no-connection first, again from the first kind after the
// last); before them `pageSlow`, then `pageMissing`, then `flaky` working ones.
struct Mix {
    int bad = 0;
    int flaky = 0;
    int pageMissing = 0;
    int pageSlow = 0;
    int flakyCloses = DefaultFlakyCloses;
    int pageDelaySeconds = DefaultPageDelaySeconds;

    int Total() const { return bad + flaky + pageMissing + pageSlow; }
};

// The firmwares the working devices report in turn, as a settings file lists them.
QStringList Firmwares();
// count devices from firstAddress up (a dotted quad whose last number leaves room for them all),
// the last mix.Total() of them as mix says. The caller has checked the numbers.
QList<DeviceSetup> Devices(int count, const Mix& mix, const QString& firstAddress);

} // namespace FleetPlan
