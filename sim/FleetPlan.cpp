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

QList<DeviceSetup> Devices(int count, int bad, const QString& firstAddress) {
    const QStringList firmwares = Firmwares();
    const qsizetype dot = firstAddress.lastIndexOf(u'.');
    const QString network = firstAddress.left(dot + 1);
    const int firstHost = firstAddress.mid(dot + 1).toInt();
    QList<DeviceSetup> devices;
    for (int i = 0; i < count; ++i) {
        DeviceSetup device;
        device.address = network + QString::number(firstHost + i);
        device.serial = QStringLiteral("VEL-%1").arg(i + 1, 4, 10, QLatin1Char('0'));
        device.firmware = firmwares[i % firmwares.size()];
        device.clockOffset = ClockOffsets[static_cast<std::size_t>(i) % ClockOffsets.size()];
        const int failing = i - (count - bad);
        if (failing >= 0)
            device.kind = Failures[static_cast<std::size_t>(failing) % Failures.size()];
        if (device.kind == DeviceKind::Firmware)
            device.firmware = QString::fromLatin1(UnlistedFirmware);
        devices.append(device);
    }
    return devices;
}

} // namespace FleetPlan
