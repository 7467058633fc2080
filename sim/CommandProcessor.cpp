/*
 * Plays a device over one hiredis connection, driven by a timer. Start connects, seeds the keys
 * and starts the timer; from then on each Poll takes over a handed-in clock, publishes the current
 * one and then takes the command list. What was taken goes to the journal and to the console.
 * Every request passes through Command, whose SimError ends the current poll and is caught in
 * Poll, which reconnects if the connection is broken, so the next tick can try again.
 */
#include "sim/CommandProcessor.h"

#include "platform/AnsiCodePage.h"
#include "sim/Console.h"
#include "sim/SimError.h"

#include <hiredis/hiredis.h>

#include <QDateTime>

#include <cstdarg>

namespace {

const char* const CommandList = "dcmds";
const QByteArray HeadMark = QByteArrayLiteral("#1");

// Copies by the reply's own length, so a NUL byte inside a value does not cut it short. Callers
// check first that the reply is a string, as other types need not set str.
QByteArray Bytes(const redisReply* reply) {
    return QByteArray(reply->str, static_cast<qsizetype>(reply->len));
}

} // namespace

CommandProcessor::CommandProcessor(const QString& address, quint16 port, DeviceJournal& journal,
                                   const QString& name, QObject* parent)
    : QObject(parent), m_address(address), m_port(port), m_journal(journal), m_name(name) {
    m_timer.setInterval(PollMilliseconds);
    connect(&m_timer, &QTimer::timeout, this, &CommandProcessor::Poll);
}

CommandProcessor::~CommandProcessor() {
    Stop();
}

bool CommandProcessor::Connect(int seconds) {
    const timeval limit{seconds, 0};
    // Replaces any earlier connection, which makes this usable for reconnecting. On failure the
    // context may stay in place with err set, which is what Poll looks at before it tries again.
    m_context.reset(redisConnectWithTimeout(m_address.toLatin1().constData(), m_port, limit));
    // The connect timeout covers only connecting; this second one limits each later command, so a
    // key store that stops answering cannot block Poll for ever.
    return m_context && !m_context->err && redisSetTimeout(m_context.get(), limit) == REDIS_OK;
}

void CommandProcessor::Start(const QString& firmware, qint64 clockOffset, bool hasClock) {
    if (!Connect(2))
        throw SimError(QStringLiteral("cannot reach the key store on %1").arg(m_address));
    m_clockOffset = clockOffset;
    m_hasClock = hasClock;
    const QByteArray value = AnsiCodePage::Encode(firmware);
    Command("SET firmware %b", value.constData(), static_cast<size_t>(value.size()));
    // Clears what an earlier run may have left: otherwise the first poll could take stale commands
    // or a stale clock, and a device without a clock would still show one.
    Command("DEL %s rpi-timestamp-set rpi-timestamp", CommandList);
    if (m_hasClock)
        WriteClock();
    m_timer.start();
}

void CommandProcessor::Stop() {
    m_timer.stop();
    m_context.reset();
}

qint64 CommandProcessor::DeviceSeconds() const {
    return QDateTime::currentSecsSinceEpoch() + m_clockOffset.load();
}

// The arguments follow hiredis's format: %b takes a pointer and a size_t, hence the casts at the
// callers. Only a missing reply raises SimError; an error reply from the server is returned like
// any other, so callers that depend on the result check its type.
Redis::ReplyPtr CommandProcessor::Command(const char* format, ...) {
    if (!m_context)
        throw SimError(QStringLiteral("the key store on %1 is not connected").arg(m_address));
    va_list arguments;
    va_start(arguments, format);
    Redis::ReplyPtr reply(redisvCommand(m_context.get(), format, arguments));
    va_end(arguments);
    if (!reply)
        throw SimError(QStringLiteral("the key store on %1 does not answer: %2")
                           .arg(m_address, QString::fromLocal8Bit(m_context->errstr)));
    return reply;
}

void CommandProcessor::Poll() {
    try {
        if (m_hasClock) {
            // The order matters: a clock just handed over is already in the value written next,
            // not one poll later.
            TakeOverClock();
            WriteClock();
        }
        TakeCommands();
        m_failed = false;
    } catch (const SimError& error) {
        // Said once, not twice a second; the key store may come back.
        if (!m_failed)
            Console::Say(QStringLiteral("%1: %2").arg(m_name, error.Message()));
        m_failed = true;
        // A context with err set cannot be used again and must be replaced. The result is not
        // needed here: if connecting fails, the next poll's first command raises SimError, and
        // m_failed keeps it quiet.
        if (!m_context || m_context->err)
            Connect(1);
    }
}

void CommandProcessor::WriteClock() {
    const QByteArray seconds = QByteArray::number(DeviceSeconds());
    Command("SET rpi-timestamp %b", seconds.constData(), static_cast<size_t>(seconds.size()));
}

void CommandProcessor::TakeOverClock() {
    // GETDEL reads and removes in one step, so each value is taken over once; with no such key the
    // reply is nil and the clock stays as it is.
    const Redis::ReplyPtr reply = Command("GETDEL rpi-timestamp-set");
    const auto* r = static_cast<const redisReply*>(reply.get());
    if (r->type != REDIS_REPLY_STRING)
        return;
    const QString text = AnsiCodePage::Decode(Bytes(r));
    bool ok = false;
    const qint64 seconds = text.toLongLong(&ok);
    if (!ok || seconds <= 0) {
        Console::Say(QStringLiteral("%1: ignored rpi-timestamp-set \"%2\" (no Unix time)").arg(m_name, text));
        return;
    }
    // Keeping the difference lets the clock run on with the PC's: 1700000000 received at PC time
    // 1700010800 gives -10800, three hours behind.
    m_clockOffset = seconds - QDateTime::currentSecsSinceEpoch();
    m_journal.AddClockSet(text);
    Console::Say(QStringLiteral("%1: clock set to %2 (%3 UTC)")
                     .arg(m_name, text,
                          QDateTime::fromSecsSinceEpoch(seconds, Qt::UTC)
                              .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"))));
}

void CommandProcessor::TakeCommands() {
    // WATCH makes the take all-or-nothing: should the program change the list between our read and
    // our delete, EXEC refuses and the next poll reads it afresh.
    Command("WATCH %s", CommandList);
    const Redis::ReplyPtr list = Command("LRANGE %s 0 -1", CommandList);
    const auto* l = static_cast<const redisReply*>(list.get());
    // The tests run left to right, so element[0] is touched only when the list has one. A list not
    // yet headed by the mark stays untouched for a later poll, and the watch is dropped.
    if (l->type != REDIS_REPLY_ARRAY || l->elements == 0 || l->element[0]->type != REDIS_REPLY_STRING ||
        Bytes(l->element[0]) != HeadMark) {
        Command("UNWATCH");
        return;
    }
    QStringList commands;
    // Starts behind the mark: "#1", "a", "b" gives two commands.
    for (size_t i = 1; i < l->elements; ++i)
        commands.append(AnsiCodePage::Decode(Bytes(l->element[i])));
    Command("MULTI");
    Command("DEL %s", CommandList);
    const Redis::ReplyPtr done = Command("EXEC");
    // EXEC answers with an array only if the delete went through; otherwise nothing is journalled,
    // so a list read again later is not counted twice.
    if (static_cast<const redisReply*>(done.get())->type != REDIS_REPLY_ARRAY)
        return;
    const int batch = m_journal.AddBatch(commands);
    Console::Say(QStringLiteral("%1: took %2 command(s) from dcmds (batch %3)")
                     .arg(m_name)
                     .arg(commands.size())
                     .arg(batch));
    for (qsizetype i = 0; i < commands.size(); ++i)
        Console::Say(QStringLiteral("%1:   %2/%3 carried out: %4")
                         .arg(m_name)
                         .arg(i + 1)
                         .arg(commands.size())
                         .arg(commands[i]));
}
