/*
 * Derives every device from its index alone, so the same arguments give the same fleet. Devices
 * first works out where each special group begins, counting back from the end, then fills in one
 * device per index. Firmware and clock offset go round their lists independently of the kind, and
 * the kind then adjusts the fields it concerns.
 */
#include "sim/FleetPlan.h"

#include <array>

namespace FleetPlan {

namespace {

// Device clocks minus the PC's: 3 h behind (the PC pushes its time, being over 120 minutes apart),
// in step, and 30 minutes behind (left alone).
constexpr std::array<qint64, 3> ClockOffsets{-3 * 3600, 0, -30 * 60};
constexpr std::array<DeviceKind, 5> Failures{DeviceKind::NoConnection, DeviceKind::Firmware,
                                             DeviceKind::NoClock, DeviceKind::Silent,
                                             DeviceKind::UnknownSerial};

} // namespace

QStringList Firmwares() {
    return {QStringLiteral("2.3.0"), QStringLiteral("2.3.5"), QStringLiteral("2.4.0")};
}

QList<DeviceSetup> Devices(int count, const Mix& mix, const QString& firstAddress) {
    const QStringList firmwares = Firmwares();
    const qsizetype dot = firstAddress.lastIndexOf(u'.');
    const QString network = firstAddress.left(dot + 1);
    const int firstHost = firstAddress.mid(dot + 1).toInt();
    // With count 20, bad 5, pageSlow 1, pageMissing 1 and flaky 2, the groups start at 15, 14, 13
    // and 11; indexes 0 to 10 stay Ok.
    const int failingFrom = count - mix.bad;
    const int pageSlowFrom = failingFrom - mix.pageSlow;
    const int pageMissingFrom = pageSlowFrom - mix.pageMissing;
    const int flakyFrom = pageMissingFrom - mix.flaky;
    QList<DeviceSetup> devices;
    for (int i = 0; i < count; ++i) {
        DeviceSetup device;
        device.address = network + QString::number(firstHost + i);
        device.serial = QStringLiteral("VEL-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        device.firmware = firmwares[i % firmwares.size()];
        device.clockOffset = ClockOffsets[static_cast<std::size_t>(i) % ClockOffsets.size()];
        // Tested from the last group to the first, so each lower bound is enough. With seven bad
        // devices the sixth is NoConnection again.
        if (i >= failingFrom)
            device.kind = Failures[static_cast<std::size_t>(i - failingFrom) % Failures.size()];
        else if (i >= pageSlowFrom)
            device.kind = DeviceKind::PageSlow;
        else if (i >= pageMissingFrom)
            device.kind = DeviceKind::PageMissing;
        else if (i >= flakyFrom)
            device.kind = DeviceKind::Flaky;
        // Must come after the kind is chosen, as it overrides the firmware given in turn above.
        if (device.kind == DeviceKind::Firmware)
            device.firmware = QString::fromLatin1(UnlistedFirmware);
        if (device.kind == DeviceKind::Flaky)
            device.closedConnections = mix.flakyCloses;
        if (device.kind == DeviceKind::PageSlow)
            device.pageDelaySeconds = mix.pageDelaySeconds;
        devices.append(device);
    }
    return devices;
}

} // namespace FleetPlan
