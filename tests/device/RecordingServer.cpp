#include "RecordingServer.h"

#include <cerrno>
#include <chrono>
#include <stdexcept>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// A test that goes wrong must not hang the suite: every wait of the server ends after this.
constexpr int WaitLimitMs = 20000;

// Length of the first whole RESP array of bulk strings in `buffer`, or 0 when incomplete.
qsizetype CompleteCommandLength(const QByteArray& buffer) {
    qsizetype pos = 0;
    auto readNumber = [&](char marker, qint64& value) {
        if (pos >= buffer.size() || buffer[pos] != marker)
            return false;
        const qsizetype end = buffer.indexOf("\r\n", pos);
        if (end < 0)
            return false;
        bool ok = false;
        value = buffer.mid(pos + 1, end - pos - 1).toLongLong(&ok);
        pos = end + 2;
        return ok;
    };
    qint64 count = 0;
    if (!readNumber('*', count))
        return 0;
    for (qint64 i = 0; i < count; ++i) {
        qint64 length = 0;
        if (!readNumber('$', length))
            return 0;
        pos += length + 2;
        if (pos > buffer.size())
            return 0;
    }
    return pos;
}

} // namespace

RecordingServer::RecordingServer(const QString& address, const QList<ScriptedAnswer>& script, int readGapMs)
    : m_script(script), m_readGapMs(readGapMs) {
    m_listener = ::socket(AF_INET, SOCK_STREAM, 0);
    if (readGapMs > 0) {
        // Set before listening so the accepted connection has it; a fixed size also stops the
        // kernel from growing the buffer to hold the whole command.
        const int size = 64 * 1024;
        ::setsockopt(m_listener, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    }
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = 0;
    inet_pton(AF_INET, address.toLatin1().constData(), &addr.sin_addr);
    if (m_listener < 0 || ::bind(m_listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::listen(m_listener, 1) != 0)
        throw std::runtime_error("recording server: cannot listen");
    socklen_t size = sizeof addr;
    ::getsockname(m_listener, reinterpret_cast<sockaddr*>(&addr), &size);
    m_port = ntohs(addr.sin_port);
    m_thread = std::thread([this] { Serve(); });
}

RecordingServer::~RecordingServer() {
    Finish();
    ::close(m_listener);
}

bool RecordingServer::Finish() {
    if (m_thread.joinable())
        m_thread.join();
    return m_ended;
}

bool RecordingServer::ReadCommand(int connection, QByteArray& buffer) {
    for (;;) {
        if (const qsizetype length = CompleteCommandLength(buffer)) {
            m_commands << buffer.left(length);
            buffer.remove(0, length);
            return true;
        }
        pollfd p{connection, POLLIN, 0};
        if (::poll(&p, 1, WaitLimitMs) <= 0)
            return false;
        char chunk[65536];
        const auto n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n <= 0) {
            // A client that closes with unread bytes on its socket resets the connection.
            m_ended = n == 0 || errno == ECONNRESET;
            return false;
        }
        buffer.append(chunk, n);
        if (m_readGapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_readGapMs));
    }
}

void RecordingServer::Serve() {
    pollfd p{m_listener, POLLIN, 0};
    if (::poll(&p, 1, WaitLimitMs) <= 0)
        return;
    const int connection = ::accept(m_listener, nullptr, nullptr);
    if (connection < 0)
        return;
    const int one = 1;
    ::setsockopt(connection, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);

    QByteArray buffer;
    bool open = true;
    for (const ScriptedAnswer& answer : m_script) {
        if (!ReadCommand(connection, buffer)) {
            open = false;
            break;
        }
        if (answer.kind == ScriptedAnswer::Kind::Close) {
            m_ended = true; // our own hang-up ends the session just as well
            open = false;
            break;
        }
        for (const QByteArray& segment : answer.segments) {
            ::send(connection, segment.constData(), static_cast<size_t>(segment.size()), MSG_NOSIGNAL);
            // Lets each piece leave as a segment of its own rather than coalesced with the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.gapMs));
        }
    }
    // Whatever comes after the script is recorded until the client closes.
    while (open && ReadCommand(connection, buffer)) {
    }
    m_trailing = buffer;
    ::close(connection);
}
