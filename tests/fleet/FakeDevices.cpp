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
    QByteArray received;
    int answered = 0; // 1: firmware, 2: clock
    bool reading = true;
};

QByteArray Bulk(const QByteArray& value) {
    return '$' + QByteArray::number(value.size()) + "\r\n" + value + "\r\n";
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
    m_thread = std::thread([this] { Serve(); });
}

FakeDevices::~FakeDevices() {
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
        for (const Connection& c : connections)
            entries.push_back({c.socket, short(c.reading ? POLLIN : 0), 0});
        TestSockets::Poll(entries.data(), int(entries.size()), 20);
        for (qsizetype i = 0; i < m_listeners.size(); ++i) {
            if (entries[size_t(i)].revents & POLLIN) {
                const TestSockets::Handle socket = TestSockets::Accept(m_listeners[i]);
                if (socket != TestSockets::Invalid && m_behaviour == Behaviour::ClosesAtOnce) {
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
            if (entry < entries.size() && c.reading &&
                (entries[entry].revents & (POLLIN | POLLHUP | POLLERR))) {
                char buffer[4096];
                const qint64 n = TestSockets::Receive(c.socket, buffer, sizeof buffer);
                if (n <= 0) {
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
                const QByteArray reply = Bulk(QByteArray::number(QDateTime::currentSecsSinceEpoch()));
                TestSockets::Send(c.socket, reply.constData(), reply.size());
                c.answered = 2;
                c.received.clear();
                c.reading = m_behaviour != Behaviour::StopsAtTransfer;
            }
        }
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
