// FleetPlan: the devices of velora-sim --devices, all derived from their number: consecutive
// addresses, serials VEL-0001 up, firmwares and clock offsets in turn (so that some devices get the
// clock push and some do not), and the last ones failing, each in the next way.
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

// The firmwares the working devices report in turn, as a settings file lists them.
QStringList Firmwares();
// count devices from firstAddress up (a dotted quad whose last number leaves room for them all), the
// last `bad` of them failing in the order of DeviceKind (no-connection first), again from the first
// kind after the last. The caller has checked the numbers.
QList<DeviceSetup> Devices(int count, int bad, const QString& firstAddress);

} // namespace FleetPlan
