// A fleet run: the script downloaded once, then every device's update run on threads of their own,
// up to `jobs` at once, each with its own host and key store client; the console, the activity log
// and the report hear of every step.
#pragma once

#include "cloud/HttpClient.h"
#include "fleet/DeviceRecord.h"
#include "fleet/FleetConsole.h"
#include "fleet/FleetLog.h"
#include "fleet/FleetOptions.h"
#include "fleet/FleetSettings.h"
#include "fleet/Interrupt.h"

#include <QDateTime>

#include <functional>
#include <vector>

// What the program takes from the system, handed in so tests can give their own.
struct FleetSeams {
    // How long a step of the wait really sleeps: the run asks for 1000 ms a step; tests shorten it
    // here, as the window's tests do through its sleeper.
    std::function<int(int milliseconds)> sleepFor = [](int milliseconds) { return milliseconds; };
    std::function<QDateTime()> utcNow = [] { return QDateTime::currentDateTimeUtc(); };
    HttpOptions http;                                // the script's download and the lookups
    QString lookupServiceBase;                       // empty: the build's cloud host
    std::function<void(const QString& url)> openUrl; // --open; empty: the desktop's browser
    // How often the live board is redrawn.
    int drawMilliseconds = 250;
    // Devices taking their command list at once (see TransferGate).
    int transfersAtOnce = 4;
};

class Fleet {
public:
    static constexpr int kExitPrepared = 0;
    static constexpr int kExitFailed = 1;
    static constexpr int kExitUsage = 2;
    static constexpr int kExitInterrupted = 130;

    Fleet(const FleetOptions& options, const FleetSettings& settings, FleetSeams seams, Interrupt& interrupt,
          FleetConsole& console, FleetLog& log);

    // The whole run, the report written; the exit status.
    int Run();

    const std::vector<DeviceRecord>& Devices() const { return m_devices; }
    int Downloads() const { return m_downloads; }

    class Shared; // what every device's host reaches: settings, log, console, interrupt

private:
    void RunDevice(size_t index, Shared& shared);
    bool WriteReport(const QDateTime& started, const QDateTime& finished, bool downloadOk);

    const FleetOptions& m_options;
    const FleetSettings& m_settings;
    FleetSeams m_seams;
    Interrupt& m_interrupt;
    FleetConsole& m_console;
    FleetLog& m_log;
    std::vector<DeviceRecord> m_devices;
    int m_downloads = 0;
    QString m_downloadError;
    qsizetype m_scriptLines = 0;
};
