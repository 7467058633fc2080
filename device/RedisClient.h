// The device key store client over hiredis: plain TCP to an IPv4 address, commands as binary-safe
// argument vectors in the ANSI code page, replies judged by RespReader.
#pragma once

#include "device/IRedisClient.h"
#include "device/RedisContext.h"
#include "device/RespReader.h"
#include "device/RespWriter.h"

#include <QStringView>

#include <chrono>
#include <functional>
#include <initializer_list>
#include <memory>

class TRedisClient : public IRedisClient {
public:
    // A device on the local network answers a connect within milliseconds; five seconds leave room
    // for a busy Wi-Fi without letting the window hang for the minutes of the system's own limit.
    static constexpr std::chrono::milliseconds DefaultConnectTimeout{5000};
    // Longest time for a command, from its first byte sent to its reply's last byte read, plus
    // DefaultTimePerMiB for each MiB of the command: a push of every script line (tens of MiB at
    // most) may go to a device that reads it slowly, but never without bound.
    static constexpr std::chrono::milliseconds DefaultReplyTimeout{10000};
    static constexpr std::chrono::milliseconds DefaultTimePerMiB{1000};
    // Longest value GET takes: a firmware text or a clock text is tens of bytes; a device that
    // announces more is not answering the question.
    static constexpr qint64 DefaultMaxValueLength = 64 * 1024;

    // Stores where to connect; no network activity. Tests pass short limits.
    TRedisClient(const QString& host, quint16 port,
                 std::chrono::milliseconds connectTimeout = DefaultConnectTimeout,
                 std::chrono::milliseconds replyTimeout = DefaultReplyTimeout,
                 std::chrono::milliseconds timePerMiB = DefaultTimePerMiB,
                 qint64 maxValueLength = DefaultMaxValueLength);
    ~TRedisClient() override;

    TRedisClient(const TRedisClient&) = delete;
    TRedisClient& operator=(const TRedisClient&) = delete;

    void Connect() override;
    TRedisNullable<QString> GET(const QString& aKey) override;
    bool SET(const QString& aKey, const QString& aValue) override;
    qint32 DEL(const QStringList& AKeys) override;
    qint32 RPUSH(const QString& aListKey, const LineList& aValues) override;
    qint32 RPUSHLines(const QString& aListKey, const Utf8Lines& aLines) override;
    qint32 LPUSH(const QString& aListKey, const QStringList& aValues) override;
    void Disconnect() noexcept override;

    bool IsConnected() const { return m_context != nullptr; }

    // From now on, a command that makes no progress for `after` (the device takes no byte of it, or
    // no byte of its reply comes) calls stalled, once per command, and goes on waiting within the
    // command's own limit: a caller that lets only a few transfers run at once can let another go.
    void SetStallWatch(std::chrono::milliseconds after, std::function<void()> stalled);

private:
    // The command as `build` hands it to the sink, piece by piece (RPUSH's lines are written from
    // the list or text the caller holds, never copied into another).
    using Build = std::function<void(const RespWriter::Sink&)>;
    void Send(const Build& build);
    QByteArray Receive();
    [[noreturn]] void Broken(const QString& message);
    std::chrono::milliseconds TimeLeft() const;
    // How long the next send or recv may wait: what is left of the command's time, and no longer
    // than until the stall watch is due.
    std::chrono::milliseconds WaitBound() const;
    // After a send or recv timed out: true when the command still has time (the stall watch, told
    // now when it is due, cut the wait short), false when its time is up.
    bool WaitAgain();
    void Progressed() { m_lastProgress = std::chrono::steady_clock::now(); }

    template <typename Read> auto Exchange(const Build& build, Read read);
    template <typename Read>
    auto Exchange(const QByteArray& command, std::initializer_list<QStringView> leading, const LineList& rest,
                  Read read);

    QString m_host;
    quint16 m_port;
    std::chrono::milliseconds m_connectTimeout;
    std::chrono::milliseconds m_replyTimeout;
    std::chrono::milliseconds m_timePerMiB;
    qint64 m_maxValueLength;
    std::chrono::steady_clock::time_point m_deadline;
    std::chrono::milliseconds m_stallAfter{0};
    std::function<void()> m_stalled;
    std::chrono::steady_clock::time_point m_lastProgress;
    bool m_stallTold = false;
    Redis::ContextPtr m_context;
    RespReader m_reader;
};
