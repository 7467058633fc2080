#include "fleet/Fleet.h"

#include "fleet/Browser.h"
#include "fleet/TransferGate.h"
#include "platform/LocalTime.h"
#include "run/AddressLookup.h"
#include "run/DownloadStage.h"
#include "run/UpdateRun.h"

#include <QHash>
#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSaveFile>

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

QString IsoTime(const QDateTime& utc) {
    return utc.isValid() ? utc.toUTC().toString(Qt::ISODateWithMs) : QString();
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
    std::shared_ptr<const LineList> lines;
    TransferGate gate{seams.transfersAtOnce};

    // A change of one device's record; with an event, the console hears of it.
    void Update(size_t index, const std::function<void(DeviceRecord&)>& change, const QString& event = {}) {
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

    std::vector<DeviceRecord> Snapshot() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_devices;
    }

    // Takes the device at this address for index; the entry that has it already, when one has.
    std::optional<QString> Claim(const QString& address, size_t index) {
        const QString key = address.toLower();
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (const auto it = m_claims.constFind(key); it != m_claims.constEnd())
            return m_devices[*it].entry;
        m_claims.insert(key, index);
        return std::nullopt;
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
    QHash<QString, size_t> m_claims;
    int m_workers = 0;
    std::condition_variable m_workersChanged;
    std::mutex m_openMutex;
};

namespace {

// The update run's host for one device: no window; boxes become the device's error, the activity
// log's lines are headed by its address, Sleep sleeps this device's thread and Pump has nothing to do.
class DeviceHost final : public UpdateHost, public LookupHost {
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
        m_shared.Update(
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
        m_waiting = true;
        Publish();
    }
    void StepProgress() override {
        m_position = qMin(m_position + 1, m_maximum);
        // A line now and then in plain output; the board shows every step.
        if (m_waiting && m_position % 30 == 0 && m_position > 0 && m_position < m_maximum)
            m_shared.Update(
                m_index, [&](DeviceRecord& d) { Fill(d); },
                QStringLiteral("waiting, %1 of %2 s").arg(m_position).arg(m_maximum + 1));
        else
            Publish();
    }
    void Pump() override {}
    void RunAside(const std::function<void()>& work) override { work(); }
    void ShowMessage(MessageKind kind, const QString& text) override {
        if (kind != MessageKind::Error)
            return;
        error = text;
        m_shared.Update(
            m_index, [&](DeviceRecord& d) { d.error = text; }, QStringLiteral("error: ") + text);
    }
    void DoLog(const QString& text) override { m_shared.log.Write(address, text); }
    QString ReadSetting(const QString& key) override { return m_shared.settings.values.value(key); }
    void OpenUrl(const QString& url) override {
        m_shared.Update(
            m_index, [&](DeviceRecord& d) { d.updatePage = url; }, QStringLiteral("update page ") + url);
        if (m_shared.open)
            m_shared.OpenPage(url);
    }
    void Sleep(int milliseconds) override {
        if (m_shared.interrupt.Sleep(m_shared.seams.sleepFor(milliseconds)))
            throw WaitAbandoned();
    }
    void SetServerTime(const QString&, const QString&) override {}
    void SetCloseCaption(const QString&) override {}
    QDateTime UtcNow() override { return m_shared.seams.utcNow(); }
    QDateTime UtcToLocal(const QDateTime& utc) override { return LocalTime::UtcToLocal(utc); }

    // LookupHost: the window's IP and SERIAL stay as they are.
    QString Serial() override { return serial; }
    void SetAddress(const QString& text) override { found = text; }
    void WriteSetting(const QString&, const QString&) override {}
    void ShowError(const QString& text) override { lookupError = text; }
    void ShowInformation(const QString&) override {}

private:
    void Fill(DeviceRecord& d) const {
        d.position = m_position;
        d.maximum = m_maximum;
        d.waiting = m_waiting;
    }
    void Publish() {
        m_shared.Update(m_index, [&](DeviceRecord& d) { Fill(d); });
    }

    Fleet::Shared& m_shared;
    size_t m_index;
    int m_position = 0;
    int m_maximum = 100;
    bool m_waiting = false;
};

// The host of the one download: the fleet's own lines, unprefixed.
class DownloadHost final : public UpdateHost {
public:
    DownloadHost(Fleet::Shared& shared) : m_shared(shared) {}

    QString error;

    QString Address() override { return {}; }
    void SetStatus(const QString& text) override { m_shared.console.Note(text); }
    void SetProgressPosition(int) override {}
    int ProgressMaximum() override { return 100; }
    void SetProgressMaximum(int) override {}
    void StepProgress() override {}
    void Pump() override {}
    void RunAside(const std::function<void()>& work) override { work(); }
    void ShowMessage(MessageKind kind, const QString& text) override {
        if (kind == MessageKind::Error)
            error = text;
    }
    void DoLog(const QString& text) override { m_shared.log.Write(QString(), text); }
    QString ReadSetting(const QString& key) override { return m_shared.settings.values.value(key); }
    void OpenUrl(const QString&) override {}
    void Sleep(int) override {}
    void SetServerTime(const QString&, const QString&) override {}
    void SetCloseCaption(const QString&) override {}
    QDateTime UtcNow() override { return m_shared.seams.utcNow(); }
    QDateTime UtcToLocal(const QDateTime& utc) override { return LocalTime::UtcToLocal(utc); }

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
}

void Fleet::RunDevice(size_t index, Shared& shared) {
    DeviceHost host(shared, index);
    const Entry entry = ReadEntry(m_devices[index].entry);
    shared.Update(index, [&](DeviceRecord& d) {
        d.started = m_seams.utcNow();
        d.stage = QStringLiteral("starting");
    });
    const auto finish = [&](DeviceResult result, const QString& error, const QString& event) {
        shared.Update(
            index,
            [&](DeviceRecord& d) {
                d.result = result;
                if (!error.isEmpty())
                    d.error = error;
                d.finished = m_seams.utcNow();
            },
            event);
    };

    if (entry.serial) {
        host.serial = entry.text;
        shared.Update(
            index, [](DeviceRecord& d) { d.stage = QStringLiteral("looking up its address"); },
            QStringLiteral("looking up the address of serial ") + entry.text);
        AddressLookup::Run(host, m_seams.lookupServiceBase, m_seams.http);
        if (!host.lookupError.isEmpty() || host.found.isEmpty()) {
            const QString error =
                host.lookupError.isEmpty() ? QStringLiteral("No IP-address found") : host.lookupError;
            finish(DeviceResult::Failed, error, QStringLiteral("failed: ") + error);
            return;
        }
        host.address = host.found;
        shared.Update(
            index, [&](DeviceRecord& d) { d.address = host.found; },
            QStringLiteral("IP-address found: ") + host.found);
        // Two runs on one device at once would interleave their lists.
        if (const std::optional<QString> other = shared.Claim(host.address, index)) {
            const QString error = SameDevice(*other);
            finish(DeviceResult::Failed, error, QStringLiteral("skipped: ") + error);
            return;
        }
    } else {
        host.address = entry.text;
    }
    if (m_interrupt.Requested()) {
        finish(DeviceResult::NotStarted, QStringLiteral("interrupted before its run"),
               QStringLiteral("not started: interrupted"));
        return;
    }

    RunPlan plan;
    plan.lines = shared.lines;
    plan.dryRun = m_options.dryRun;
    // A device waiting for its turn to transfer stops there on an interrupt, its list untouched.
    plan.mayTransfer = [this, &shared, index] {
        shared.Update(index,
                      [](DeviceRecord& d) { d.stage = QStringLiteral("waiting for its turn to transfer"); });
        return shared.gate.Enter([this] { return m_interrupt.Requested(); });
    };
    plan.transferEnded = [&shared] { shared.gate.Leave(); };
    UpdateRun run(host, m_seams.http, plan);
    bool ok = false;
    bool abandoned = false;
    QString escaped;
    try {
        ok = run.Execute();
    } catch (const WaitAbandoned&) {
        abandoned = true;
    } catch (const VeloraError& error) {
        escaped = error.Message();
    } catch (const std::exception& error) {
        escaped = QString::fromLocal8Bit(error.what());
    }
    const RunOutcome& outcome = run.Outcome();
    const QString page =
        QStringLiteral("http://") + host.address + m_settings.values.value(QStringLiteral("updateurl"));
    DeviceResult result = DeviceResult::Failed;
    QString error;
    QString event;
    if (abandoned) {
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
    } else if (ok) {
        result = m_options.dryRun ? DeviceResult::Ready : DeviceResult::Prepared;
        event = m_options.dryRun ? QStringLiteral("ready: %1 lines would be sent%2")
                                       .arg(shared.lines->Size() + 1)
                                       .arg(outcome.clock == ClockStage::Result::WouldPush
                                                ? QStringLiteral(" and the clock pushed")
                                                : QString())
                                 : QStringLiteral("prepared: ") + outcome.updatePage;
    } else {
        error = host.error.isEmpty() ? escaped : host.error;
        if (error.isEmpty())
            error = QStringLiteral("failed without a reason given");
        event = QStringLiteral("failed: ") + error;
    }
    shared.Update(
        index,
        [&](DeviceRecord& d) {
            d.firmwareRead = outcome.firmwareRead;
            d.firmware = outcome.firmware;
            d.clock = outcome.clock;
            d.transferred = outcome.transferred;
            d.listLength = outcome.listLength;
            if (!outcome.updatePage.isEmpty())
                d.updatePage = outcome.updatePage;
            d.result = result;
            d.error = error;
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

    // One download for every device, before any is contacted.
    DownloadHost download(shared);
    ++m_downloads;
    std::optional<LineList> lines = DownloadStage::FetchLines(download, m_seams.http);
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
    shared.lines = std::make_shared<const LineList>(std::move(*lines));
    m_console.Note(QStringLiteral("Update script: %1 command lines%2; %3 devices, up to %4 at once%5")
                       .arg(m_scriptLines)
                       .arg(m_settings.values.value(QStringLiteral("scriptkey")).isEmpty()
                                ? QString()
                                : QStringLiteral(", signature checked"))
                       .arg(m_devices.size())
                       .arg(m_options.jobs)
                       .arg(m_options.dryRun ? QStringLiteral(" (dry run: nothing is changed)") : QString()));

    // Addresses as given are taken in list order before any run starts, so the first of two entries
    // for one device is the one that runs; a serial's address is taken once it is looked up.
    for (size_t index = 0; index < m_devices.size(); ++index) {
        const Entry entry = ReadEntry(m_devices[index].entry);
        if (entry.serial)
            continue;
        if (const std::optional<QString> other = shared.Claim(entry.text, index)) {
            m_devices[index].result = DeviceResult::Failed;
            m_devices[index].error = SameDevice(*other);
            m_console.Event(m_devices[index], QStringLiteral("skipped: ") + m_devices[index].error);
        }
    }

    std::atomic<size_t> next{0};
    const size_t workers = std::min<size_t>(size_t(m_options.jobs), m_devices.size());
    std::vector<std::thread> threads;
    for (size_t w = 0; w < workers; ++w) {
        shared.WorkerStarted();
        threads.emplace_back([&] {
            for (size_t index = next++; index < m_devices.size(); index = next++) {
                if (shared.Finished(index))
                    continue;
                if (m_interrupt.Requested()) {
                    shared.Update(index, [&](DeviceRecord& d) {
                        d.result = DeviceResult::NotStarted;
                        d.error = QStringLiteral("interrupted before its turn");
                        d.finished = m_seams.utcNow();
                    });
                    continue;
                }
                RunDevice(index, shared);
            }
            shared.WorkerEnded();
        });
    }
    bool told = false;
    for (;;) {
        const bool done = shared.WaitForWorkers(m_seams.drawMilliseconds);
        if (m_interrupt.Requested() && !told) {
            told = true;
            m_console.Note(
                QStringLiteral("Interrupted: no further device starts, transfers under way finish, "
                               "waits are abandoned."));
        }
        m_console.Draw(shared.Snapshot());
        if (done)
            break;
    }
    for (std::thread& thread : threads)
        thread.join();

    m_console.Summary(m_devices);
    const bool reported = WriteReport(started, m_seams.utcNow(), true);
    if (m_interrupt.Requested())
        return kExitInterrupted;
    const bool allGood = std::all_of(m_devices.begin(), m_devices.end(), [this](const DeviceRecord& d) {
        return d.result == (m_options.dryRun ? DeviceResult::Ready : DeviceResult::Prepared);
    });
    return allGood && reported ? kExitPrepared : kExitFailed;
}

bool Fleet::WriteReport(const QDateTime& started, const QDateTime& finished, bool downloadOk) {
    if (m_options.reportFile.isEmpty())
        return true;
    QJsonArray devices;
    for (const DeviceRecord& d : m_devices) {
        QJsonObject o;
        o.insert(QStringLiteral("entry"), d.entry);
        o.insert(QStringLiteral("serial"), d.serial.isEmpty() ? QJsonValue() : QJsonValue(d.serial));
        o.insert(QStringLiteral("address"), d.address.isEmpty() ? QJsonValue() : QJsonValue(d.address));
        o.insert(QStringLiteral("result"), ResultName(d.result));
        o.insert(QStringLiteral("error"), d.error.isEmpty() ? QJsonValue() : QJsonValue(d.error));
        o.insert(QStringLiteral("firmware"), d.firmwareRead ? QJsonValue(d.firmware) : QJsonValue());
        o.insert(QStringLiteral("clock"), d.clock ? QJsonValue(ClockName(d.clock)) : QJsonValue());
        o.insert(QStringLiteral("clockPushed"), d.clock == ClockStage::Result::Pushed);
        o.insert(QStringLiteral("transferred"), d.transferred);
        o.insert(QStringLiteral("linesSent"), d.listLength);
        o.insert(QStringLiteral("updatePage"),
                 d.updatePage.isEmpty() ? QJsonValue() : QJsonValue(d.updatePage));
        o.insert(QStringLiteral("started"),
                 d.started.isValid() ? QJsonValue(IsoTime(d.started)) : QJsonValue());
        o.insert(QStringLiteral("finished"),
                 d.finished.isValid() ? QJsonValue(IsoTime(d.finished)) : QJsonValue());
        devices.append(o);
    }
    QJsonObject root;
    root.insert(QStringLiteral("program"), QStringLiteral("velora-fleet"));
    root.insert(QStringLiteral("version"), QStringLiteral(VELORA_VERSION));
    root.insert(QStringLiteral("started"), IsoTime(started));
    root.insert(QStringLiteral("finished"), IsoTime(finished));
    root.insert(QStringLiteral("dryRun"), m_options.dryRun);
    root.insert(QStringLiteral("interrupted"), m_interrupt.Requested());
    root.insert(QStringLiteral("cloudserver"), m_settings.values.value(QStringLiteral("cloudserver")));
    root.insert(QStringLiteral("signatureChecked"),
                !m_settings.values.value(QStringLiteral("scriptkey")).isEmpty());
    root.insert(QStringLiteral("download"), downloadOk ? QStringLiteral("ok") : QStringLiteral("failed"));
    root.insert(QStringLiteral("downloadError"),
                m_downloadError.isEmpty() ? QJsonValue() : QJsonValue(m_downloadError));
    root.insert(QStringLiteral("scriptLines"), qint64(m_scriptLines));
    root.insert(QStringLiteral("activityLog"), m_log.FileName());
    root.insert(QStringLiteral("devices"), devices);

    QSaveFile file(m_options.reportFile);
    if (!file.open(QIODevice::WriteOnly) || file.write(QJsonDocument(root).toJson()) < 0 || !file.commit()) {
        m_console.Note(QStringLiteral("velora-fleet: cannot write the report %1: %2")
                           .arg(m_options.reportFile, file.errorString()));
        return false;
    }
    m_console.Note(QStringLiteral("Report written to ") + m_options.reportFile);
    return true;
}
