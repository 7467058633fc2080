/*
 * Compares the device's clock with the PC's in one pass: read, show, decide, then write at most
 * once. Every early return leaves the device unwritten.
 */
#include "run/ClockStage.h"

#include "device/ClockCheck.h"
#include "platform/RegionalSettings.h"

namespace ClockStage {

Result Run(IRedisClient& client, UpdateHost& host, bool push, bool* wrote) {
    const QString deviceText = client.GET(QStringLiteral("rpi-timestamp")).Value();
    const qint32 deviceSeconds = ClockCheck::ReadDeviceSeconds(deviceText);
    // Read after the GET returns, so a slow reply adds to the device's apparent lag.
    const qint64 pcSeconds = ClockCheck::UnixSeconds(host.UtcNow());
    if (deviceSeconds <= 0)
        return Result::Unreadable;

    const QDateTime deviceLocal = host.UtcToLocal(QDateTime::fromSecsSinceEpoch(deviceSeconds, Qt::UTC));
    // The hint shows the PC's true count, even where it has no 32-bit form to push.
    host.SetServerTime(
        QStringLiteral("Server-Time: ") + RegionalSettings::Current().FormatBannerTime(deviceLocal),
        QStringLiteral("RPI: ") + deviceText + QStringLiteral(" / PC: ") + QString::number(pcSeconds));

    const std::optional<qint64> seconds = ClockCheck::SecondsToPush(pcSeconds, deviceSeconds);
    if (!seconds)
        return Result::InTime;
    // A dry run stops only here, with the banner already updated.
    if (!push)
        return Result::WouldPush;
    // If SET raises, UpdateRun reads this flag to report AfterWrite instead of Network or Refusal.
    if (wrote)
        *wrote = true;
    client.SET(QStringLiteral("rpi-timestamp-set"), QString::number(*seconds));
    return Result::Pushed;
}

} // namespace ClockStage
