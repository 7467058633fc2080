#include "KeyStoreServer.h"

#include "SimError.h"

#include <hiredis/hiredis.h>

#include <QDeadlineTimer>
#include <QDir>
#include <QStandardPaths>
#include <QThread>

#include <csignal>
#include <sys/prctl.h>
#include <unistd.h>

namespace {

// The process id of the server that answers on address:6379, 0 when none answers. A server of
// someone else's may hold the port while ours is still failing to bind it: only our own counts.
qint64 AnsweringServer(const QString& address) {
    const timeval limit{1, 0};
    redisContext* c = redisConnectWithTimeout(address.toLatin1().constData(), TKeyStoreServer::Port, limit);
    qint64 pid = 0;
    if (c && !c->err && redisSetTimeout(c, limit) == REDIS_OK) {
        auto* reply = static_cast<redisReply*>(redisCommand(c, "INFO server"));
        if (reply && reply->type == REDIS_REPLY_STRING) {
            const QByteArray info(reply->str, static_cast<qsizetype>(reply->len));
            const qsizetype at = info.indexOf("process_id:");
            if (at >= 0)
                pid = info.mid(at + 11, info.indexOf('\r', at) - at - 11).toLongLong();
        }
        if (reply)
            freeReplyObject(reply);
    }
    if (c)
        redisFree(c);
    return pid;
}

} // namespace

TKeyStoreServer::TKeyStoreServer(const QString& address) : address_(address) {
    // Its start-up banner is noise beside the simulator's summary; the last lines are kept to say why
    // it ended, should it end.
    process_.setProcessChannelMode(QProcess::MergedChannels);
    QObject::connect(&process_, &QProcess::readyReadStandardOutput,
                     [this] { output_ = (output_ + process_.readAllStandardOutput()).right(4096); });
    process_.setChildProcessModifier([] {
        // Dies with the simulator even when that is killed outright; its own process group keeps a
        // terminal's Ctrl+C from reaching it before the simulator has stopped in order.
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        setpgid(0, 0);
    });
}

TKeyStoreServer::~TKeyStoreServer() {
    Stop();
}

void TKeyStoreServer::Start() {
    const QString program = QStandardPaths::findExecutable(QStringLiteral("redis-server"));
    if (program.isEmpty())
        throw ESimError(QStringLiteral("redis-server is not installed (Debian package redis-server)"));
    process_.setWorkingDirectory(QDir::tempPath()); // it saves nothing, but keeps no file in ours
    process_.start(program,
                   {QStringLiteral("--bind"), address_, QStringLiteral("--port"), QString::number(Port),
                    QStringLiteral("--save"), QString(), QStringLiteral("--appendonly"), QStringLiteral("no"),
                    QStringLiteral("--loglevel"), QStringLiteral("warning")});
    if (!process_.waitForStarted(10000))
        throw ESimError(QStringLiteral("redis-server did not start: %1").arg(process_.errorString()));
    const QDeadlineTimer deadline(15000);
    while (!deadline.hasExpired()) {
        if (process_.state() != QProcess::Running)
            throw ESimError(
                QStringLiteral("redis-server on %1:%2 ended at once: %3")
                    .arg(address_)
                    .arg(Port)
                    .arg(QString::fromLocal8Bit(output_ + process_.readAllStandardOutput()).trimmed()));
        const qint64 answering = AnsweringServer(address_);
        if (answering == process_.processId())
            return;
        if (answering != 0) {
            Stop();
            throw ESimError(QStringLiteral("another key store already serves %1:%2").arg(address_).arg(Port));
        }
        QThread::msleep(50);
    }
    Stop();
    throw ESimError(QStringLiteral("redis-server on %1:%2 does not answer").arg(address_).arg(Port));
}

void TKeyStoreServer::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(5000)) {
        process_.kill();
        process_.waitForFinished(5000);
    }
}
