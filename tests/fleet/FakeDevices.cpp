/*
 * Plays key stores over real sockets, on one thread that polls the listeners and their connections
 * together. The constructor binds a listener per address and then starts the thread; Serve
 * accepts, reads, and takes a connection from the firmware's reply to the clock's, after which
 * commands are cut off the received bytes and answered one by one. The behaviour decides where
 * that path is broken off. While the thread runs, it shares just the two atomics with the test:
 * the stop flag and the connection count.
 */
#include "FakeDevices.h"

#include "run/UpdateRun.h"

#include <QDateTime>

#include <vector>

#ifndef _WIN32
#include <fcntl.h>
#endif

namespace {

// The program under test is started while these sockets are open: it must not inherit them (a test
// of its file limit would count them as its own).
void KeepFromChildren(TestSockets::Handle socket) {
#ifndef _WIN32
    ::fcntl(socket, F_SETFD, FD_CLOEXEC);
#else
    Q_UNUSED(socket);
#endif
}

struct Connection {
    TestSockets::Handle socket;
    std::chrono::steady_clock::time_point accepted;
    // Bytes read but not yet answered: emptied with each of the first two replies, then shortened
    // command by command.
    QByteArray received;
    int answered = 0; // 1: firmware, 2: clock
    bool reading = true;
};

// A bulk string of the Redis protocol, length first: "2.4.0" becomes "$5\r\n2.4.0\r\n".
QByteArray Bulk(const QByteArray& value) {
    return '$' + QByteArray::number(value.size()) + "\r\n" + value + "\r\n";
}

// The first whole command in bytes (an array of bulk strings): its length and its name; 0 while it
// has not all come.
qsizetype WholeCommand(const QByteArray& bytes, QByteArray* name) {
    qsizetype at = 0;
    // Reads a header such as "$5\r\n" at the current place and moves past it. Gives -1, without
    // moving, when another kind of byte stands there or the line's end has not come yet.
    const auto number = [&](char kind) -> qint64 {
        if (at >= bytes.size() || bytes[at] != kind)
            return -1;
        const qsizetype end = bytes.indexOf("\r\n", at);
        if (end < 0)
            return -1;
        const qint64 value = bytes.mid(at + 1, end - at - 1).toLongLong();
        at = end + 2;
        return value;
    };
    // "*2\r\n$3\r\nDEL\r\n$5\r\ndcmds\r\n" gives count 2; at goes from 4 to 13 after DEL and to 24
    // after dcmds, so the length is 24 and the name DEL.
    const qint64 count = number('*');
    for (qint64 i = 0; i < count; ++i) {
        const qint64 length = number('$');
        // The 2 is for the line break after the value: without it a command would pass as whole
        // and leave a stray "\r\n" before the next one. The name may already be set when 0 is
        // returned, so the caller has to look at the length first.
        if (length < 0 || at + length + 2 > bytes.size())
            return 0;
        if (i == 0)
            *name = bytes.mid(at, length).toUpper();
        at += length + 2;
    }
    return count < 0 ? 0 : at;
}

} // namespace

FakeDevices::FakeDevices(const QList<QByteArray>& addresses, Behaviour behaviour,
                         std::chrono::milliseconds delay)
    : m_behaviour(behaviour), m_delay(delay) {
    for (const QByteArray& address : addresses) {
        const TestSockets::Handle listener = TestSockets::Bind(address, UpdateRun::kDevicePort, 128);
        if (listener == TestSockets::Invalid)
            qFatal("cannot listen on %s:%d", address.constData(), UpdateRun::kDevicePort);
        KeepFromChildren(listener);
        m_listeners << listener;
    }
    // Started last, since Serve reads m_listeners without a lock.
    m_thread = std::thread([this] { Serve(); });
}

FakeDevices::~FakeDevices() {
    // Serve sees the flag at its next round. The listeners are closed after the join, because the
    // thread polls them until then.
    m_stopping.store(true);
    m_thread.join();
    for (const TestSockets::Handle listener : m_listeners)
        TestSockets::Close(listener);
}

void FakeDevices::Serve() {
    std::vector<Connection> connections;
    while (!m_stopping.load()) {
        std::vector<TestSockets::PollEntry> entries;
        for (const TestSockets::Handle listener : m_listeners)
            entries.push_back({listener, POLLIN, 0});
        // A connection that has stopped reading keeps its entry, with no events asked for, so that
        // entry and connection indexes stay in step.
        for (const Connection& c : connections)
            entries.push_back({c.socket, short(c.reading ? POLLIN : 0), 0});
        // The short timeout lets the loop come round without traffic: a delayed reply falls due
        // and the stop flag is set without any socket waking it.
        TestSockets::Poll(entries.data(), int(entries.size()), 20);
        for (qsizetype i = 0; i < m_listeners.size(); ++i) {
            if (entries[size_t(i)].revents & POLLIN) {
                const TestSockets::Handle socket = TestSockets::Accept(m_listeners[i]);
                if (socket != TestSockets::Invalid && m_behaviour == Behaviour::ClosesAtOnce) {
                    // Counted before the close, so a test that has seen the connection end finds
                    // it in Connections().
                    ++m_connections;
                    TestSockets::Close(socket);
                } else if (socket != TestSockets::Invalid) {
                    KeepFromChildren(socket);
                    connections.push_back({socket, std::chrono::steady_clock::now(), {}});
                    ++m_connections;
                }
            }
        }
        const auto now = std::chrono::steady_clock::now();
        // Entries past the listeners are the connections as they were before this round's accepts.
        std::vector<bool> closed(connections.size(), false);
        for (size_t i = 0; i < connections.size(); ++i) {
            Connection& c = connections[i];
            const size_t entry = size_t(m_listeners.size()) + i;
            // A connection accepted in this round has no entry yet and is first read in the next
            // one.
            if (entry < entries.size() && c.reading &&
                (entries[entry].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const qint64 n = TestSockets::Receive(c.socket, buffer, sizeof buffer);
                if (n <= 0) {
                    // The end of the stream or an error. Only marked here: erasing now would shift
                    // the connections behind it away from their entries.
                    closed[i] = true;
                    continue;
                }
                c.received.append(buffer, qsizetype(n));
            }
            // The firmware's reply no sooner than the delay after the connection; the clock's at once.
            if (c.answered == 0 && c.received.contains("\r\nfirmware\r\n") && now - c.accepted >= m_delay) {
                const QByteArray reply = Bulk("2.4.0");
                TestSockets::Send(c.socket, reply.constData(), reply.size());
                c.answered = 1;
                c.received.clear();
            }
            if (c.answered == 1 && c.received.contains("\r\nrpi-timestamp\r\n")) {
                // 3 * 3600 is 10800 seconds behind the present time, which makes the run push its
                // clock; the other behaviours that give a time give the current one.
                const qint64 lag = m_behaviour == Behaviour::ClosesAtClockPush ? 3 * 3600 : 0;
                const QByteArray reply =
                    m_behaviour == Behaviour::HasNoClock
                        ? QByteArray("$-1\r\n")
                        : Bulk(QByteArray::number(QDateTime::currentSecsSinceEpoch() - lag));
                TestSockets::Send(c.socket, reply.constData(), reply.size());
                c.answered = 2;
                c.received.clear();
                // The connection stays open but unread, so the sender meets a full buffer and not
                // a close.
                c.reading = m_behaviour != Behaviour::StopsAtTransfer;
            }
            // From here each command in turn, answered or broken off as the behaviour says.
            while (c.answered >= 2 && !closed[i]) {
                QByteArray name;
                qsizetype length = WholeCommand(c.received, &name);
                // A command cut off as it arrives: its start is enough.
                if (length == 0 && m_behaviour == Behaviour::ClosesInRpush &&
                    c.received.contains("\r\nRPUSH\r\n"))
                    closed[i] = true;
                if (length == 0)
                    break;
                // Taken off before the reply, so several commands that arrived together are
                // answered in their order.
                c.received.remove(0, length);
                // An integer reply, for commands not singled out below, such as DEL, RPUSH and
                // LPUSH when they are accepted.
                QByteArray reply = ":1\r\n";
                if ((name == "SET" && m_behaviour == Behaviour::ClosesAtClockPush) ||
                    (name == "DEL" && m_behaviour == Behaviour::ClosesAtDel) ||
                    (name == "RPUSH" && m_behaviour == Behaviour::ClosesInRpush))
                    closed[i] = true;
                else if ((name == "RPUSH" && m_behaviour == Behaviour::RefusesRpush) ||
                         (name == "LPUSH" && m_behaviour == Behaviour::RefusesLpush))
                    reply = "-ERR refused\r\n";
                else if (name == "SET")
                    reply = "+OK\r\n";
                if (!closed[i])
                    TestSockets::Send(c.socket, reply.constData(), reply.size());
            }
        }
        // From the back, so that an erase does not move the connections still to be looked at.
        for (size_t i = closed.size(); i-- > 0;) {
            if (closed[i]) {
                TestSockets::Close(connections[i].socket);
                connections.erase(connections.begin() + qsizetype(i));
            }
        }
    }
    for (const Connection& c : connections)
        TestSockets::Close(c.socket);
}
