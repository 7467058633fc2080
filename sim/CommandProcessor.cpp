#include "CommandProcessor.h"

#include "AnsiCodePage.h"
#include "KeyStoreServer.h"
#include "SimError.h"

#include <hiredis/hiredis.h>

#include <QDateTime>
#include <QTextStream>

#include <cstdarg>

namespace {

const char* const CommandList = "dcmds";
const QByteArray HeadMark = QByteArrayLiteral("#1");

QByteArray Bytes(const redisReply* reply) {
    return QByteArray(reply->str, static_cast<qsizetype>(reply->len));
}

void Say(const QString& line) {
    QTextStream out(stdout);
    out << QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss] ")) << line << Qt::endl;
}

} // namespace

void TCommandProcessor::ReplyDeleter::operator()(void* reply) const {
    freeReplyObject(reply);
}

TCommandProcessor::TCommandProcessor(const QString& address, TDeviceJournal& journal, QObject* parent)
    : QObject(parent), address_(address), journal_(journal) {
    timer_.setInterval(PollMilliseconds);
    connect(&timer_, &QTimer::timeout, this, &TCommandProcessor::Poll);
}

TCommandProcessor::~TCommandProcessor() {
    Stop();
}

void TCommandProcessor::Start(const QString& firmware, qint64 clockOffset) {
    const timeval limit{2, 0};
    context_ = redisConnectWithTimeout(address_.toLatin1().constData(), TKeyStoreServer::Port, limit);
    if (!context_ || context_->err || redisSetTimeout(context_, limit) != REDIS_OK)
        throw ESimError(QStringLiteral("cannot reach the key store on %1").arg(address_));
    clockOffset_ = clockOffset;
    const QByteArray value = AnsiCodePage::Encode(firmware);
    Command("SET firmware %b", value.constData(), static_cast<size_t>(value.size()));
    Command("DEL %s rpi-timestamp-set", CommandList);
    WriteClock();
    timer_.start();
}

void TCommandProcessor::Stop() {
    timer_.stop();
    if (context_) {
        redisFree(context_);
        context_ = nullptr;
    }
}

qint64 TCommandProcessor::DeviceSeconds() const {
    return QDateTime::currentSecsSinceEpoch() + clockOffset_.load();
}

TCommandProcessor::Reply TCommandProcessor::Command(const char* format, ...) {
    va_list arguments;
    va_start(arguments, format);
    void* reply = redisvCommand(context_, format, arguments);
    va_end(arguments);
    if (!reply)
        throw ESimError(QStringLiteral("the key store on %1 does not answer: %2")
                            .arg(address_, QString::fromLocal8Bit(context_->errstr)));
    return Reply(reply);
}

void TCommandProcessor::Poll() {
    try {
        TakeOverClock();
        WriteClock();
        TakeCommands();
        failed_ = false;
    } catch (const ESimError& error) {
        // Said once, not twice a second; the key store may come back.
        if (!failed_)
            Say(QStringLiteral("device: %1").arg(QString::fromStdString(error.what())));
        failed_ = true;
        if (context_ && context_->err) {
            redisFree(context_);
            const timeval limit{1, 0};
            context_ = redisConnectWithTimeout(address_.toLatin1().constData(), TKeyStoreServer::Port, limit);
            if (context_ && !context_->err)
                redisSetTimeout(context_, limit);
        }
    }
}

void TCommandProcessor::WriteClock() {
    const QByteArray seconds = QByteArray::number(DeviceSeconds());
    Command("SET rpi-timestamp %b", seconds.constData(), static_cast<size_t>(seconds.size()));
}

void TCommandProcessor::TakeOverClock() {
    const Reply reply = Command("GETDEL rpi-timestamp-set");
    const auto* r = static_cast<const redisReply*>(reply.get());
    if (r->type != REDIS_REPLY_STRING)
        return;
    const QString text = AnsiCodePage::Decode(Bytes(r));
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds <= 0) {
        Say(QStringLiteral("device: ignored rpi-timestamp-set \"%1\" (no Unix time)").arg(text));
        return;
    }
    clockOffset_ = seconds - QDateTime::currentSecsSinceEpoch();
    journal_.AddClockSet(text);
    Say(QStringLiteral("device: clock set to %1 (%2 UTC)")
            .arg(text, QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                           .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
}

void TCommandProcessor::TakeCommands() {
    // WATCH makes the take all-or-nothing: should the program change the list between our read and
    // our delete, EXEC refuses and the next poll reads it afresh.
    Command("WATCH %s", CommandList);
    const Reply list = Command("LRANGE %s 0 -1", CommandList);
    const auto* l = static_cast<const redisReply*>(list.get());
    if (l->type != REDIS_REPLY_ARRAY || l->elements == 0 || l->element[0]->type != REDIS_REPLY_STRING ||
        Bytes(l->element[0]) != HeadMark) {
        Command("UNWATCH");
        return;
    }
    QStringList commands;
    for (size_t i = 1; i < l->elements; ++i)
        commands.append(AnsiCodePage::Decode(Bytes(l->element[i])));
    Command("MULTI");
    Command("DEL %s", CommandList);
    const Reply done = Command("EXEC");
    if (static_cast<const redisReply*>(done.get())->type != REDIS_REPLY_ARRAY)
        return;
    const int batch = journal_.AddBatch(commands);
    Say(QStringLiteral("device: took %1 command(s) from dcmds (batch %2)").arg(commands.size()).arg(batch));
    for (qsizetype i = 0; i < commands.size(); ++i)
        Say(QStringLiteral("device:   %1/%2 carried out: %3")
                .arg(i + 1)
                .arg(commands.size())
                .arg(commands[i]));
}
