// A fleet run: the script downloaded once, then every device's update run on threads of their own,
// up to `jobs` at once, each with its own host and key store client; the console, the activity log
// and the report hear of every step.
#pragma once

#include "cloud/HttpClient.h"
#include "cloud/PageCheck.h"
#include "fleet/DeviceRecord.h"
#include "fleet/FleetConsole.h"
#include "fleet/FleetLog.h"
#include "fleet/FleetOptions.h"
#include "fleet/FleetSettings.h"
#include "fleet/Interrupt.h"
#include "platform/Ipv4.h"

#include <QDateTime>

#include <functional>
#include <optional>
#include <vector>

// What the program takes from the system, handed in so tests can give their own.
struct FleetSeams {
    // How long a step of the wait really sleeps: the run asks for 1000 ms a step; tests shorten it
    // here, as the window's tests do through its sleeper.
    std::function<int(int milliseconds)> waitStepMilliseconds = [](int milliseconds) { return milliseconds; };
    // How long the pause before another try really sleeps (--retry-pause asks for the milliseconds).
    std::function<int(int milliseconds)> retryPauseMilliseconds = [](int milliseconds) {
        return milliseconds;
    };
    // The update page asked after a device's wait; empty: PageCheck::Run with its own limits.
    std::function<PageCheckResult(const QString& url)> checkPage;
    std::function<QDateTime()> utcNow = [] { return QDateTime::currentDateTimeUtc(); };
    HttpOptions http;                                // the script's download and the lookups
    QString lookupServiceBase;                       // empty: the build's cloud host
    std::function<void(const QString& url)> openUrl; // --open; empty: the desktop's browser
    // How often the live board is redrawn.
    int drawMilliseconds = 250;
    // Devices taking their command list at once (see TransferGate).
    int transfersAtOnce = 4;
    // A transfer that makes no progress this long gives its turn to the next device and goes on
    // within its own limits: a device that stops reading holds up no other.
    int transferStallMilliseconds = 1000;
    // A host name's IPv4 address, none when it has none: what a device named so is, before any
    // device is contacted.
    std::function<std::optional<QString>(const QString& host)> resolve = [](const QString& host) {
        return Ipv4::Lookup(host);
    };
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

    // Where a report named so goes: 1 or 2 for standard output or error ("-", /dev/stdout, the file
    // standard output was redirected to), 0 for a file of its own.
    static int ReportStream(const QString& reportFile);

    const std::vector<DeviceRecord>& Devices() const { return m_devices; }
    int Downloads() const { return m_downloads; }

    class Shared; // what every device's host reaches: settings, log, console, interrupt

private:
    // What an entry names: the address connected to, and what tells two entries for one device
    // apart (the address, or for a text that resolves to none, the text itself).
    struct Target {
        QString connect;
        QString identity;
        bool lookedUp = false; // its lookup answered: the run goes on with that try
    };

    // Runs work(index) for every device on up to `jobs` threads, drawing the board meanwhile;
    // interruptNote is said once when Ctrl+C comes during it.
    void RunAll(Shared& shared, const std::function<void(size_t)>& work, const QString& interruptNote);
    // A serial looked up, a host name resolved: what the device is, before any device is contacted.
    void Resolve(size_t index, Shared& shared);
    struct Attempt;
    // The try's number, counted in the record (sameTry: the run going on with its lookup's try).
    int StartAttempt(size_t index, Shared& shared, bool sameTry);
    Attempt TryDevice(size_t index, Shared& shared);
    // The pause before try `next`, said on the board and in the lines; false when Ctrl+C ended it.
    bool PauseBeforeRetry(size_t index, Shared& shared, int next, const QString& error);
    void RunDevice(size_t index, Shared& shared);
    // Ctrl+C before any device was contacted: every device not finished yet is reported so, and the
    // run ends with the report.
    int EndBeforeContact(const QDateTime& started, bool downloadOk);
    // The report and the JUnit file, where asked for; false when one could not be written.
    bool WriteReport(const QDateTime& started, const QDateTime& finished, bool downloadOk);
    bool WriteOutput(const QString& what, const QString& file, const QByteArray& bytes, const QString& told);

    const FleetOptions& m_options;
    const FleetSettings& m_settings;
    FleetSeams m_seams;
    Interrupt& m_interrupt;
    FleetConsole& m_console;
    FleetLog& m_log;
    std::vector<DeviceRecord> m_devices;
    std::vector<Target> m_targets; // each written by its device's thread, read after they ended
    HttpOptions m_http;            // the seams' options, called off by Ctrl+C
    int m_downloads = 0;
    QString m_downloadError;
    qsizetype m_scriptLines = 0;
};
