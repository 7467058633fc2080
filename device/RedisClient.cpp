#include "device/RedisClient.h"

#include "device/RedisConnectionError.h"
#include "device/RespWriter.h"
#include "platform/Ipv4.h"

#include <hiredis/hiredis.h>

#include <QList>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <new>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

#ifdef _WIN32
int LastSocketError() {
    return WSAGetLastError();
}
bool IsTimeout(int error) {
    return error == WSAETIMEDOUT || error == WSAEWOULDBLOCK;
}
bool IsInterrupt(int error) {
    return error == WSAEINTR;
}
constexpr int SendFlags = 0;
using SendLength = int;
// Winsock must be started before the first socket; hiredis leaves that to its caller.
void StartSockets() {
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    Q_UNUSED(started);
}
#else
int LastSocketError() {
    return errno;
}
bool IsTimeout(int error) {
    return error == EAGAIN || error == EWOULDBLOCK;
}
bool IsInterrupt(int error) {
    return error == EINTR;
}
// A peer that has gone away must fail the write, not end the program with SIGPIPE.
constexpr int SendFlags = MSG_NOSIGNAL;
using SendLength = size_t;
void StartSockets() {}
#endif

// Bounds the next recv or send on the socket; the whole command shares one deadline, so each wait
// gets only what is left of it (at least 1 ms: zero would mean no bound at all).
void SetSocketTimeout(redisContext* context, int option, std::chrono::milliseconds left) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(left.count());
    ::setsockopt(context->fd, SOL_SOCKET, option, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(left.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((left.count() % 1000) * 1000);
    ::setsockopt(context->fd, SOL_SOCKET, option, &tv, sizeof tv);
#endif
}

// Whether bytes wait on the socket, without waiting for any.
bool BytesWaiting(redisContext* context) {
#ifdef _WIN32
    u_long count = 0;
    return ::ioctlsocket(context->fd, FIONREAD, &count) == 0 && count > 0;
#else
    char byte;
    for (;;) {
        const auto n = ::recv(context->fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
        if (n < 0 && IsInterrupt(errno))
            continue;
        return n > 0;
    }
#endif
}

timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
    return tv;
}

// Four numbers 0..255 separated by full stops are taken as they are; a host name must have an
// IPv4 address; any other text is refused before a lookup. IPv6 is never used: hiredis would fall
// back to it by itself, so it only ever gets a dotted quad from here.
QByteArray ResolveIpv4(const QString& host) {
    if (const std::optional<QString> quad = Ipv4::DottedQuad(host))
        return quad->toLatin1();
    if (!Ipv4::IsHostName(host))
        throw RedisAddressRefused(QStringLiteral("Not an IPv4 host: %1").arg(host));

    const std::optional<QString> found = Ipv4::Lookup(host);
    if (!found)
        throw RedisAddressRefused(QStringLiteral("Host not found: %1").arg(host));
    return found->toLatin1();
}

} // namespace

TRedisClient::TRedisClient(const QString& host, quint16 port, std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds replyTimeout, std::chrono::milliseconds timePerMiB,
                           qint64 maxValueLength)
    : m_host(host), m_port(port), m_connectTimeout(connectTimeout), m_replyTimeout(replyTimeout),
      m_timePerMiB(timePerMiB), m_maxValueLength(maxValueLength), m_reader([this] { return Receive(); }) {}

std::chrono::milliseconds TRedisClient::TimeLeft() const {
    return std::chrono::duration_cast<std::chrono::milliseconds>(m_deadline -
                                                                 std::chrono::steady_clock::now());
}

std::chrono::milliseconds TRedisClient::WaitBound() const {
    std::chrono::milliseconds bound = TimeLeft();
    if (m_stalled && !m_stallTold)
        bound = std::min(bound, std::chrono::duration_cast<std::chrono::milliseconds>(
                                    m_lastProgress + m_stallAfter - std::chrono::steady_clock::now()));
    return std::max(bound, std::chrono::milliseconds(1));
}

bool TRedisClient::WaitAgain() {
    if (TimeLeft().count() <= 0)
        return false;
    if (m_stalled && !m_stallTold && std::chrono::steady_clock::now() >= m_lastProgress + m_stallAfter) {
        m_stallTold = true;
        m_stalled();
    }
    return true;
}

void TRedisClient::SetStallWatch(std::chrono::milliseconds after, std::function<void()> stalled) {
    m_stallAfter = after;
    m_stalled = std::move(stalled);
}

TRedisClient::~TRedisClient() {
    Disconnect();
}

void TRedisClient::Connect() {
    if (m_context)
        throw ERedisException(QStringLiteral("Already connected"));
    StartSockets();
    const QByteArray address = ResolveIpv4(m_host);
    Redis::ContextPtr context(
        redisConnectWithTimeout(address.constData(), m_port, ToTimeval(m_connectTimeout)));
    if (!context)
        throw RedisConnectionError(QStringLiteral("Cannot connect to %1").arg(m_host));
    if (context->err != 0 || redisSetTimeout(context.get(), ToTimeval(m_replyTimeout)) != REDIS_OK)
        throw RedisConnectionError(
            QStringLiteral("Cannot connect to %1: %2").arg(m_host, QString::fromLocal8Bit(context->errstr)));
    m_context = std::move(context);
    m_reader.Reset();
}

void TRedisClient::Disconnect() noexcept {
    m_context.reset();
}

void TRedisClient::Broken(const QString& message) {
    Disconnect();
    throw RedisConnectionError(message);
}

void TRedisClient::Send(const Build& build) {
    if (!m_context)
        throw RedisConnectionError(QStringLiteral("Not connected"));
    // A reply before its command: the device answered an earlier command twice or more, so every
    // reply from here on would be taken for the command before it.
    if (m_reader.HasBuffered() || BytesWaiting(m_context.get())) {
        Disconnect();
        throw ERedisException(QStringLiteral("Unexpected reply: bytes from the device before the command"));
    }

    // Whatever the system takes of the buffer; the loop only continues what it took in part.
    qsizetype written = 0;
    const auto write = [&](const QByteArray& bytes) {
        // A large command may take longer: the deadline grows with each piece as it is built.
        m_deadline += std::chrono::duration_cast<std::chrono::steady_clock::duration>(
            m_timePerMiB * bytes.size() / (1024 * 1024));
        qsizetype sent = 0;
        while (sent < bytes.size()) {
            const auto left = TimeLeft();
            if (left.count() <= 0)
                Broken(QStringLiteral("Send time-out"));
            SetSocketTimeout(m_context.get(), SO_SNDTIMEO, WaitBound());
            const auto n = ::send(m_context->fd, bytes.constData() + sent,
                                  static_cast<SendLength>(bytes.size() - sent), SendFlags);
            if (n < 0) {
                const int error = LastSocketError();
                if (IsInterrupt(error) || (IsTimeout(error) && WaitAgain()))
                    continue;
                Broken(IsTimeout(error)
                           ? QStringLiteral("Send time-out")
                           : QStringLiteral("Send failed: %1").arg(QString::fromLocal8Bit(strerror(error))));
            }
            sent += n;
            Progressed();
        }
        written += sent;
    };

    // The bytes hiredis' redisFormatCommandArgv makes, written in pieces as they are built.
    try {
        build(write);
    } catch (const std::bad_alloc&) {
        // Part of a command on the wire would make the device read the next one wrongly.
        if (written > 0)
            Disconnect();
        throw ERedisException(QStringLiteral("Cannot format the command"));
    }
}

QByteArray TRedisClient::Receive() {
    char chunk[16 * 1024];
    for (;;) {
        const auto left = TimeLeft();
        if (left.count() <= 0)
            Broken(QStringLiteral("Reply time-out"));
        SetSocketTimeout(m_context.get(), SO_RCVTIMEO, WaitBound());
        const auto n = ::recv(m_context->fd, chunk, sizeof chunk, 0);
        if (n > 0) {
            Progressed();
            return QByteArray(chunk, static_cast<qsizetype>(n));
        }
        if (n == 0)
            Broken(QStringLiteral("Connection closed by the device"));
        const int error = LastSocketError();
        if (IsInterrupt(error) || (IsTimeout(error) && WaitAgain()))
            continue;
        Broken(IsTimeout(error)
                   ? QStringLiteral("Reply time-out")
                   : QStringLiteral("Receive failed: %1").arg(QString::fromLocal8Bit(strerror(error))));
    }
}

template <typename Read>
auto TRedisClient::Exchange(const QByteArray& command, std::initializer_list<QStringView> leading,
                            const LineList& rest, Read read) {
    return Exchange([&](const RespWriter::Sink& sink) { RespWriter::Write(command, leading, rest, sink); },
                    read);
}

template <typename Read> auto TRedisClient::Exchange(const Build& build, Read read) {
    // One deadline for sending the command and reading its whole reply.
    m_deadline = std::chrono::steady_clock::now() + m_replyTimeout;
    m_lastProgress = std::chrono::steady_clock::now();
    m_stallTold = false;
    Send(build);
    try {
        return read();
    } catch (const RedisConnectionError&) {
        throw;
    } catch (...) {
        // Whatever stopped the read (an unfit reply, no memory for a huge one) may leave the rest
        // of the reply on the wire; the next reply read would be that rest, so the connection ends.
        if (!m_reader.InStep())
            Disconnect();
        throw;
    }
}

TRedisNullable<QString> TRedisClient::GET(const QString& aKey) {
    return Exchange("GET", {aKey}, {}, [this] { return m_reader.ReadStringReply(m_maxValueLength); });
}

bool TRedisClient::SET(const QString& aKey, const QString& aValue) {
    return Exchange("SET", {aKey, aValue}, {}, [this] { return m_reader.ReadStringReply(); }).HasValue();
}

qint32 TRedisClient::DEL(const QStringList& AKeys) {
    return Exchange("DEL", {}, AKeys, [this] { return m_reader.ReadIntegerReply(); });
}

qint32 TRedisClient::RPUSH(const QString& aListKey, const LineList& aValues) {
    return Exchange("RPUSH", {aListKey}, aValues, [this] { return m_reader.ReadIntegerReply(); });
}

qint32 TRedisClient::RPUSHLines(const QString& aListKey, const Utf8Lines& aLines) {
    return Exchange(
        [&](const RespWriter::Sink& sink) { RespWriter::Write("RPUSH", {aListKey}, aLines, sink); },
        [this] { return m_reader.ReadIntegerReply(); });
}

qint32 TRedisClient::LPUSH(const QString& aListKey, const QStringList& aValues) {
    return Exchange("LPUSH", {aListKey}, aValues, [this] { return m_reader.ReadIntegerReply(); });
}
