// velora-bench-fleet: one velora-fleet run in-process against real redis-servers, each holding what a
// Velora holds (firmware, a clock, an old command list), and a script server of its own that counts
// the downloads. Each 1000-ms step of the wait sleeps STEP_MS, for one device as for many, so the
// run's time compares across fleet sizes; the pause before another try is shortened alike. With
// FLAKY_EVERY, every FLAKY_EVERY-th device (the first, then each FLAKY_EVERY-th after it) has nothing
// listening when the run begins: its server is started once the fleet says its first try failed, so
// its second try finds it. Prints the run's wall time, when the download and the transfers ended, the
// downloads, the body bytes served, the devices that needed another try, its own peak RSS and the CPU
// time of itself and of the servers.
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
#include <QHash>
#include <QList>
#include <QStringList>
#include <QTemporaryDir>
#include <QThread>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <deque>
#include <exception>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <utility>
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

// Starts the servers of the devices that fail their first try, on a thread that lives until the
// end: a server ends with the thread that started it, and a device's own thread ends with its run.
// The servers are made, started and stopped on that thread, where their QProcess belongs; those
// asked for meanwhile start side by side.
class LateStarter {
public:
    LateStarter() {
        m_thread.reset(QThread::create([this] { Serve(); }));
        m_thread->start();
    }

    ~LateStarter() {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            m_stopping = true;
        }
        m_changed.notify_all();
        m_thread->wait();
    }

    LateStarter(const LateStarter&) = delete;
    LateStarter& operator=(const LateStarter&) = delete;

    // Device n's server to be started and its key store prepared; returns at once.
    void Ask(const QString& address, int n) {
        {
            const std::lock_guard<std::mutex> lock(m_mutex);
            if (!m_requested.insert(n).second)
                return;
            m_pending.push_back({address, n});
        }
        m_changed.notify_all();
    }

    // Returns once device n's server answers and holds what a Velora holds, or the reason why not
    // is noted; the milliseconds that took.
    qint64 Await(int n) {
        const Clock::time_point asked = Clock::now();
        std::unique_lock<std::mutex> lock(m_mutex);
        m_changed.wait(lock, [&] { return m_done.count(n) > 0; });
        const Clock::duration waited = Clock::now() - asked;
        m_longestWait = std::max(m_longestWait, waited);
        return std::chrono::duration_cast<std::chrono::milliseconds>(waited).count();
    }

    bool Requested(int n) {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_requested.count(n) > 0;
    }

    // The longest a device's pause was held up for its server.
    double LongestWaitSeconds() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return Seconds(m_longestWait);
    }

    QStringList Errors() {
        const std::lock_guard<std::mutex> lock(m_mutex);
        return m_errors;
    }

private:
    struct Request {
        QString address;
        int n = 0;
    };

    void Serve() {
        std::vector<std::unique_ptr<RedisServerProcess>> owned;
        for (;;) {
            std::deque<Request> batch;
            {
                std::unique_lock<std::mutex> lock(m_mutex);
                m_changed.wait(lock, [this] { return m_stopping || !m_pending.empty(); });
                if (m_pending.empty())
                    break;
                batch.swap(m_pending);
            }
            QList<RedisServerProcess*> servers;
            for (const Request& request : batch) {
                owned.push_back(
                    std::make_unique<RedisServerProcess>(request.address, UpdateRun::kDevicePort));
                servers << owned.back().get();
            }
            QString batchError;
            try {
                RedisServerProcess::StartAll(servers);
            } catch (const VeloraError& failure) {
                batchError = failure.Message();
            }
            QStringList errors;
            for (const Request& request : batch) {
                QString error = batchError;
                if (error.isEmpty()) {
                    try {
                        PrepareDevice(request.address, request.n);
                    } catch (const VeloraError& failure) {
                        error = failure.Message();
                    } catch (const std::exception& failure) {
                        error = QString::fromUtf8(failure.what());
                    }
                }
                if (!error.isEmpty())
                    errors << request.address + QStringLiteral(": ") + error;
            }
            {
                const std::lock_guard<std::mutex> lock(m_mutex);
                for (const Request& request : batch)
                    m_done.insert(request.n);
                m_errors << errors;
            }
            m_changed.notify_all();
        }
        QList<RedisServerProcess*> servers;
        for (const std::unique_ptr<RedisServerProcess>& server : owned)
            servers << server.get();
        RedisServerProcess::StopAll(servers);
    }

    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::deque<Request> m_pending;
    std::set<int> m_requested, m_done;
    QStringList m_errors;
    Clock::duration m_longestWait{};
    bool m_stopping = false;
    std::unique_ptr<QThread> m_thread;
};

// The late device whose first try failed on this thread, until its pause: the console's sink, which
// sees the line, runs under the console's lock, so it only asks; the pause, which follows on the
// same thread, waits for the server.
thread_local int tLateDevice = -1;

// The device whose first try a console line says failed, from "[  0.1 s] ADDRESS: attempt 1/3
// failed: ...; again in 5 s"; -1 for any other line or a device not among those.
int FirstTryFailed(const QByteArray& line, const QHash<QString, int>& devices) {
    const qsizetype mark = line.indexOf(": attempt 1/");
    const qsizetype from = line.indexOf("] ") + 2;
    if (mark < 0 || from < 2 || from > mark || line.indexOf(" failed: ", mark) < 0)
        return -1;
    return devices.value(QString::fromUtf8(line.mid(from, mark - from)), -1);
}

// A redis-server and its pipes for each device, and the devices' connections during the run.
void RaiseDescriptorLimit() {
    rlimit limit{};
    if (getrlimit(RLIMIT_NOFILE, &limit) == 0 && limit.rlim_cur < limit.rlim_max) {
        limit.rlim_cur = limit.rlim_max;
        setrlimit(RLIMIT_NOFILE, &limit);
    }
}

bool Flaky(int n, int flakyEvery) {
    return flakyEvery > 0 && n % flakyEvery == 0;
}

int Bench(int devices, int jobs, int stepMilliseconds, const QString& bodyFile, int flakyEvery) {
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
    QHash<QString, int> flaky;
    for (int n = 0; n < devices; ++n) {
        addresses << DeviceAddress(n);
        if (Flaky(n, flakyEvery)) {
            flaky.insert(addresses.last(), n);
            continue;
        }
        owned.push_back(std::make_unique<RedisServerProcess>(addresses.last(), UpdateRun::kDevicePort));
        servers << owned.back().get();
    }
    // From this thread: a server ends with the thread that started it.
    RedisServerProcess::StartAll(servers);
    struct StopAtEnd {
        QList<RedisServerProcess*>& servers;
        ~StopAtEnd() { RedisServerProcess::StopAll(servers); }
    } stopAtEnd{servers};
    for (int n = 0; n < devices; ++n) {
        if (!Flaky(n, flakyEvery))
            PrepareDevice(addresses[n], n);
    }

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
    LateStarter late;
    // A late device's server starts within its pause, as a device that comes back would: the time
    // its start took is taken off the pause.
    seams.retryPauseMilliseconds = [stepMilliseconds, &late](int milliseconds) {
        const qint64 pause = qint64(milliseconds) * stepMilliseconds / 1000;
        const qint64 starting = tLateDevice >= 0 ? late.Await(std::exchange(tLateDevice, -1)) : 0;
        return int(std::max<qint64>(0, pause - starting));
    };
    // No serials in the list, so nothing is looked up; were one, it would stay on loopback.
    seams.lookupServiceBase =
        QStringLiteral("http://%1:9").arg(QString::fromLatin1(Loopback::BenchFleetScript));
    seams.openUrl = [](const QString&) {};
    Interrupt interrupt(false);
    Watch watch;
    // Called on the device's own thread just before its pause.
    FleetConsole console(FleetConsole::Mode::Plain, [&](const QByteArray& line) {
        watch.Seen(line);
        const int n = FirstTryFailed(line, flaky);
        if (n >= 0) {
            tLateDevice = n;
            late.Ask(addresses[n], n);
        }
    });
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
    // the whole new list in place of its old one, and have its clock pushed when it lagged. A late
    // device prepared on any but its second try, or never started, means the bench went wrong.
    int prepared = 0;
    int wrong = 0;
    int retried = 0;
    qint32 listLength = 0;
    QString failure;
    for (size_t n = 0; n < fleet.Devices().size(); ++n) {
        const DeviceRecord& d = fleet.Devices()[n];
        if (d.attempt > 1)
            ++retried;
        if (Flaky(int(n), flakyEvery) && !late.Requested(int(n))) {
            ++wrong;
            std::fprintf(
                stderr,
                "velora-bench-fleet: %s: no line told its first try failed, so its server never started\n",
                qUtf8Printable(d.address));
        } else if (Flaky(int(n), flakyEvery) && d.result == DeviceResult::Prepared && d.attempt != 2) {
            ++wrong;
            std::fprintf(stderr, "velora-bench-fleet: %s prepared on try %d, not on its second\n",
                         qUtf8Printable(d.address), d.attempt);
        }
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
    std::printf("flaky %d\nretried %d\nlate_start_seconds %.3f\n", int(flaky.size()), retried,
                late.LongestWaitSeconds());
    std::printf("rss_kib %ld\nrss_before_kib %ld\ncpu_seconds %.3f\nservers_cpu_seconds %.3f\n", rss,
                rssBefore, cpu, serversCpu);
    if (!failure.isEmpty())
        std::printf("failure %s\n", qUtf8Printable(FleetConsole::Printable(failure)));
    const QStringList lateErrors = late.Errors();
    for (const QString& error : lateErrors)
        std::fprintf(stderr, "velora-bench-fleet: a late server: %s\n", qUtf8Printable(error));
    if (!lateErrors.isEmpty())
        return 1;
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
    const bool counted = argc == 5 || argc == 6;
    const int devices = counted ? Number(argv[1], 1, Loopback::BenchFleetDevices) : -1;
    const int jobs = counted ? Number(argv[2], 1, FleetOptions::kMaxJobs) : -1;
    const int step = counted ? Number(argv[3], 1, 1000) : -1;
    const int flakyEvery = argc == 6 ? Number(argv[5], 0, Loopback::BenchFleetDevices) : 0;
    if (devices < 0 || jobs < 0 || step < 0 || flakyEvery < 0) {
        std::fprintf(stderr,
                     "usage: velora-bench-fleet DEVICES JOBS STEP_MS BODY_FILE [FLAKY_EVERY]\n"
                     "  DEVICES 1..%d redis-servers from %s up, the fleet run with --jobs JOBS, each\n"
                     "  1000-ms step of the wait and the pause before another try sleeping STEP_MS per\n"
                     "  1000 ms (1..1000), BODY_FILE the script's body; FLAKY_EVERY (0..%d, 0: none):\n"
                     "  device 1 and every FLAKY_EVERY-th after it fail their first try, their servers\n"
                     "  started once the fleet says so\n",
                     Loopback::BenchFleetDevices, Loopback::BenchFleetFirst, Loopback::BenchFleetDevices);
        return 2;
    }
    RaiseDescriptorLimit();
    try {
        return Bench(devices, jobs, step, QString::fromLocal8Bit(argv[4]), flakyEvery);
    } catch (const VeloraError& failure) {
        std::fprintf(stderr, "velora-bench-fleet: %s\n", failure.what());
        return 1;
    }
}
