// What velora-fleet knows of one device: what was given, where it stands, what became of it. The
// console, the summary and the report all read it.
#pragma once

#include "run/ClockStage.h"
#include "run/UpdateRun.h"

#include <QDateTime>
#include <QString>
#include <QStringList>

#include <optional>

enum class DeviceResult {
    Pending,     // not finished yet
    Prepared,    // list sent, wait over, update page handed over
    Ready,       // a dry run found connection, firmware and clock good
    Failed,      // a stage failed (error says which)
    Skipped,     // another entry has its device, or the earlier report has it prepared: never contacted
    Interrupted, // stopped by Ctrl+C: before its transfer, or during its wait
    NotStarted,  // Ctrl+C came before its turn, or the download failed
};

// Why a device failed, as far as another try or a rerun is concerned.
enum class FailureCause {
    None,
    Network,    // no answer, a time-out, a reset or a close before anything was written
    Refused,    // what the device, the settings or the lookup said; another try would find the same
    AfterWrite, // the clock push or the transfer broke off: the device may have changed
    Page,       // prepared, but its update page did not answer (--require-page)
};

struct DeviceRecord {
    QString entry;   // as given
    QString serial;  // when the entry is a serial
    QString address; // as connected: the entry, or what the lookup answered
    QString stage;   // the last status text
    int position = 0;
    int maximum = 0;
    bool inWait = false; // in the 191-second wait after the transfer, not waiting for a turn
    QDateTime started;   // UTC; invalid until its turn
    QDateTime finished;
    DeviceResult result = DeviceResult::Pending;
    QString error;
    FailureCause cause = FailureCause::None; // why a failed device failed
    bool firmwareRead = false;
    QString firmware;
    std::optional<ClockStage::Result> clock;
    bool clockPushSent = false; // the SET of the PC's time went out, whether or not it was answered
    CommandList list = CommandList::Untouched;
    bool transferred = false;
    qint32 linesSent = 0; // entries of the command list after the transfer, "#1" included
    QString updatePage;
    // Tries: a lookup or a run that failed on the network before anything was written is tried
    // again, up to attemptsAllowed in all.
    int attempt = 0; // the try under way, or the last one; 0: none yet
    int attemptsAllowed = 1;
    QStringList failedAttempts; // each failed try's error, in order (the last failure's included)
    // The update page asked after the wait; pageText empty: not asked.
    QString pageText; // "200 in 35 ms", "no answer: connection refused"
    bool pageAnswered = false;
    bool pageOk = false; // a status 200..399
    long pageStatus = 0;
    qint64 pageMilliseconds = 0;
};

// "prepared", "ready", "failed", ...: the report's and the summary's word.
QString ResultName(DeviceResult result);
// "network", "refused", "after a write", "page"; empty for none.
QString CauseName(FailureCause cause);
FailureCause CauseOf(RunFailure failure);
// "untouched", "deleted", "partly written", "whole".
QString ListName(CommandList list);
// What reached the device: "nothing", "the clock push", "the clock push, DEL dcmds", ...
QString WrittenText(const DeviceRecord& device);
// "pushed", "in time", ...; empty when the clock was not read.
QString ClockName(const std::optional<ClockStage::Result>& clock);
