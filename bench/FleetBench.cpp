// velora-bench-fleet: one velora-fleet run in-process against real redis-servers, each holding what a
// Velora holds (firmware, a clock, an old command list), and a script server of its own that counts
// the downloads. Each 1000-ms step of the wait sleeps STEP_MS, for one device as for many, so the
// run's time compares across fleet sizes. Prints the run's wall time, when the download and the
// transfers ended, the downloads, the body bytes served, its own peak RSS and the CPU time of itself
// and of the servers.
#include "ScriptServer.h"

#include "device/RedisClient.h"
#include "fleet/Fleet.h"
#include "loopback/Addresses.h"
#include "loopback/RedisServerProcess.h"
#include "run/UpdateRun.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>

#include <chrono>
#include <cstdio>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include <sys/resource.h>
#include <unistd.h>

namespace {

using Clock = std::chrono::steady_clock;

const QByteArray kScriptPath = "/fleet-script.b64";
const QString kUpdateUrl = QStringLiteral(":8080/update");

double Seconds(Clock::duration d) {
    return std::chrono::duration<double>(d).count();
}

double CpuSeconds(int who) {
    rusage usage{};
    getrusage(who, &usage);
    return double(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           double(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

long PeakRssKib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss; // KiB on Linux; this process alone, never the servers it started
}

// The CPU time the children of this process (the redis-servers) have taken so far, from /proc:
// RUSAGE_CHILDREN counts a child only once it has ended, its start and shutdown included.
double ChildrenCpuSeconds() {
    const QByteArray self = QByteArray::number(qint64(getpid()));
    qint64 ticks = 0;
    const QStringList entries = QDir(QStringLiteral("/proc")).entryList(QDir::Dirs | QDir::NoDotAndDotDot);
    for (const QString& entry : entries) {
        if (!entry.front().isDigit())
            continue;
        QFile file(QStringLiteral("/proc/%1/stat").arg(entry));
        if (!file.open(QIODevice::ReadOnly))
            continue; // ended meanwhile
        const QByteArray stat = file.readAll();
        // "pid (name) state ppid ... utime stime ...": the name may hold anything but the last ")".
        const QList<QByteArray> fields = stat.mid(stat.lastIndexOf(')') + 2).split(' ');
        if (fields.size() > 12 && fields[1] == self)
            ticks += fields[11].toLongLong() + fields[12].toLongLong();
    }
    return double(ticks) / double(sysconf(_SC_CLK_TCK));
}

// Device n (0-based) of the benchmarks' fleet block.
QString DeviceAddress(int n) {
    const QString first = QString::fromLatin1(Loopback::BenchFleetFirst);
    const qsizetype dot = first.lastIndexOf(u'.');
    return first.left(dot + 1) + QString::number(first.mid(dot + 1).toInt() + n);
}

// Every other device lags by three hours, so the run pushes its clock; the rest are in time.
bool Lags(int n) {
    return n % 2 == 0;
}

// What a Velora holds before its update: firmware, its clock and the list of its last update.
void PrepareDevice(const QString& address, int n) {
    TRedisClient client(address, UpdateRun::kDevicePort);
    client.Connect();
    client.SET(QStringLiteral("firmware"), n % 3 == 0 ? QStringLiteral("2.3.0") : QStringLiteral("2.4.0"));
    const qint64 lag = Lags(n) ? 3 * 3600 : 60;
    client.SET(QStringLiteral("rpi-timestamp"), QString::number(QDateTime::currentSecsSinceEpoch() - lag));
    client.DEL({QStringLiteral("dcmds"), QStringLiteral("rpi-timestamp-set")});
    client.RPUSH(QStringLiteral("dcmds"), QStringList{QStringLiteral("#1"), QStringLiteral("echo old step 1"),
                                                      QStringLiteral("echo old step 2")});
    client.Disconnect();
}

// Notes from the console's plain lines when the download and the transfers ended.
class Watch {
public:
    void Start(Clock::time_point start) { m_start = start; }

    void Seen(const QByteArray& line) {
        const Clock::time_point now = Clock::now();
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (line.contains("] Update script: "))
            m_downloaded = now;
        if (line.contains(": Update transfered.")) {
            if (!m_firstTransfer)
                m_firstTransfer = now;
            m_lastTransfer = now;
        }
    }

    double Downloaded() const { return At(m_downloaded); }
    double FirstTransfer() const { return At(m_firstTransfer); }
    double LastTransfer() const { return At(m_lastTransfer); }

private:
    double At(const std::optional<Clock::time_point>& t) const { return t ? Seconds(*t - m_start) : -1; }

    std::mutex m_mutex;
    Clock::time_point m_start;
    std::optional<Clock::time_point> m_downloaded, m_firstTransfer, m_lastTransfer;
};

// A redis-server and its pipes for each device, and the devices' connections during the run.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

int Bench(int devices, int jobs, int stepMilliseconds, const QString& bodyFile) {
    QTemporaryDir folder;
    if (!folder.isValid()) {
        std::fprintf(stderr, "velora-bench-fleet: no temporary folder\n");
        return 1;
    }
    ScriptServer script(QString::fromLatin1(Loopback::BenchFleetScript), Loopback::BenchScriptPort,
                        kScriptPath, bodyFile);

    std::vector<std::unique_ptr<RedisServerProcess>> owned;
    QList<RedisServerProcess*> servers;
    QStringList addresses;
    for (int n = 0; n < devices; ++n) {
        addresses << DeviceAddress(n);
        owned.push_back(std::make_unique<RedisServerProcess>(addresses.last(), UpdateRun::kDevicePort));
        servers << owned.back().get();
    }
    // From this thread: a server ends with the thread that started it.
    RedisServerProcess::StartAll(servers);
    struct StopAtEnd {
        QList<RedisServerProcess*>& servers;
        ~StopAtEnd() { RedisServerProcess::StopAll(servers); }
    } stopAtEnd{servers};
    for (int n = 0; n < devices; ++n)
        PrepareDevice(addresses[n], n);

    FleetOptions options;
    options.entries = addresses;
    options.jobs = jobs;
    FleetSettings settings;
    settings.values = {{QStringLiteral("firmwares"), QStringLiteral("2.3.0;2.4.0")},
                       {QStringLiteral("cloudserver"), script.Url()},
                       {QStringLiteral("updateurl"), kUpdateUrl},
                       {QStringLiteral("scriptkey"), QString()}};
    settings.source = QStringLiteral("velora-bench-fleet");
    settings.logFile = folder.filePath(QStringLiteral("VeloraUpdater.log"));
    FleetSeams seams;
    seams.waitStepMilliseconds = [stepMilliseconds](int milliseconds) {
        return int(qint64(milliseconds) * stepMilliseconds / 1000);
    };
    // No serials in the list, so nothing is looked up; were one, it would stay on loopback.
    seams.lookupServiceBase =
        QStringLiteral("http://%1:9").arg(QString::fromLatin1(Loopback::BenchFleetScript));
    seams.openUrl = [](const QString&) {};
    Interrupt interrupt(false);
    Watch watch;
    FleetConsole console(FleetConsole::Mode::Plain, [&watch](const QByteArray& line) { watch.Seen(line); });
    FleetLog log(settings.logFile, false);
    Fleet fleet(options, settings, seams, interrupt, console, log);

    const long rssBefore = PeakRssKib();
    const double cpuBefore = CpuSeconds(RUSAGE_SELF);
    const double serversBefore = ChildrenCpuSeconds();
    const Clock::time_point start = Clock::now();
    watch.Start(start);
    const int status = fleet.Run();
    const Clock::time_point end = Clock::now();
    const double cpu = CpuSeconds(RUSAGE_SELF) - cpuBefore;
    const double serversCpu = ChildrenCpuSeconds() - serversBefore;
    const long rss = PeakRssKib();

    // A device that failed is a finding (bench/run judges it); one that says it prepared must hold
    // the whole new list in place of its old one, and have its clock pushed when it lagged.
    int prepared = 0;
    int wrong = 0;
    qint32 listLength = 0;
    QString failure;
    for (size_t n = 0; n < fleet.Devices().size(); ++n) {
        const DeviceRecord& d = fleet.Devices()[n];
        if (d.result != DeviceResult::Prepared) {
            if (failure.isEmpty())
                failure =
                    d.address + QStringLiteral(": ") + ResultName(d.result) + QStringLiteral(": ") + d.error;
            continue;
        }
        ++prepared;
        if (listLength == 0)
            listLength = d.linesSent;
        const ClockStage::Result due = Lags(int(n)) ? ClockStage::Result::Pushed : ClockStage::Result::InTime;
        if (!d.transferred || d.linesSent != listLength || d.clock != due) {
            if (++wrong <= 5) // the first few tell what went wrong; the rest would bury them
                std::fprintf(stderr, "velora-bench-fleet: %s prepared with %d entries, clock %s\n",
                             qUtf8Printable(d.address), d.linesSent, qUtf8Printable(ClockName(d.clock)));
        }
    }
    std::printf("seconds %.3f\ndownloaded_seconds %.3f\nfirst_transfer_seconds %.3f\n"
                "last_transfer_seconds %.3f\n",
                Seconds(end - start), watch.Downloaded(), watch.FirstTransfer(), watch.LastTransfer());
    std::printf("devices %d\nprepared %d\nlist_length %d\ndownloads %d\nrequests %d\nbody_bytes %lld\n",
                devices, prepared, listLength, script.Downloads(), script.Requests(), script.BodyBytes());
    std::printf("rss_kib %ld\nrss_before_kib %ld\ncpu_seconds %.3f\nservers_cpu_seconds %.3f\n", rss,
                rssBefore, cpu, serversCpu);
    if (!failure.isEmpty())
        std::printf("failure %s\n", qUtf8Printable(FleetConsole::Printable(failure)));
    if (wrong > 0 || (status != Fleet::kExitPrepared && status != Fleet::kExitFailed)) {
        std::fprintf(stderr,
                     "velora-bench-fleet: the fleet's records do not hold what the devices hold (exit %d)\n",
                     status);
        return 1;
    }
    return 0;
}

int Number(const char* text, int low, int high) {
    bool ok = false;
    const int value = QByteArray(text).toInt(&ok);
    return ok && value >= low && value <= high ? value : -1;
}

} // namespace

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const int devices = argc == 5 ? Number(argv[1], 1, Loopback::BenchFleetDevices) : -1;
    const int jobs = argc == 5 ? Number(argv[2], 1, FleetOptions::kMaxJobs) : -1;
    const int step = argc == 5 ? Number(argv[3], 1, 1000) : -1;
    if (devices < 0 || jobs < 0 || step < 0) {
        std::fprintf(stderr,
                     "usage: velora-bench-fleet DEVICES JOBS STEP_MS BODY_FILE\n"
                     "  DEVICES 1..%d redis-servers from %s up, the fleet run with --jobs JOBS, each\n"
                     "  1000-ms step of the wait sleeping STEP_MS (1..1000), BODY_FILE the script's body\n",
                     Loopback::BenchFleetDevices, Loopback::BenchFleetFirst);
        return 2;
    }
    RaiseDescriptorLimit();
    try {
        return Bench(devices, jobs, step, QString::fromLocal8Bit(argv[4]));
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-fleet: %s\n", failure.what());
        return 1;
    }
}
