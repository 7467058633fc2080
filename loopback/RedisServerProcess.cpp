#include "loopback/RedisServerProcess.h"

#include "device/RedisContext.h"

#include <hiredis/hiredis.h>

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStandardPaths>
#include <QThread>

#ifdef Q_OS_LINUX
#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>
#endif

namespace {

constexpr qsizetype OutputKept = 4096;
// How long a server may take to answer after its start.
constexpr int StartMilliseconds = 15000;

// The process id of the server that answers on address:port, 0 when none answers. A server of
// someone else's may hold the port while ours is still failing to bind it: only our own counts.
qint64 AnsweringServer(const QString& address, quint16 port) {
    const timeval limit{1, 0};
    const Redis::ContextPtr context(redisConnectWithTimeout(address.toLatin1().constData(), port, limit));
    if (!context || context->err || redisSetTimeout(context.get(), limit) != REDIS_OK)
        return 0;
    const Redis::ReplyPtr reply(redisCommand(context.get(), "INFO server"));
    const auto* r = static_cast<const redisReply*>(reply.get());
    if (!r || r->type != REDIS_REPLY_STRING)
        return 0;
    const QByteArray info(r->str, static_cast<qsizetype>(r->len));
    const QByteArray field = QByteArrayLiteral("process_id:");
    const qsizetype at = info.indexOf(field);
    if (at < 0)
        return 0;
    const qsizetype from = at + field.size();
    return info.mid(from, info.indexOf('\r', from) - from).toLongLong();
}

// Where redis-server is: on the PATH, or, for the Windows build under Wine, the Linux host's.
QString FindServer() {
    QString program = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
#ifdef _WIN32
    if (program.isEmpty() && QFileInfo::exists(QStringLiteral("Z:/usr/bin/redis-server")))
        program = QStringLiteral("Z:/usr/bin/redis-server");
#endif
    return program;
}

// Sends SHUTDOWN NOSAVE; the server closes the connection without a reply when it ends.
void AskToShutDown(const QString& address, quint16 port) {
    const timeval limit{1, 0};
    const Redis::ContextPtr context(redisConnectWithTimeout(address.toLatin1().constData(), port, limit));
    if (!context || context->err || redisSetTimeout(context.get(), limit) != REDIS_OK)
        return;
    const Redis::ReplyPtr reply(redisCommand(context.get(), "SHUTDOWN NOSAVE"));
}

} // namespace

RedisServerProcess::RedisServerProcess(const QString& address, quint16 port)
    : m_address(address), m_port(port) {
    // Its start-up banner is noise; the last lines are kept to say why it ended, should it end.
    m_process.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&m_process, &QProcess::readyReadStandardOutput, &m_process,
                     [this] { m_output = (m_output + m_process.readAllStandardOutput()).right(OutputKept); });
#ifdef Q_OS_LINUX
    m_process.setChildProcessModifier([] {
        // Dies with its parent even when that is killed outright (a crashed or timed-out test, a
        // killed simulator); its own process group keeps a terminal's Ctrl+C from reaching it before
        // the parent has stopped in order.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
    });
#endif
    m_process.setWorkingDirectory(QDir::tempPath()); // it saves nothing, but keeps no file in ours
}

RedisServerProcess::~RedisServerProcess() {
    Stop();
}

void RedisServerProcess::Start() {
    Launch();
    const QDeadlineTimer deadline(StartMilliseconds);
    while (!Serving()) {
        if (deadline.hasExpired())
            Fail(QStringLiteral("redis-server on %1:%2 does not answer").arg(m_address).arg(m_port));
        // A short wait that also notices the server ending, which a plain sleep would not.
        m_process.waitForFinished(20);
    }
}

void RedisServerProcess::Launch() {
    if (IsRunning())
        throw RedisServerError(
            QStringLiteral("redis-server on %1:%2 is running already").arg(m_address).arg(m_port));
    const QString program = FindServer();
    if (program.isEmpty())
        throw RedisServerError(QStringLiteral("redis-server is not installed (Debian package redis-server)"));
    m_output.clear();
    const QStringList arguments = {QStringLiteral("--bind"),       m_address,
                                   QStringLiteral("--port"),       QString::number(m_port),
                                   QStringLiteral("--save"),       QString(),
                                   QStringLiteral("--appendonly"), QStringLiteral("no"),
                                   QStringLiteral("--loglevel"),   QStringLiteral("warning")};
#ifdef _WIN32
    StartDetached(program, arguments);
    return;
#endif
    // Not waited for here, so that many servers get through their exec side by side.
    m_process.start(program, arguments);
}

bool RedisServerProcess::Serving() {
    if (m_detached)
        return true; // StartDetached returns only once the server answers
    if (m_process.state() == QProcess::Starting && !m_process.waitForStarted(0)) {
        if (m_process.state() == QProcess::Starting)
            return false;
        Fail(QStringLiteral("redis-server did not start: %1").arg(m_process.errorString()));
    }
    // Takes in an ended server (and its last output) without waiting.
    m_process.waitForFinished(0);
    if (m_process.state() != QProcess::Running)
        Fail(QStringLiteral("redis-server on %1:%2 ended at once: %3")
                 .arg(m_address)
                 .arg(m_port)
                 .arg(Output()));
    const qint64 answering = AnsweringServer(m_address, m_port);
    if (answering != 0 && answering != m_process.processId())
        Fail(QStringLiteral("another redis-server already serves %1:%2").arg(m_address).arg(m_port));
    return answering != 0;
}

void RedisServerProcess::StartAll(const QList<RedisServerProcess*>& servers) {
    try {
        for (RedisServerProcess* server : servers)
            server->Launch();
        QList<RedisServerProcess*> waiting = servers;
        // Each server may take StartMilliseconds from the last one's answer: on a busy machine a
        // hundred starting at once share the processors, and only a wait without progress fails.
        QDeadlineTimer deadline(StartMilliseconds);
        while (true) {
            const qsizetype before = waiting.size();
            waiting.removeIf([](RedisServerProcess* server) { return server->Serving(); });
            if (waiting.isEmpty())
                return;
            if (waiting.size() < before)
                deadline.setRemainingTime(StartMilliseconds);
            if (deadline.hasExpired())
                waiting.first()->Fail(QStringLiteral("redis-server on %1:%2 does not answer")
                                          .arg(waiting.first()->m_address)
                                          .arg(waiting.first()->m_port));
            QThread::msleep(10);
        }
    } catch (...) {
        StopAll(servers);
        throw;
    }
}

void RedisServerProcess::StartDetached(const QString& program, const QStringList& arguments) {
    // Without a process to ask, a server already answering there would pass for ours.
    if (AnsweringServer(m_address, m_port) != 0)
        throw RedisServerError(
            QStringLiteral("another redis-server already serves %1:%2").arg(m_address).arg(m_port));
    m_outputFile = QDir::temp().filePath(QStringLiteral("velora-redis-%1-%2-%3.log")
                                             .arg(QCoreApplication::applicationPid())
                                             .arg(m_address)
                                             .arg(m_port));
    QFile::remove(m_outputFile);
    QProcess process;
    process.setProgram(program);
    process.setArguments(arguments);
    process.setWorkingDirectory(QDir::tempPath());
    process.setStandardOutputFile(m_outputFile);
    process.setStandardErrorFile(m_outputFile, QIODevice::Append);
    if (!process.startDetached())
        throw RedisServerError(QStringLiteral("redis-server did not start: %1").arg(process.errorString()));
    m_detached = true;
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (AnsweringServer(m_address, m_port) != 0)
            return;
        QThread::msleep(20);
    }
    Fail(
        QStringLiteral("redis-server on %1:%2 does not answer: %3").arg(m_address).arg(m_port).arg(Output()));
}

void RedisServerProcess::StopDetached() {
    m_detached = false;
    const QDeadlineTimer deadline(StopMilliseconds);
    do
        AskToShutDown(m_address, m_port);
    while (AnsweringServer(m_address, m_port) != 0 && !deadline.hasExpired());
}

void RedisServerProcess::Fail(const QString& reason) {
    Stop();
    throw RedisServerError(reason);
}

void RedisServerProcess::Stop() {
    if (m_detached)
        StopDetached();
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    AwaitEnd();
}

void RedisServerProcess::AwaitEnd() {
    if (!m_process.waitForFinished(StopMilliseconds)) {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
}

void RedisServerProcess::StopAll(const QList<RedisServerProcess*>& servers) {
    // Every server is asked before any is waited for, so that they end side by side.
    for (RedisServerProcess* server : servers) {
        if (server->m_detached)
            server->StopDetached();
        if (server->m_process.state() != QProcess::NotRunning)
            server->m_process.terminate();
    }
    for (RedisServerProcess* server : servers) {
        if (server->m_process.state() != QProcess::NotRunning)
            server->AwaitEnd();
    }
}

bool RedisServerProcess::IsRunning() const {
    if (m_detached)
        return AnsweringServer(m_address, m_port) != 0;
    return m_process.state() == QProcess::Running;
}

QString RedisServerProcess::Output() {
    if (!m_outputFile.isEmpty()) {
        QFile file(m_outputFile);
        if (file.open(QIODevice::ReadOnly))
            m_output = file.readAll().right(OutputKept);
    }
    m_output = (m_output + m_process.readAllStandardOutput()).right(OutputKept);
    return QString::fromLocal8Bit(m_output).trimmed();
}
