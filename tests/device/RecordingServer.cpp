#include "RecordingServer.h"

#include <chrono>
#include <stdexcept>

using namespace TestSockets;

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
    // A slow reader's buffer is set before listening so the accepted connection has it; a fixed
    // size also stops the kernel from growing the buffer to hold the whole command.
    quint16 port = 0;
    m_listener = Bind(address.toLatin1(), 0, 1, &port, readGapMs > 0 ? 64 * 1024 : 0);
    if (m_listener == Invalid)
        throw std::runtime_error("recording server: cannot listen");
    m_port = port;
    m_thread = std::thread([this] { Serve(); });
}

RecordingServer::~RecordingServer() {
    Finish();
    Close(m_listener);
}

bool RecordingServer::Finish() {
    if (m_thread.joinable())
        m_thread.join();
    return m_ended;
}

bool RecordingServer::ReadCommand(Handle connection, QByteArray& buffer) {
    for (;;) {
        if (const qsizetype length = CompleteCommandLength(buffer)) {
            m_commands << buffer.left(length);
            buffer.remove(0, length);
            return true;
        }
        if (!WaitFor(connection, POLLIN, WaitLimitMs))
            return false;
        char chunk[65536];
        const qint64 n = Receive(connection, chunk, sizeof chunk);
        if (n <= 0) {
            // A client that closes with unread bytes on its socket resets the connection.
            m_ended = n == 0 || LastWasReset();
            return false;
        }
        buffer.append(chunk, n);
        if (m_readGapMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(m_readGapMs));
    }
}

void RecordingServer::Serve() {
    if (!WaitFor(m_listener, POLLIN, WaitLimitMs))
        return;
    const Handle connection = Accept(m_listener);
    if (connection == Invalid)
        return;
    SetNoDelay(connection);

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
            TestSockets::Send(connection, segment.constData(), segment.size());
            // Lets each piece leave as a segment of its own rather than coalesced with the next.
            std::this_thread::sleep_for(std::chrono::milliseconds(answer.gapMs));
        }
    }
    // Whatever comes after the script is recorded until the client closes.
    while (open && ReadCommand(connection, buffer)) {
    }
    m_trailing = buffer;
    Close(connection);
}
