// SilentListener: a TCP port that accepts connections and never sends a byte back: a device whose
// key store hangs. What clients send is read and dropped; a connection stays open until the client
// closes it or the listener stops. At most MaxHeld are held at once, further ones wait unaccepted.
#pragma once

#include "sim/PortThread.h"

#include <QString>

#include <vector>

class SilentListener {
public:
    static constexpr std::size_t MaxHeld = 64;

    SilentListener() = default;
    ~SilentListener();
    SilentListener(const SilentListener&) = delete;
    SilentListener& operator=(const SilentListener&) = delete;

    // Binds and listens at once, so a busy port is told here (SimError).
    void Start(const QString& address, quint16 port);
    void Stop();

private:
    void Run(int listener, int wake);

    PortThread m_port;
    std::vector<int> m_held; // the thread's alone while it runs
};
