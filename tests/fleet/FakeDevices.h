// Key stores that answer what a run reads first, firmware and clock, and then misbehave: one that
// answers slowly (each connection held a while, as a busy device holds it) and one that stops
// reading once the transfer begins; or one that closes every connection at once, as a device still
// starting up does. Each listens on port 6379 of its own loopback address; one
// thread serves them all.
#pragma once

#include "fixtures/net/TestSockets.h"

#include <QByteArray>
#include <QList>

#include <atomic>
#include <chrono>
#include <thread>

class FakeDevices {
public:
    enum class Behaviour {
        AnswersSlowly,   // the firmware's reply comes `delay` after the connection
        StopsAtTransfer, // after the clock's reply, nothing more is read from the connection
        ClosesAtOnce,    // every connection closed as soon as it is accepted, nothing read or said
        // Devices that answer firmware and clock, then break off at one command: what the run wrote
        // before it is what the report must tell.
        HasNoClock,        // the clock's GET answered with nil: a key store, but no Velora
        ClosesAtClockPush, // the clock three hours behind; the connection closed as the push arrives
        ClosesAtDel,       // DEL dcmds taken, then the connection closed unanswered
        RefusesRpush,      // DEL answered, RPUSH answered with an error
        ClosesInRpush,     // DEL answered, the connection closed while RPUSH arrives
        RefusesLpush,      // DEL and RPUSH answered, LPUSH ("#1") answered with an error
    };

    FakeDevices(const QList<QByteArray>& addresses, Behaviour behaviour,
                std::chrono::milliseconds delay = std::chrono::milliseconds(0));
    ~FakeDevices();
    FakeDevices(const FakeDevices&) = delete;
    FakeDevices& operator=(const FakeDevices&) = delete;

    int Connections() const { return m_connections.load(); }

private:
    void Serve();

    Behaviour m_behaviour;
    std::chrono::milliseconds m_delay;
    QList<TestSockets::Handle> m_listeners;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_connections{0};
    std::thread m_thread;
};
