#include "run/UpdateRun.h"

#include "cloud/UpdateScript.h"
#include "device/RedisClient.h"
#include "device/RedisConnectionError.h"
#include "run/DownloadStage.h"
#include "settings/SettingsKeys.h"

#include <algorithm>
#include <memory>

namespace {

const QString kCommandList = QStringLiteral("dcmds");

} // namespace

QString UpdateRun::UpdatePage(const QString& address, const QString& updateUrl) {
    return QStringLiteral("http://") + address + updateUrl;
}

bool UpdateRun::UpdateUrlStaysOnDevice(const QString& updateUrl) {
    // The setting is appended to the address, so whatever it holds before the path begins is part
    // of the URL's authority. Browsers end the authority at "\" too, as at "/".
    qsizetype end = 0;
    while (end < updateUrl.size() && !QStringView(u"/?#\\").contains(updateUrl[end]))
        ++end;
    const QStringView authority = QStringView(updateUrl).left(end);
    if (authority.isEmpty())
        return true;
    // A port, nothing else: "@" would make the address a user name, any other text a longer host.
    return authority.front() == u':' && std::all_of(authority.begin() + 1, authority.end(),
                                                    [](QChar c) { return c >= u'0' && c <= u'9'; });
}

bool UpdateRun::Execute() {
    UpdateHost& h = m_host;
    m_outcome = {};
    // A stage's usual way out: its box first, then its log line.
    const auto fail = [&h](const QString& box, const QString& logText) {
        h.ShowMessage(MessageKind::Error, box);
        h.DoLog(logText);
        return false;
    };
    const auto pageElsewhere = [&fail] {
        return fail(QStringLiteral("Error: The update page (updateurl) does not lie on your Velora!"),
                    QStringLiteral("Fehler: Die Update-Seite (updateurl) liegt nicht auf dem Velora!"));
    };

    // Address.
    if (h.Address().isEmpty()) {
        m_outcome.failure = RunFailure::Refusal;
        h.ShowMessage(MessageKind::Error, QStringLiteral("Please enter IP-address of your Velora"));
        return false;
    }
    // The page opened at the end must be the device's: a setting that would send the browser
    // elsewhere is refused before the device is touched.
    if (!UpdateUrlStaysOnDevice(h.ReadSetting(SettingsKeys::UpdateUrl.name))) {
        m_outcome.failure = RunFailure::Refusal;
        return pageElsewhere();
    }

    // Connection. The client lives until the run returns; releasing it closes an open connection.
    // Each stage's scope answers a failure of any kind with its one box and log line.
    h.SetProgressPosition(0);
    h.SetStatus(QStringLiteral("Connecting to Velora..."));
    h.Pump();
    h.DoLog(QStringLiteral("Verbinde zum Velora ") + h.Address());
    std::unique_ptr<IRedisClient> client;
    TRedisClient* redis = nullptr;
    try {
        client = std::make_unique<TRedisClient>(h.Address(), kDevicePort);
        redis = static_cast<TRedisClient*>(client.get());
        h.RunAside([&] { client->Connect(); });
        m_outcome.connected = true;
    } catch (const RedisAddressRefused&) {
        m_outcome.failure = RunFailure::Refusal;
        return fail(QStringLiteral("No connection to Velora!"),
                    QStringLiteral("Keine Verbindung zum Velora!"));
    } catch (...) {
        m_outcome.failure = RunFailure::Network;
        return fail(QStringLiteral("No connection to Velora!"),
                    QStringLiteral("Keine Verbindung zum Velora!"));
    }

    // Firmware. A device that cannot tell its firmware is taken as one with an empty firmware text.
    h.DoLog(QStringLiteral("Lese velora Firmware"));
    QString firmware;
    try {
        firmware = client->GET(QStringLiteral("firmware")).Value();
        m_outcome.firmwareRead = true;
    } catch (...) {
        firmware.clear();
    }
    m_outcome.firmware = firmware;
    h.DoLog(QStringLiteral("Aktuelle velora Firmware: ") + firmware);
    const QString supported = h.ReadSetting(SettingsKeys::Firmwares.name);
    if (!firmware.isEmpty() && !supported.contains(firmware, Qt::CaseSensitive)) {
        m_outcome.failure = RunFailure::Refusal;
        h.ShowMessage(MessageKind::Error,
                      QStringLiteral("Firmware of your Velora is not supported for this update!"));
        h.DoLog(QStringLiteral("Die Firmware des Velora kann mit diesem Update nicht aktualisiert werden!"));
        client->Disconnect();
        return false;
    }

    // Clock. The same box whatever went wrong; the cause tells a closed or silent connection (the
    // firmware read may have met it first) from a key store that answered without a clock.
    bool clockWritten = false;
    try {
        h.DoLog(QStringLiteral("Lese velora Timestamp"));
        m_outcome.clock = ClockStage::Run(*client, h, !m_plan.dryRun, &clockWritten);
        m_outcome.clockPushSent = clockWritten;
    } catch (const RedisConnectionError&) {
        m_outcome.clockPushSent = clockWritten;
        m_outcome.failure = clockWritten ? RunFailure::AfterWrite : RunFailure::Network;
        return fail(QStringLiteral("Error: IP-address is no Velora!"),
                    QStringLiteral("Fehler beim Timestamp-Aktualisieren"));
    } catch (...) {
        m_outcome.clockPushSent = clockWritten;
        m_outcome.failure = clockWritten ? RunFailure::AfterWrite : RunFailure::Refusal;
        return fail(QStringLiteral("Error: IP-address is no Velora!"),
                    QStringLiteral("Fehler beim Timestamp-Aktualisieren"));
    }
    h.StepProgress();

    // Download, unless the lines came with the plan.
    Utf8Lines ownLines;
    if (!m_plan.lines) {
        try {
            if (!DownloadStage::Fetch(h, m_http, ownLines)) {
                m_outcome.failure = RunFailure::Refusal;
                DownloadStage::ReportEmpty(h, [&] { client->Disconnect(); });
                return false;
            }
            h.StepProgress();
        } catch (...) {
            m_outcome.failure = RunFailure::Refusal;
            DownloadStage::ReportFailure(h);
            return false;
        }
    } else {
        h.StepProgress();
    }

    if (m_plan.dryRun) {
        client->Disconnect();
        return true;
    }
    if (m_plan.mayTransfer && !m_plan.mayTransfer()) {
        m_outcome.stoppedBeforeTransfer = true;
        client->Disconnect();
        return false;
    }

    // Transfer: the device takes the list once "#1" heads it, so the head goes last.
    struct TransferEnd {
        const std::function<void()>& ended;
        ~TransferEnd() {
            if (ended)
                ended();
        }
    };
    try {
        const TransferEnd transferEnd{m_plan.transferEnded};
        if (m_plan.transferStalled)
            redis->SetStallWatch(m_plan.transferStallAfter, m_plan.transferStalled);
        // The lines are read from the script's text as they are sent: a script of one-character
        // lines costs no string, nor even an entry of a list, per line.
        const Utf8Lines& lines = m_plan.lines ? *m_plan.lines : ownLines;
        h.DoLog(QStringLiteral("Sende Update-Befehle an den velora"));
        // What the list holds if a command fails: an error reply means the device did not run it; a
        // broken connection leaves it open whether the device ran it, so the worse is told.
        const auto send = [&](CommandList ran, const std::function<void()>& command) {
            const CommandList before = m_outcome.list;
            try {
                command();
                m_outcome.list = ran;
            } catch (const RedisConnectionError&) {
                m_outcome.list = ran;
                throw;
            } catch (...) {
                m_outcome.list = before;
                throw;
            }
        };
        h.RunAside([&] {
            send(CommandList::Deleted, [&] { client->DEL({kCommandList}); });
            send(CommandList::Partial, [&] { client->RPUSHLines(kCommandList, lines); });
            send(CommandList::Whole,
                 [&] { m_outcome.linesSent = client->LPUSH(kCommandList, {QStringLiteral("#1")}); });
            // Sent: the script's text goes now, not after the minutes of the wait.
            ownLines = Utf8Lines();
        });
        m_outcome.transferred = true;
        h.SetProgressPosition(h.ProgressMaximum());
        h.Pump();
        h.SetStatus(QStringLiteral("Update transfered. Preparing update, please wait..."));
        client->Disconnect();
    } catch (...) {
        // A DEL the device answered with an error changed nothing of it.
        m_outcome.failure = m_outcome.list == CommandList::Untouched && !m_outcome.clockPushSent
                                ? RunFailure::Refusal
                                : RunFailure::AfterWrite;
        return fail(QStringLiteral("Error: Cannot transfer update to your Velora!"),
                    QStringLiteral("Fehler beim Senden an den velora"));
    }

    // Wait: a fixed time for the device to prepare, whatever it does meanwhile.
    h.DoLog(QStringLiteral("Update erfolgreich. Warte bis installiert"));
    h.SetProgressPosition(0);
    h.SetProgressMaximum(kWaitMaximum);
    for (int i = 0; i < kWaitSteps; ++i) {
        h.Sleep(1000);
        h.StepProgress();
    }

    // Update page. The settings are read anew, so the page is checked again as it is built.
    h.DoLog(QStringLiteral("Öffne ") + h.Address() + h.ReadSetting(SettingsKeys::UpdateUrl.name));
    const QString updateUrl = h.ReadSetting(SettingsKeys::UpdateUrl.name);
    if (!UpdateUrlStaysOnDevice(updateUrl)) {
        m_outcome.failure = RunFailure::Refusal;
        return pageElsewhere();
    }
    h.ShowMessage(
        MessageKind::Information,
        QStringLiteral("Your internet-browser will be opened now and displays the Velora-update-page. "
                       "Please follow the instructions on this page to continue the update."));
    m_outcome.updatePage = UpdatePage(h.Address(), updateUrl);
    h.OpenUrl(m_outcome.updatePage);
    h.SetCloseCaption(QStringLiteral("Close"));
    return true;
}
