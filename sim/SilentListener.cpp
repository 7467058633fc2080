#include "sim/SilentListener.h"

#include "sim/SimError.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::~SilentListener() {
    Stop();
}

void SilentListener::Start(const QString& address, quint16 port) {
    Stop();
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1)
        throw SimError(QStringLiteral("not an IPv4 address: %1").arg(address));
    m_listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int yes = 1;
    if (m_listener < 0 || setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) != 0 ||
        bind(m_listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        listen(m_listener, 16) != 0 || pipe2(m_wake, O_CLOEXEC) != 0) {
        Stop();
        throw SimError(QStringLiteral("cannot serve on %1:%2 (port busy?)").arg(address).arg(port));
    }
    m_thread = std::thread([this] { Run(); });
}

void SilentListener::Stop() {
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (const int fd : m_held)
        close(fd);
    m_held.clear();
    for (int* fd : {&m_listener, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}

void SilentListener::Run() {
    std::vector<pollfd> watched;
    bool backOff = false; // accept failed for want of descriptors: wait before the next try
    while (true) {
        watched.assign({{m_wake[0], POLLIN, 0}});
        // Full (or out of descriptors), the listener is left alone: the next clients wait in its queue.
        const bool accepting = m_held.size() < MaxHeld && !backOff;
        watched.push_back({accepting ? m_listener : -1, POLLIN, 0});
        for (const int fd : m_held)
            watched.push_back({fd, POLLIN, 0});
        const int ready = poll(watched.data(), watched.size(), backOff ? 100 : -1);
        backOff = false;
        if (ready < 0 && errno != EINTR)
            return;
        if (ready <= 0)
            continue;
        if (watched[0].revents != 0)
            return;
        // A client's bytes are read and dropped; its close (or a broken connection) frees its place.
        std::vector<int> kept;
        for (std::size_t i = 2; i < watched.size(); ++i) {
            char sink[4096];
            if (watched[i].revents != 0 && read(watched[i].fd, sink, sizeof sink) <= 0)
                close(watched[i].fd);
            else
                kept.push_back(watched[i].fd);
        }
        m_held.swap(kept);
        if (watched[1].revents != 0) {
            const int client = accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_held.push_back(client);
            else
                backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        }
    }
}
