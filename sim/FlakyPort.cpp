#include "sim/FlakyPort.h"

#include "sim/SimError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

bool Retry(int error) {
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

// One end of a relay: passes toSend on to fd as far as it takes it, and reads what fd sends into
// received; false once fd has closed or failed, which ends the relay.
bool Serve(int fd, QByteArray& toSend, QByteArray& received, short events) {
    if (events & POLLOUT) {
        const ssize_t sent =
            send(fd, toSend.constData(), static_cast<size_t>(toSend.size()), MSG_NOSIGNAL | MSG_DONTWAIT);
        if (sent < 0 && !Retry(errno))
            return false;
        if (sent > 0)
            toSend.remove(0, sent);
    }
    if (events & POLLIN) {
        char buffer[16384];
        const ssize_t got = recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
        if (got == 0 || (got < 0 && !Retry(errno)))
            return false;
        if (got > 0)
            received.append(buffer, got);
        return true;
    }
    return (events & (POLLERR | POLLHUP | POLLNVAL)) == 0;
}

} // namespace

FlakyPort::~FlakyPort() {
    Stop();
}

void FlakyPort::Start(const QString& address, quint16 port, int closes, quint16 keyStorePort) {
    Stop();
    m_keyStore = sockaddr_in{};
    m_keyStore.sin_family = AF_INET;
    m_keyStore.sin_port = htons(keyStorePort);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &m_keyStore.sin_addr) != 1)
        throw SimError(QStringLiteral("not an IPv4 address: %1").arg(address));
    m_closesLeft = closes;
    m_port.Start(address, port, [this](int listener, int wake) { Run(listener, wake); });
}

void FlakyPort::Stop() {
    m_port.Stop();
    for (const Relay& relay : m_relays) {
        close(relay.ends[0]);
        close(relay.ends[1]);
    }
    m_relays.clear();
}

void FlakyPort::Take(int client) {
    if (m_closesLeft > 0) {
        --m_closesLeft;
        close(client);
        return;
    }
    const int keyStore = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (keyStore < 0 ||
        connect(keyStore, reinterpret_cast<const sockaddr*>(&m_keyStore), sizeof m_keyStore) != 0) {
        // The key store is gone (the simulator is stopping): the client learns it from the close.
        if (keyStore >= 0)
            close(keyStore);
        close(client);
        return;
    }
    // Requests and replies are small and go back and forth: none may wait for a delayed ACK.
    const int yes = 1;
    for (const int fd : {client, keyStore})
        setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &yes, sizeof yes);
    m_relays.push_back(Relay{{client, keyStore}, {}});
}

void FlakyPort::Run(int listener, int wake) {
    std::vector<pollfd> watched;
    bool backOff = false; // accept failed for want of descriptors: wait before the next try
    while (true) {
        watched.assign({{wake, POLLIN, 0}});
        const bool accepting = m_relays.size() < MaxRelayed && !backOff;
        watched.push_back({accepting ? listener : -1, POLLIN, 0});
        // An end is read only once what it sent before has been passed on: nothing piles up, and its
        // close is seen only after all it sent has gone through.
        for (const Relay& relay : m_relays) {
            for (const int side : {0, 1}) {
                const short events = static_cast<short>((relay.pending[side].isEmpty() ? POLLIN : 0) |
                                                        (relay.pending[1 - side].isEmpty() ? 0 : POLLOUT));
                watched.push_back({relay.ends[side], events, 0});
            }
        }
        const int ready = poll(watched.data(), watched.size(), backOff ? 100 : -1);
        backOff = false;
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0)
            return;
        std::vector<Relay> kept;
        for (std::size_t r = 0; r < m_relays.size(); ++r) {
            Relay& relay = m_relays[r];
            bool open = true;
            for (const int side : {0, 1}) {
                const short events = watched[2 + 2 * r + static_cast<std::size_t>(side)].revents;
                open = open && Serve(relay.ends[side], relay.pending[1 - side], relay.pending[side], events);
            }
            if (open) {
                kept.push_back(std::move(relay));
            } else {
                close(relay.ends[0]);
                close(relay.ends[1]);
            }
        }
        m_relays.swap(kept);
        if (watched[1].revents != 0) {
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                Take(client);
            else
                backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        }
    }
}
