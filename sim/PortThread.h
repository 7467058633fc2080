// PortThread: a TCP port the simulator serves by hand (a silent or a flaky key store port): its
// listener, bound at once, and a thread that polls it beside a wake-up pipe until Stop.
#pragma once

#include <QString>

#include <functional>
#include <thread>

class PortThread {
public:
    // The thread's work: it polls wake beside its sockets and returns once wake is readable.
    using Body = std::function<void(int listener, int wake)>;

    PortThread() = default;
    ~PortThread();
    PortThread(const PortThread&) = delete;
    PortThread& operator=(const PortThread&) = delete;

    // Binds and listens at once, so a busy port is told here (SimError); then runs body.
    void Start(const QString& address, quint16 port, Body body);
    // Wakes the body, waits for it to return and closes the listener. The body's own sockets are
    // its owner's to close.
    void Stop();

private:
    int m_listener = -1;
    int m_wake[2] = {-1, -1}; // Stop writes to [1]; the body waits on [0]
    std::thread m_thread;
};
