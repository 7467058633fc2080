#include "run/ClockStage.h"

#include "device/ClockCheck.h"
#include "platform/RegionalSettings.h"

namespace ClockStage {

void Run(IRedisClient& client, UpdateHost& host) {
    const QString deviceText = client.GET(QStringLiteral("rpi-timestamp")).Value();
    const qint32 deviceSeconds = ClockCheck::ReadDeviceSeconds(deviceText);
    const qint64 pcSeconds = ClockCheck::UnixSeconds(host.UtcNow());
    if (deviceSeconds <= 0)
        return;

    const QDateTime deviceLocal = host.UtcToLocal(QDateTime::fromSecsSinceEpoch(deviceSeconds, Qt::UTC));
    // The hint shows the PC's true count, even where it has no 32-bit form to push.
    host.SetServerTime(
        QStringLiteral("Server-Time: ") + RegionalSettings::Current().FormatBannerTime(deviceLocal),
        QStringLiteral("RPI: ") + deviceText + QStringLiteral(" / PC: ") + QString::number(pcSeconds));

    if (const std::optional<qint64> push = ClockCheck::SecondsToPush(pcSeconds, deviceSeconds))
        client.SET(QStringLiteral("rpi-timestamp-set"), QString::number(*push));
}

} // namespace ClockStage
