#include "device/RedisClient.h"

#include "device/RedisConnectionError.h"
#include "platform/AnsiCodePage.h"
#include "platform/Ipv4.h"

#include <hiredis/hiredis.h>

#include <QList>
#include <QRegularExpression>

#include <cerrno>
#include <cstring>
#include <vector>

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

// Bounds the next recv on the socket; the whole reply shares one deadline, so each wait gets
// only what is left of it.
void SetReceiveTimeout(redisContext* context, std::chrono::milliseconds left) {
#ifdef _WIN32
    const DWORD ms = static_cast<DWORD>(left.count());
    ::setsockopt(context->fd, SOL_SOCKET, SO_RCVTIMEO, reinterpret_cast<const char*>(&ms), sizeof ms);
#else
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(left.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((left.count() % 1000) * 1000);
    ::setsockopt(context->fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
#endif
}

timeval ToTimeval(std::chrono::milliseconds ms) {
    timeval tv{};
    tv.tv_sec = static_cast<decltype(tv.tv_sec)>(ms.count() / 1000);
    tv.tv_usec = static_cast<decltype(tv.tv_usec)>((ms.count() % 1000) * 1000);
    return tv;
}

// Four numbers 0..255 separated by full stops are taken as they are; any other text is a host name
// that must have an IPv4 address. IPv6 is never used: hiredis would fall back to it by itself,
// so it only ever gets a dotted quad from here.
QByteArray ResolveIpv4(const QString& host) {
    static const QRegularExpression dottedQuad(
        QStringLiteral("^([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})\\.([0-9]{1,3})$"));
    const QRegularExpressionMatch quad = dottedQuad.match(host);
    if (quad.hasMatch()) {
        QStringList parts;
        bool inRange = true;
        for (int i = 1; i <= 4; ++i) {
            const int part = quad.captured(i).toInt();
            inRange = inRange && part <= 255;
            parts << QString::number(part);
        }
        if (inRange)
            return parts.join(u'.').toLatin1();
    }
    // No host name holds a colon: such a text is an IPv6 address and is refused without a lookup.
    if (host.isEmpty() || host.contains(u':'))
        throw RedisConnectionError(QStringLiteral("Not an IPv4 host: %1").arg(host));

    const std::optional<QString> found = Ipv4::Lookup(host);
    if (!found)
        throw RedisConnectionError(QStringLiteral("Host not found: %1").arg(host));
    return found->toLatin1();
}

} // namespace

TRedisClient::TRedisClient(const QString& host, quint16 port, std::chrono::milliseconds connectTimeout,
                           std::chrono::milliseconds replyTimeout)
    : m_host(host), m_port(port), m_connectTimeout(connectTimeout), m_replyTimeout(replyTimeout),
      m_reader([this] { return Receive(); }) {}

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

void TRedisClient::Send(const QByteArray& command, const QStringList& arguments) {
    if (!m_context)
        throw RedisConnectionError(QStringLiteral("Not connected"));

    QList<QByteArray> encoded;
    encoded.reserve(arguments.size());
    for (const QString& argument : arguments)
        encoded << AnsiCodePage::Encode(argument);
    std::vector<const char*> argv{command.constData()};
    std::vector<size_t> lengths{static_cast<size_t>(command.size())};
    for (const QByteArray& bytes : encoded) {
        argv.push_back(bytes.constData());
        lengths.push_back(static_cast<size_t>(bytes.size()));
    }
    char* formatted = nullptr;
    const int size =
        redisFormatCommandArgv(&formatted, static_cast<int>(argv.size()), argv.data(), lengths.data());
    if (size < 0)
        throw ERedisException(QStringLiteral("Cannot format the command"));
    const QByteArray message(formatted, size);
    redisFreeCommand(formatted);

    // One write for the whole message; the loop only continues what the system took in part.
    qsizetype sent = 0;
    while (sent < message.size()) {
        const auto n = ::send(m_context->fd, message.constData() + sent,
                              static_cast<SendLength>(message.size() - sent), SendFlags);
        if (n < 0) {
            const int error = LastSocketError();
            if (IsInterrupt(error))
                continue;
            Broken(IsTimeout(error)
                       ? QStringLiteral("Send time-out")
                       : QStringLiteral("Send failed: %1").arg(QString::fromLocal8Bit(strerror(error))));
        }
        sent += n;
    }
}

QByteArray TRedisClient::Receive() {
    char chunk[16 * 1024];
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            m_replyDeadline - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            Broken(QStringLiteral("Reply time-out"));
        SetReceiveTimeout(m_context.get(), left);
        const auto n = ::recv(m_context->fd, chunk, sizeof chunk, 0);
        if (n > 0)
            return QByteArray(chunk, static_cast<qsizetype>(n));
        if (n == 0)
            Broken(QStringLiteral("Connection closed by the device"));
        const int error = LastSocketError();
        if (IsInterrupt(error))
            continue;
        Broken(IsTimeout(error)
                   ? QStringLiteral("Reply time-out")
                   : QStringLiteral("Receive failed: %1").arg(QString::fromLocal8Bit(strerror(error))));
    }
}

template <typename Read>
auto TRedisClient::Exchange(const QByteArray& command, const QStringList& arguments, Read read) {
    Send(command, arguments);
    m_replyDeadline = std::chrono::steady_clock::now() + m_replyTimeout;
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
    return Exchange("GET", {aKey}, [this] { return m_reader.ReadStringReply(); });
}

bool TRedisClient::SET(const QString& aKey, const QString& aValue) {
    return Exchange("SET", {aKey, aValue}, [this] { return m_reader.ReadStringReply(); }).HasValue();
}

qint32 TRedisClient::DEL(const QStringList& AKeys) {
    return Exchange("DEL", AKeys, [this] { return m_reader.ReadIntegerReply(); });
}

qint32 TRedisClient::RPUSH(const QString& aListKey, const QStringList& aValues) {
    return Exchange("RPUSH", QStringList{aListKey} + aValues, [this] { return m_reader.ReadIntegerReply(); });
}

qint32 TRedisClient::LPUSH(const QString& aListKey, const QStringList& aValues) {
    return Exchange("LPUSH", QStringList{aListKey} + aValues, [this] { return m_reader.ReadIntegerReply(); });
}
