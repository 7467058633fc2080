// DeviceSetup: what one simulated device is: where it serves, what it reports, and for a fleet's
// failing devices, how it fails.
#pragma once

#include <QString>

enum class DeviceKind {
    Ok,
    NoConnection,  // nothing listens on its key store port
    Firmware,      // a firmware no firmwares list names
    NoClock,       // its key store holds no rpi-timestamp
    Silent,        // its key store port accepts connections and never answers
    UnknownSerial, // the lookup answers "unknown" for its serial
    // Working devices that show how the fleet copes with trouble short of failing:
    Flaky,       // its key store port closes its first connections at once, then serves
    PageMissing, // nothing listens on its update page port
    PageSlow,    // its update page answers only after a delay
};

struct DeviceSetup {
    QString address;
    QString serial;
    QString firmware;
    qint64 clockOffset = 0; // device clock minus PC clock, in seconds
    DeviceKind kind = DeviceKind::Ok;
    int closedConnections = 0; // Flaky: how many of its first connections are closed at once
    int pageDelaySeconds = 0;  // PageSlow: how long its page waits before it answers
};

// The kind's name in the ready file and the summary: "ok", "no-connection", "firmware", "no-clock",
// "silent", "unknown-serial", "flaky", "page-missing", "page-slow".
QString KindName(DeviceKind kind);
