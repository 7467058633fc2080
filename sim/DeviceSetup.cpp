/*
 * Maps each device kind to its fixed text.
 */
#include "sim/DeviceSetup.h"

QString KindName(DeviceKind kind) {
    // Without a default label, compilers can warn when a new kind has no case here; the return
    // after the switch serves only values outside the enumeration.
    switch (kind) {
    case DeviceKind::Ok:
        return QStringLiteral("ok");
    case DeviceKind::NoConnection:
        return QStringLiteral("no-connection");
    case DeviceKind::Firmware:
        return QStringLiteral("firmware");
    case DeviceKind::NoClock:
        return QStringLiteral("no-clock");
    case DeviceKind::Silent:
        return QStringLiteral("silent");
    case DeviceKind::UnknownSerial:
        return QStringLiteral("unknown-serial");
    case DeviceKind::Flaky:
        return QStringLiteral("flaky");
    case DeviceKind::PageMissing:
        return QStringLiteral("page-missing");
    case DeviceKind::PageSlow:
        return QStringLiteral("page-slow");
    }
    return QStringLiteral("ok");
}
