#include "fleet/DeviceRecord.h"

QString ResultName(DeviceResult result) {
    switch (result) {
    case DeviceResult::Pending:
        return QStringLiteral("pending");
    case DeviceResult::Prepared:
        return QStringLiteral("prepared");
    case DeviceResult::Ready:
        return QStringLiteral("ready");
    case DeviceResult::Failed:
        return QStringLiteral("failed");
    case DeviceResult::Interrupted:
        return QStringLiteral("interrupted");
    case DeviceResult::NotStarted:
        return QStringLiteral("not started");
    }
    return {};
}

QString ClockName(const std::optional<ClockStage::Result>& clock) {
    if (!clock)
        return {};
    switch (*clock) {
    case ClockStage::Result::Unreadable:
        return QStringLiteral("unreadable");
    case ClockStage::Result::InTime:
        return QStringLiteral("in time");
    case ClockStage::Result::Pushed:
        return QStringLiteral("pushed");
    case ClockStage::Result::WouldPush:
        return QStringLiteral("would push");
    }
    return {};
}
