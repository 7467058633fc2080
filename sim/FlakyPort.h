// FlakyPort: a device's key store port that closes its first connections at once, reading and
// writing nothing, as a device still booting or a flaky network does; every later connection is
// relayed to the key store, which listens behind it on a port of its own. At most MaxRelayed are
// relayed at once, further ones wait unaccepted.
#pragma once

#include "sim/PortThread.h"

#include <QByteArray>
#include <QString>

#include <netinet/in.h>

#include <vector>

class FlakyPort {
public:
    static constexpr std::size_t MaxRelayed = 64;

    FlakyPort() = default;
    ~FlakyPort();
    FlakyPort(const FlakyPort&) = delete;
    FlakyPort& operator=(const FlakyPort&) = delete;

    // Binds address:port at once, so a busy port is told here (SimError). The first `closes`
    // connections are closed; each later one is relayed to address:keyStorePort.
    void Start(const QString& address, quint16 port, int closes, quint16 keyStorePort);
    void Stop();

private:
    // A relayed connection: the client's end [0] and the key store's [1], and what each end sent
    // that the other has not taken yet.
    struct Relay {
        int ends[2];
        QByteArray pending[2];
    };

    void Run(int listener, int wake);
    // A new client: closed while closes are left, else relayed.
    void Take(int client);

    sockaddr_in m_keyStore{};
    // The thread's alone while it runs.
    int m_closesLeft = 0;
    std::vector<Relay> m_relays;
    PortThread m_port;
};
