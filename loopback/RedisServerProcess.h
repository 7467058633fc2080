// RedisServerProcess: a redis-server child on one loopback address and port, for velora-sim's
// device and the tests' key stores. It saves nothing, runs in the temporary folder and never
// outlives the process that started it.
//
// On Windows the server is started detached and ended by its own SHUTDOWN command: the Windows
// tests run under Wine, where redis-server is a Linux program that Windows can neither wait for
// nor end (scripts/wine-run ends what is left of it with the run).
#pragma once

#include "platform/VeloraError.h"

#include <QByteArray>
#include <QList>
#include <QProcess>
#include <QString>
#include <QStringList>

class RedisServerError : public VeloraError {
public:
    using VeloraError::VeloraError;
};

class RedisServerProcess {
public:
    // How long a server may take to end on SIGTERM before it is killed.
    static constexpr int StopMilliseconds = 10000;

    RedisServerProcess(const QString& address, quint16 port);
    ~RedisServerProcess();
    RedisServerProcess(const RedisServerProcess&) = delete;
    RedisServerProcess& operator=(const RedisServerProcess&) = delete;

    // Starts the server and returns once it answers on address:port as this very process; raises
    // RedisServerError otherwise, with nothing of it left running.
    void Start();
    // Asks the server to end, and kills it when it has not within StopMilliseconds. Safe to call
    // when it is not running, and more than once.
    void Stop();
    // Start and Stop for many servers side by side (a simulated fleet), so that their start-up and
    // shutdown times overlap instead of adding up. StartAll raises as Start does, having stopped
    // every one of them.
    static void StartAll(const QList<RedisServerProcess*>& servers);
    static void StopAll(const QList<RedisServerProcess*>& servers);
    bool IsRunning() const;

    QString Address() const { return m_address; }
    quint16 Port() const { return m_port; }
    // Its last output (up to 4 KiB): it tells why the server ended, should it end.
    QString Output();

private:
    // Start in two halves: Launch starts the process; Serving tells whether it answers yet as this
    // very process, and raises when it ended or another server answers there.
    void Launch();
    bool Serving();
    // Waits for an asked server to end, and kills it when it has not within StopMilliseconds.
    void AwaitEnd();
    [[noreturn]] void Fail(const QString& reason);
    void StartDetached(const QString& program, const QStringList& arguments);
    void StopDetached();

    bool m_detached = false; // a detached server started by Start and not yet stopped
    QString m_outputFile;    // where a detached server writes its output

    QString m_address;
    quint16 m_port;
    QProcess m_process;
    QByteArray m_output;
};
