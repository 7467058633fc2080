/*
 * Puts the states of a device into the fixed words that the table, the report and the messages
 * show, and maps a run's failure to the fleet's own cause. The switches have no default branch, so
 * a compiler that warns of unhandled enumerators points at each place a new state must be added.
 * The words end up in the JSON report, so changing one changes what its readers find there.
 */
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
    case DeviceResult::Skipped:
        return QStringLiteral("skipped");
    case DeviceResult::Interrupted:
        return QStringLiteral("interrupted");
    case DeviceResult::NotStarted:
        return QStringLiteral("not started");
    }
    // Reached only by a number that is none of the enumerators.
    return {};
}

// No result and a result of Unreadable differ: the first gives an empty text, the second
// "unreadable".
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

QString CauseName(FailureCause cause) {
    switch (cause) {
    case FailureCause::None:
        return {};
    case FailureCause::Network:
        return QStringLiteral("network");
    case FailureCause::Refused:
        return QStringLiteral("refused");
    case FailureCause::AfterWrite:
        return QStringLiteral("after a write");
    case FailureCause::Page:
        return QStringLiteral("page");
    }
    return {};
}

// Page never comes from here, as no run failure stands for it: Fleet::RunDevice sets that cause
// itself when a page is required and did not answer well.
FailureCause CauseOf(RunFailure failure) {
    switch (failure) {
    case RunFailure::None:
        return FailureCause::None;
    case RunFailure::Network:
        return FailureCause::Network;
    case RunFailure::Refusal:
        return FailureCause::Refused;
    case RunFailure::AfterWrite:
        return FailureCause::AfterWrite;
    }
    return FailureCause::None;
}

QString ListName(CommandList list) {
    switch (list) {
    case CommandList::Untouched:
        return QStringLiteral("untouched");
    case CommandList::Deleted:
        return QStringLiteral("deleted");
    case CommandList::Partial:
        return QStringLiteral("partly written");
    case CommandList::Whole:
        return QStringLiteral("whole");
    }
    return {};
}

// Asks clockPushSent rather than the clock's result, because a push without an answer may still
// have arrived. The list adds at most one part, so a sent push and a partial list give "the clock
// push, DEL dcmds and part of the list".
QString WrittenText(const DeviceRecord& device) {
    QStringList written;
    if (device.clockPushSent)
        written << QStringLiteral("the clock push");
    switch (device.list) {
    case CommandList::Untouched:
        break;
    case CommandList::Deleted:
        written << QStringLiteral("DEL dcmds");
        break;
    case CommandList::Partial:
        written << QStringLiteral("DEL dcmds and part of the list");
        break;
    case CommandList::Whole:
        written << QStringLiteral("the whole list");
        break;
    }
    return written.isEmpty() ? QStringLiteral("nothing") : written.join(QStringLiteral(", "));
}
