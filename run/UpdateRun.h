// The update run behind "Prepare Update": address, connection, firmware, clock, download, transfer,
// wait and update page, each stage with its own fixed box and activity-log line on failure.
#pragma once

#include "cloud/HttpClient.h"
#include "platform/Utf8Lines.h"
#include "run/ClockStage.h"
#include "run/UpdateHost.h"

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

// How a run goes when it is one device of many (velora-fleet). The window's run takes the defaults:
// it downloads the script itself and changes the device.
struct RunPlan {
    // The command lines, fetched, verified, decoded and split once for every device; the run then
    // skips its download stage. Read only, so many runs may share them.
    std::shared_ptr<const Utf8Lines> lines;
    // Connect, read firmware and clock, and change nothing: no clock push, no transfer, no wait.
    bool dryRun = false;
    // Asked right before the transfer: false ends the run there, the command list untouched.
    std::function<bool()> mayTransfer;
    // Called once the transfer that mayTransfer allowed has ended, whether it went through or not.
    std::function<void()> transferEnded;
    // Called when the transfer has made no progress for transferStallAfter (the device took no byte
    // of a command, or no byte of its reply came), at most once per command; the transfer goes on
    // within its own limits. Lets a caller that rations transfers give the device's turn to another.
    std::function<void()> transferStalled;
    std::chrono::milliseconds transferStallAfter{1000};
};

// Why a run failed, for a caller that may try again: only a network failure before anything was
// written to the device is worth another attempt; a refusal would come again, and after a write
// the device may have changed.
enum class RunFailure {
    None,       // no failure (or stopped before the transfer by mayTransfer)
    Network,    // no connection, a time-out, a reset or close before anything was written
    Refusal,    // what the device or the settings say, the address form, a failed download
    AfterWrite, // the clock push or the transfer failed: the device may have changed
};

// What a run did to the device's command list: a failed transfer may have left it in any of these.
enum class CommandList {
    Untouched, // nothing of the transfer was sent
    Deleted,   // DEL went out (the old list may be gone); no line was pushed
    Partial,   // lines went out but the "#1" head was not answered: the device does not take them
    Whole,     // every line and the head
};

// What a run found and did, for a report on many devices.
struct RunOutcome {
    RunFailure failure = RunFailure::None;
    bool connected = false;
    bool firmwareRead = false;
    QString firmware;
    std::optional<ClockStage::Result> clock; // none: the clock stage did not end
    bool clockPushSent = false;              // the SET of the PC's time went out, answered or not
    CommandList list = CommandList::Untouched;
    bool stoppedBeforeTransfer = false; // mayTransfer said no
    bool transferred = false;           // the whole list went to the device
    qint32 linesSent = 0;               // entries of the command list after it, "#1" included
    QString updatePage;                 // handed to the browser after the wait
};

class UpdateRun {
public:
    static constexpr quint16 kDevicePort = 6379;
    // The wait: one step a second; the bar's range counts from 0, so its maximum is one less.
    static constexpr int kWaitSteps = 191;
    static constexpr int kWaitMaximum = kWaitSteps - 1;

    // The device's update page: "http://" + the address as connected + the updateurl setting.
    static QString UpdatePage(const QString& address, const QString& updateUrl);
    // Whether that page lies on the device: the setting may add a port and a path, never move the
    // page to another host ("@host", a second authority, text that lengthens the host name).
    static bool UpdateUrlStaysOnDevice(const QString& updateUrl);

    // The update script is fetched with the given HTTP options.
    explicit UpdateRun(UpdateHost& host, HttpOptions http = {}, RunPlan plan = {})
        : m_host(host), m_http(std::move(http)), m_plan(std::move(plan)) {}

    // True when the command lines went to the device, the wait is over and the update page was
    // handed to the browser (a dry run: when connection, firmware and clock passed); false after
    // any stage's failure (already shown and logged) or when mayTransfer said no.
    // Raises only what no stage catches: a failed activity-log write outside the stages' scopes, and
    // whatever the host's Sleep raises during the wait.
    bool Execute();

    const RunOutcome& Outcome() const { return m_outcome; }

private:
    UpdateHost& m_host;
    HttpOptions m_http;
    RunPlan m_plan;
    RunOutcome m_outcome;
};
