#include "fleet/Fleet.h"

#include "fleet/Browser.h"
#include "fleet/FleetJunit.h"
#include "fleet/FleetReport.h"
#include "fleet/TransferGate.h"
#include "platform/OutputFile.h"
#include "run/AddressLookup.h"
#include "run/DownloadStage.h"
#include "run/UpdateRun.h"
#include "run/WindowlessHost.h"
#include "settings/SettingsKeys.h"

#include <QHash>
#include <QSysInfo>

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

namespace {

// The wait given up on Ctrl+C: raised from the host's Sleep, out of the run (whose stages do not
// catch the wait), to the device's thread.
class WaitAbandoned : public VeloraError {
public:
    WaitAbandoned() : VeloraError(QStringLiteral("wait abandoned")) {}
};

// An entry is a serial unless it holds a dot (an address or a host name); a prefix says it outright.
struct Entry {
    bool serial = false;
    QString text;
};

Entry ReadEntry(const QString& entry) {
    if (entry.startsWith(u"serial:", Qt::CaseInsensitive))
        return {true, entry.mid(7)};
    if (entry.startsWith(u"address:", Qt::CaseInsensitive))
        return {false, entry.mid(8)};
    return {!entry.contains(u'.'), entry};
}

// Why an entry does not run: another entry has its device.
QString SameDevice(const QString& otherEntry) {
    return QStringLiteral("the same device as \"%1\"").arg(otherEntry);
}

// Why an entry does not run: the earlier report has its device done.
QString EarlierRun(const QString& earlierEntry, const QString& result) {
    return QStringLiteral("%1 in the earlier run, as \"%2\"").arg(result, earlierEntry);
}

} // namespace

class Fleet::Shared {
public:
    Shared(const FleetSettings& settings, const FleetSeams& seams, Interrupt& interrupt,
           FleetConsole& console, FleetLog& log, std::vector<DeviceRecord>& devices, bool dryRun, bool open)
        : settings(settings), seams(seams), interrupt(interrupt), console(console), log(log), dryRun(dryRun),
          open(open), m_devices(devices) {}

    const FleetSettings& settings;
    const FleetSeams& seams;
    Interrupt& interrupt;
    FleetConsole& console;
    FleetLog& log;
    const bool dryRun;
    const bool open;
    std::shared_ptr<const Utf8Lines> lines;
    TransferGate gate{seams.transfersAtOnce};

    // A change of one device's record; with an event, the console hears of it.
    void Change(size_t index, const std::function<void(DeviceRecord&)>& change, const QString& event = {}) {
        DeviceRecord copy;
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            change(m_devices[index]);
            if (!event.isEmpty())
                copy = m_devices[index];
        }
        if (!event.isEmpty())
            console.Event(copy, event);
    }

    bool Finished(size_t index) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices[index].result != DeviceResult::Pending;
    }

    DeviceRecord Record(size_t index) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices[index];
    }

    std::vector<DeviceRecord> Snapshot() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices;
    }

    PageCheckResult CheckPage(const QString& url) {
        if (seams.checkPage)
            return seams.checkPage(url);
        PageCheckOptions options;
        options.cancelled = [this] { return interrupt.Requested(); };
        return PageCheck::Run(url, options);
    }

    void OpenPage(const QString& url) {
        const std::lock_guard<std::mutex> lock(m_openMutex);
        if (seams.openUrl)
            seams.openUrl(url);
        else
            Browser::Open(url);
    }

    // The workers' count, and a wake-up for the console's loop when the last one ends.
    void WorkerStarted() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        ++m_workers;
    }
    void WorkerEnded() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            --m_workers;
        }
        m_workersChanged.notify_all();
    }
    // True when every worker has ended, else after milliseconds.
    bool WaitForWorkers(int milliseconds) {
        std::unique_lock<std::mutex> lock(m_mutex);
        return m_workersChanged.wait_for(lock, std::chrono::milliseconds(milliseconds),
                                         [this] { return m_workers == 0; });
    }

private:
    std::mutex m_mutex;
    std::vector<DeviceRecord>& m_devices;
    int m_workers = 0;
    std::condition_variable m_workersChanged;
    std::mutex m_openMutex;
};

namespace {

// The update run's host for one device: no window; boxes become the device's error, the activity
// log's lines are headed by its address, Sleep sleeps this device's thread and Pump has nothing to do.
class DeviceHost final : public WindowlessHost, public LookupHost {
public:
    DeviceHost(Fleet::Shared& shared, size_t index) : m_shared(shared), m_index(index) {}

    QString address;
    QString serial;
    QString lookupError;
    QString found;
    QString error;

    // UpdateHost
    QString Address() override { return address; }
    void SetStatus(const QString& text) override {
        m_shared.Change(
            m_index, [&](DeviceRecord& d) { d.stage = text; }, text);
    }
    void SetProgressPosition(int position) override {
        m_position = qBound(0, position, m_maximum);
        Publish();
    }
    int ProgressMaximum() override { return m_maximum; }
    void SetProgressMaximum(int maximum) override {
        // Only the wait sets the bar's range: its steps are what the board shows as a bar.
        m_maximum = maximum;
        m_inWait = true;
        Publish();
    }
    void StepProgress() override {
        m_position = qMin(m_position + 1, m_maximum);
        // A line now and then in plain output; the board shows every step.
        if (m_inWait && m_position % 30 == 0 && m_position > 0 && m_position < m_maximum)
            m_shared.Change(
                m_index, [&](DeviceRecord& d) { Fill(d); },
                QStringLiteral("waiting, %1 of %2 s").arg(m_position).arg(m_maximum + 1));
        else
            Publish();
    }
    void ShowMessage(MessageKind kind, const QString& text) override {
        if (kind != MessageKind::Error)
            return;
        error = text;
        m_shared.Change(
            m_index, [&](DeviceRecord& d) { d.error = text; }, QStringLiteral("error: ") + text);
    }
    void DoLog(const QString& text) override { m_shared.log.Write(address, text); }
    QString ReadSetting(const QString& key) override { return m_shared.settings.values.value(key); }
    // After the wait: the page is asked first, and only a page that answered is opened.
    void OpenUrl(const QString& url) override {
        m_shared.Change(m_index,
                        [&](DeviceRecord& d) { d.stage = QStringLiteral("asking its update page"); });
        const PageCheckResult page = m_shared.CheckPage(url);
        m_shared.Change(
            m_index,
            [&](DeviceRecord& d) {
                d.updatePage = url;
                d.pageText = page.text;
                d.pageAnswered = page.answered;
                d.pageOk = page.Ok();
                d.pageStatus = page.status;
                d.pageMilliseconds = page.milliseconds;
            },
            QStringLiteral("update page %1: %2").arg(url, page.text));
        if (m_shared.open && page.Ok())
            m_shared.OpenPage(url);
    }
    void Sleep(int milliseconds) override {
        if (m_shared.interrupt.Sleep(m_shared.seams.waitStepMilliseconds(milliseconds)))
            throw WaitAbandoned();
    }
    QDateTime UtcNow() override { return m_shared.seams.utcNow(); }

    // LookupHost: the window's IP and SERIAL stay as they are.
    // Both hosts' long work runs right here, on the device's own thread.
    void RunAside(const std::function<void()>& work) override { work(); }
    QString Serial() override { return serial; }
    void SetAddress(const QString& text) override { found = text; }
    void WriteSetting(const QString&, const QString&) override {}
    void ShowError(const QString& text) override { lookupError = text; }
    void ShowInformation(const QString&) override {}

private:
    void Fill(DeviceRecord& d) const {
        d.position = m_position;
        d.maximum = m_maximum;
        d.inWait = m_inWait;
    }
    void Publish() {
        m_shared.Change(m_index, [&](DeviceRecord& d) { Fill(d); });
    }

    Fleet::Shared& m_shared;
    size_t m_index;
    int m_position = 0;
    int m_maximum = 100;
    bool m_inWait = false;
};

// The host of the one download: the fleet's own lines, unprefixed.
class DownloadHost final : public WindowlessHost {
public:
    DownloadHost(Fleet::Shared& shared) : m_shared(shared) {}

    QString error;

    QString Address() override { return {}; }
    void SetStatus(const QString& text) override { m_shared.console.Note(text); }
    void ShowMessage(MessageKind kind, const QString& text) override {
        if (kind == MessageKind::Error)
            error = text;
    }
    void DoLog(const QString& text) override { m_shared.log.Write(QString(), text); }
    void DoLogLatin1(const QString& prefix, QLatin1StringView text) override {
        m_shared.log.WriteLatin1(prefix, text);
    }
    QString ReadSetting(const QString& key) override { return m_shared.settings.values.value(key); }
    void OpenUrl(const QString&) override {}
    void Sleep(int) override {}
    QDateTime UtcNow() override { return m_shared.seams.utcNow(); }

private:
    Fleet::Shared& m_shared;
};

} // namespace

Fleet::Fleet(const FleetOptions& options, const FleetSettings& settings, FleetSeams seams,
             Interrupt& interrupt, FleetConsole& console, FleetLog& log)
    : m_options(options), m_settings(settings), m_seams(std::move(seams)), m_interrupt(interrupt),
      m_console(console), m_log(log) {
    if (m_seams.lookupServiceBase.isEmpty())
        m_seams.lookupServiceBase = AddressLookup::DefaultServiceBase();
    for (const QString& entry : options.entries) {
        DeviceRecord record;
        record.entry = entry;
        const Entry e = ReadEntry(entry);
        (e.serial ? record.serial : record.address) = e.text;
        m_devices.push_back(record);
    }
    m_targets.resize(m_devices.size());
    m_http = m_seams.http;
    m_http.cancelled = [&interrupt] { return interrupt.Requested(); };
}

int Fleet::ReportStream(const QString& reportFile) {
    if (reportFile == u"-")
        return 1;
    for (const int stream : {1, 2})
        if (OutputFile::IsOpenAs(reportFile, stream))
            return stream;
    return 0;
}

void Fleet::Resolve(size_t index, Shared& shared) {
    const Entry entry = ReadEntry(m_devices[index].entry);
    QString text = entry.text;
    if (entry.serial) {
        shared.Change(
            index,
            [&](DeviceRecord& d) {
                d.started = m_seams.utcNow();
                d.stage = QStringLiteral("looking up its address");
            },
            QStringLiteral("looking up the address of serial ") + entry.text);
        // A lookup that got no answer is asked again, as a run is tried again; each try counts.
        std::unique_ptr<DeviceHost> host;
        AddressLookup::Outcome outcome{};
        for (;;) {
            host = std::make_unique<DeviceHost>(shared, index);
            host->serial = entry.text;
            const int number = StartAttempt(index, shared, false);
            outcome = AddressLookup::Run(*host, m_seams.lookupServiceBase, m_http);
            if (outcome == AddressLookup::Outcome::Found && !host->found.isEmpty())
                break;
            const QString failed =
                host->lookupError.isEmpty() ? QStringLiteral("No IP-address found") : host->lookupError;
            if (!m_interrupt.Requested())
                shared.Change(index, [&](DeviceRecord& d) { d.failedAttempts << failed; });
            if (outcome != AddressLookup::Outcome::NoAnswer || number > m_options.retries ||
                m_interrupt.Requested() || !PauseBeforeRetry(index, shared, number + 1, failed))
                break;
        }
        if (!host->lookupError.isEmpty() || host->found.isEmpty()) {
            // A lookup cut short by Ctrl+C says nothing of the serial.
            const bool interrupted = m_interrupt.Requested();
            const QString error = interrupted ? QStringLiteral("interrupted during its lookup")
                                  : host->lookupError.isEmpty() ? QStringLiteral("No IP-address found")
                                                                : host->lookupError;
            shared.Change(
                index,
                [&](DeviceRecord& d) {
                    d.result = interrupted ? DeviceResult::NotStarted : DeviceResult::Failed;
                    d.error = error;
                    if (!interrupted)
                        d.cause = outcome == AddressLookup::Outcome::NoAnswer ? FailureCause::Network
                                                                              : FailureCause::Refused;
                    d.finished = m_seams.utcNow();
                },
                (interrupted ? QStringLiteral("not started: ") : QStringLiteral("failed: ")) + error);
            return;
        }
        text = host->found;
        shared.Change(
            index, [&](DeviceRecord& d) { d.address = host->found; },
            QStringLiteral("IP-address found: ") + host->found);
    }
    // An address as written is the device; a host name is the address it resolves to now, and the
    // run connects to that address, so the device claimed is the device changed. A text that is
    // neither, or a name without an address, goes to the run as it is, which refuses it as the
    // window does; two such entries are one device when their texts are.
    Target target;
    if (Ipv4::DottedQuad(text)) {
        target = {text, text};
    } else if (Ipv4::IsHostName(text)) {
        if (const std::optional<QString> found = m_seams.resolve(text); found && Ipv4::DottedQuad(*found))
            target = {*found, *found};
    }
    if (target.connect.isEmpty())
        target = {text, QStringLiteral("text:") + text.toLower()};
    target.lookedUp = entry.serial;
    m_targets[index] = target;
    if (target.connect != text)
        shared.Change(index, [&](DeviceRecord& d) { d.address = target.connect; });
}

void Fleet::RunAll(Shared& shared, const std::function<void(size_t)>& work, const QString& interruptNote) {
    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(size_t(m_options.jobs), m_devices.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        shared.WorkerStarted();
        threads.emplace_back([&] {
            for (size_t index = next++; index < m_devices.size(); index = next++)
                work(index);
            shared.WorkerEnded();
        });
    }
    bool told = false;
    for (;;) {
        const bool done = shared.WaitForWorkers(m_seams.drawMilliseconds);
        if (m_interrupt.Requested() && !told) {
            told = true;
            m_console.Note(interruptNote);
        }
        m_console.Draw(shared.Snapshot());
        if (done)
            break;
    }
    for (std::thread& thread : threads)
        thread.join();
}

int Fleet::EndBeforeContact(const QDateTime& started, bool downloadOk) {
    const QDateTime now = m_seams.utcNow();
    for (DeviceRecord& d : m_devices) {
        if (d.result != DeviceResult::Pending)
            continue;
        d.result = DeviceResult::NotStarted;
        d.error = QStringLiteral("interrupted before its run");
        d.finished = now;
    }
    m_console.Summary(m_devices);
    WriteReport(started, m_seams.utcNow(), downloadOk);
    return kExitInterrupted;
}

// One try of a device's run, on a host of its own (a try starts with no error of an earlier one).
struct Fleet::Attempt {
    bool ok = false;
    bool abandoned = false; // the wait given up on Ctrl+C
    RunOutcome outcome;
    QString error; // the box's text, or what escaped the run
};

Fleet::Attempt Fleet::TryDevice(size_t index, Shared& shared) {
    DeviceHost host(shared, index);
    host.address = m_targets[index].connect;
    RunPlan plan;
    plan.lines = shared.lines;
    plan.dryRun = m_options.dryRun;
    // A device waiting for its turn to transfer stops there on an interrupt, its list untouched.
    // The turn is held from the gate until the transfer ends, or until it stalls: a device that
    // stops taking its list goes on alone, within its own limits, while the next one transfers.
    bool holdsTurn = false;
    plan.mayTransfer = [this, &shared, index, &holdsTurn] {
        shared.Change(index,
                      [](DeviceRecord& d) { d.stage = QStringLiteral("waiting for its turn to transfer"); });
        holdsTurn = shared.gate.Enter([this] { return m_interrupt.Requested(); });
        return holdsTurn;
    };
    plan.transferStalled = [&shared, index, &holdsTurn] {
        if (!holdsTurn)
            return;
        holdsTurn = false;
        shared.gate.Leave();
        shared.Change(
            index, [](DeviceRecord& d) { d.stage = QStringLiteral("transfer stalled: its turn went on"); },
            QStringLiteral("the device takes nothing: its turn to transfer goes to the next device"));
    };
    plan.transferStallAfter = std::chrono::milliseconds(m_seams.transferStallMilliseconds);
    plan.transferEnded = [&shared, &holdsTurn] {
        if (holdsTurn)
            shared.gate.Leave();
        holdsTurn = false;
    };
    UpdateRun run(host, m_seams.http, plan);
    Attempt attempt;
    QString escaped;
    try {
        attempt.ok = run.Execute();
    } catch (const WaitAbandoned&) {
        attempt.abandoned = true;
    } catch (const VeloraError& error) {
        escaped = error.Message();
    } catch (const std::exception& error) {
        escaped = QString::fromUtf8(error.what());
    }
    attempt.outcome = run.Outcome();
    attempt.error = host.error.isEmpty() ? escaped : host.error;
    return attempt;
}

int Fleet::StartAttempt(size_t index, Shared& shared, bool sameTry) {
    int number = 0;
    shared.Change(index, [&](DeviceRecord& d) {
        number = sameTry ? d.attempt : ++d.attempt;
        d.attemptsAllowed = 1 + m_options.retries;
    });
    return number;
}

bool Fleet::PauseBeforeRetry(size_t index, Shared& shared, int next, const QString& error) {
    const int allowed = 1 + m_options.retries;
    shared.Change(
        index,
        [&](DeviceRecord& d) {
            d.stage = QStringLiteral("attempt %1/%2 failed; again in %3 s")
                          .arg(next - 1)
                          .arg(allowed)
                          .arg(m_options.retryPauseSeconds);
        },
        QStringLiteral("attempt %1/%2 failed: %3; again in %4 s")
            .arg(next - 1)
            .arg(allowed)
            .arg(error)
            .arg(m_options.retryPauseSeconds));
    return !m_interrupt.Sleep(m_seams.retryPauseMilliseconds(m_options.retryPauseSeconds * 1000));
}

void Fleet::RunDevice(size_t index, Shared& shared) {
    shared.Change(index, [&](DeviceRecord& d) {
        if (!d.started.isValid()) // a serial's started with its lookup
            d.started = m_seams.utcNow();
        d.stage = QStringLiteral("starting");
    });
    if (m_interrupt.Requested()) {
        shared.Change(
            index,
            [&](DeviceRecord& d) {
                d.result = DeviceResult::NotStarted;
                d.error = QStringLiteral("interrupted before its run");
                d.finished = m_seams.utcNow();
            },
            QStringLiteral("not started: interrupted"));
        return;
    }

    // A try that failed on the network before anything was written goes again after a pause, as
    // long as tries are left (a lookup's count too); a refusal, or a failure after a write, never.
    Attempt attempt;
    int number = 0;
    bool retryCalledOff = false;
    bool continuesLookup = m_targets[index].lookedUp;
    for (;;) {
        number = StartAttempt(index, shared, continuesLookup);
        continuesLookup = false;
        if (number > 1) {
            try {
                m_log.Write(m_targets[index].connect,
                            QStringLiteral("attempt %1 of %2").arg(number).arg(1 + m_options.retries));
            } catch (const VeloraError&) {
                // The run's own first line meets the same log and fails the try with its reason.
            }
        }
        attempt = TryDevice(index, shared);
        if (attempt.ok || attempt.abandoned || attempt.outcome.stoppedBeforeTransfer)
            break;
        if (attempt.error.isEmpty())
            attempt.error = QStringLiteral("failed without a reason given");
        shared.Change(index, [&](DeviceRecord& d) { d.failedAttempts << attempt.error; });
        if (attempt.outcome.failure != RunFailure::Network || number > m_options.retries)
            break;
        if (m_interrupt.Requested() || !PauseBeforeRetry(index, shared, number + 1, attempt.error)) {
            retryCalledOff = true;
            break;
        }
    }

    const RunOutcome& outcome = attempt.outcome;
    const QString page = UpdateRun::UpdatePage(m_targets[index].connect,
                                               m_settings.values.value(SettingsKeys::UpdateUrl.name));
    DeviceResult result = DeviceResult::Failed;
    FailureCause cause = CauseOf(outcome.failure);
    QString error;
    QString event;
    if (attempt.abandoned) {
        result = DeviceResult::Interrupted;
        error =
            QStringLiteral("wait abandoned: the list went whole to the device, which prepares on its own; "
                           "its update page: ") +
            page;
        event = QStringLiteral("interrupted: ") + error;
    } else if (outcome.stoppedBeforeTransfer) {
        result = DeviceResult::Interrupted;
        error = QStringLiteral("interrupted before the transfer: its command list is untouched");
        event = QStringLiteral("interrupted: ") + error;
    } else if (retryCalledOff) {
        result = DeviceResult::Interrupted;
        error = QStringLiteral("interrupted before attempt %1, nothing written; the last: %2")
                    .arg(number + 1)
                    .arg(attempt.error);
        event = QStringLiteral("interrupted: ") + error;
    } else if (attempt.ok) {
        result = m_options.dryRun ? DeviceResult::Ready : DeviceResult::Prepared;
        const DeviceRecord now = shared.Record(index);
        if (m_options.requirePage && !now.pageOk) {
            result = DeviceResult::Failed;
            cause = FailureCause::Page;
            error = QStringLiteral("its update page did not answer (%1): %2")
                        .arg(now.pageText, outcome.updatePage);
            event = QStringLiteral("failed: ") + error;
        } else {
            event = m_options.dryRun ? QStringLiteral("ready: %1 lines would be sent%2")
                                           .arg(shared.lines->Size() + 1)
                                           .arg(outcome.clock == ClockStage::Result::WouldPush
                                                    ? QStringLiteral(" and the clock pushed")
                                                    : QString())
                                     : QStringLiteral("prepared: ") + outcome.updatePage;
        }
    } else {
        error = attempt.error;
        event = QStringLiteral("failed: ") + error;
    }
    shared.Change(
        index,
        [&](DeviceRecord& d) {
            d.firmwareRead = outcome.firmwareRead;
            d.firmware = outcome.firmware;
            d.clock = outcome.clock;
            d.clockPushSent = outcome.clockPushSent;
            d.list = outcome.list;
            d.transferred = outcome.transferred;
            d.linesSent = outcome.linesSent;
            if (!outcome.updatePage.isEmpty())
                d.updatePage = outcome.updatePage;
            d.result = result;
            d.error = error;
            d.cause = result == DeviceResult::Failed ? cause : FailureCause::None;
            d.finished = m_seams.utcNow();
        },
        event);
}

int Fleet::Run() {
    const QDateTime started = m_seams.utcNow();
    Shared shared(m_settings, m_seams, m_interrupt, m_console, m_log, m_devices, m_options.dryRun,
                  m_options.open);
    const auto endAll = [&](const QString& error) {
        const QDateTime now = m_seams.utcNow();
        for (DeviceRecord& d : m_devices) {
            d.result = DeviceResult::NotStarted;
            d.error = error;
            d.finished = now;
        }
    };
    try {
        m_log.Start();
    } catch (const VeloraError& error) {
        // Without its log a fleet run would leave no story of what it did to which device.
        m_console.Note(QStringLiteral("velora-fleet: ") + error.Message());
        endAll(error.Message());
        WriteReport(started, m_seams.utcNow(), false);
        return kExitFailed;
    }

    // One download for every device, before any is contacted. Ctrl+C calls it off at once.
    DownloadHost download(shared);
    ++m_downloads;
    std::optional<Utf8Lines> lines = DownloadStage::FetchLines(download, m_http);
    if (!lines && m_interrupt.Requested()) {
        m_downloadError = QStringLiteral("interrupted before the download ended");
        m_console.Note(QStringLiteral("Interrupted during the download: no device was contacted."));
        return EndBeforeContact(started, false);
    }
    if (!lines) {
        m_downloadError = download.error;
        m_console.Note(QStringLiteral("velora-fleet: ") + download.error +
                       QStringLiteral(" No device was contacted."));
        endAll(QStringLiteral("the download failed: ") + download.error);
        m_console.Summary(m_devices);
        WriteReport(started, m_seams.utcNow(), false);
        return kExitFailed;
    }
    m_scriptLines = lines->Size();
    shared.lines = std::make_shared<const Utf8Lines>(std::move(*lines));
    m_console.Note(QStringLiteral("Update script: %1 command lines%2; %3 devices, up to %4 at once%5")
                       .arg(m_scriptLines)
                       .arg(m_settings.values.value(SettingsKeys::ScriptKey.name).isEmpty()
                                ? QString()
                                : QStringLiteral(", signature checked"))
                       .arg(m_devices.size())
                       .arg(m_options.jobs)
                       .arg(m_options.dryRun ? QStringLiteral(" (dry run: nothing is changed)") : QString()));

    // What each entry is, before any device is contacted: serials looked up, names resolved.
    RunAll(
        shared, [&](size_t index) { Resolve(index, shared); },
        QStringLiteral("Interrupted: the lookups are called off; no device is contacted."));
    if (m_interrupt.Requested())
        return EndBeforeContact(started, true);

    // One run per device, whatever names it: two runs at once would interleave their lists. The
    // first entry in list order runs; the others are skipped as the same device, and so is a device
    // the earlier report (--rerun) has as done, whatever entry names it now.
    QHash<QString, size_t> claimed;
    for (size_t index = 0; index < m_devices.size(); ++index) {
        DeviceRecord& d = m_devices[index];
        if (d.result != DeviceResult::Pending)
            continue;
        const QString& identity = m_targets[index].identity;
        QString why;
        if (const auto done = m_options.rerunDone.constFind(identity); done != m_options.rerunDone.constEnd())
            why = EarlierRun(*done, m_options.rerunDoneResult);
        else if (const auto it = claimed.constFind(identity); it != claimed.constEnd())
            why = SameDevice(m_devices[*it].entry);
        if (why.isEmpty()) {
            claimed.insert(identity, index);
            continue;
        }
        d.result = DeviceResult::Skipped;
        d.error = why;
        d.finished = m_seams.utcNow();
        m_console.Event(d, QStringLiteral("skipped: ") + d.error);
    }

    RunAll(
        shared,
        [&](size_t index) {
            if (shared.Finished(index))
                return;
            if (m_interrupt.Requested()) {
                shared.Change(index, [&](DeviceRecord& d) {
                    d.result = DeviceResult::NotStarted;
                    d.error = QStringLiteral("interrupted before its turn");
                    d.finished = m_seams.utcNow();
                });
                return;
            }
            RunDevice(index, shared);
        },
        QStringLiteral(
            "Interrupted: no further device starts, transfers under way finish, waits are abandoned."));

    m_console.Summary(m_devices);
    const bool reported = WriteReport(started, m_seams.utcNow(), true);
    if (m_interrupt.Requested())
        return kExitInterrupted;
    // A skipped entry is no failure: its device is another entry's, or was done before.
    const bool allGood = std::all_of(m_devices.begin(), m_devices.end(), [this](const DeviceRecord& d) {
        return d.result == (m_options.dryRun ? DeviceResult::Ready : DeviceResult::Prepared) ||
               d.result == DeviceResult::Skipped;
    });
    return allGood && reported ? kExitPrepared : kExitFailed;
}

bool Fleet::WriteReport(const QDateTime& started, const QDateTime& finished, bool downloadOk) {
    bool written = true;
    if (!m_options.reportFile.isEmpty()) {
        FleetReportFacts facts;
        facts.started = started;
        facts.finished = finished;
        facts.dryRun = m_options.dryRun;
        facts.interrupted = m_interrupt.Requested();
        facts.cloudserver = m_settings.values.value(SettingsKeys::CloudServer.name);
        facts.signatureChecked = !m_settings.values.value(SettingsKeys::ScriptKey.name).isEmpty();
        facts.downloadOk = downloadOk;
        facts.downloadError = m_downloadError;
        facts.scriptLines = m_scriptLines;
        facts.activityLog = m_log.FileName();
        facts.rerunOf = m_options.rerunFile;
        facts.retries = m_options.retries;
        facts.retryPauseSeconds = m_options.retryPauseSeconds;
        facts.requirePage = m_options.requirePage;
        written = WriteOutput(QStringLiteral("the report"), m_options.reportFile,
                              FleetReport::Json(facts, m_devices), QStringLiteral("Report written to "));
    }
    if (!m_options.junitFile.isEmpty()) {
        FleetJunitFacts facts;
        facts.started = started;
        facts.dryRun = m_options.dryRun;
        facts.hostname = QSysInfo::machineHostName();
        written = WriteOutput(QStringLiteral("the JUnit file"), m_options.junitFile,
                              FleetJunit::Xml(facts, m_devices), QStringLiteral("JUnit XML written to ")) &&
                  written;
    }
    return written;
}

// A file of its own is replaced whole; standard output, a terminal, /dev/null or a FIFO are written
// in place, and one that takes nothing cannot hold the program (OutputFile).
bool Fleet::WriteOutput(const QString& what, const QString& file, const QByteArray& bytes,
                        const QString& told) {
    try {
        if (const int stream = ReportStream(file))
            OutputFile::WriteTo(stream, file == u"-" ? QStringLiteral("standard output") : file, bytes);
        else
            OutputFile::Write(file, bytes);
    } catch (const FileWriteError& error) {
        m_console.Note(QStringLiteral("velora-fleet: %1: ").arg(what) + error.Message());
        return false;
    }
    if (file != u"-")
        m_console.Note(told + file);
    return true;
}
