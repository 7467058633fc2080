#include "sim/SilentListener.h"

#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

SilentListener::~SilentListener() {
    Stop();
}

void SilentListener::Start(const QString& address, quint16 port) {
    Stop();
    m_port.Start(address, port, [this](int listener, int wake) { Run(listener, wake); });
}

void SilentListener::Stop() {
    m_port.Stop();
    for (const int fd : m_held)
        close(fd);
    m_held.clear();
}

void SilentListener::Run(int listener, int wake) {
    std::vector<pollfd> watched;
    bool backOff = false; // accept failed for want of descriptors: wait before the next try
    while (true) {
        watched.assign({{wake, POLLIN, 0}});
        // Full (or out of descriptors), the listener is left alone: the next clients wait in its queue.
        const bool accepting = m_held.size() < MaxHeld && !backOff;
        watched.push_back({accepting ? listener : -1, POLLIN, 0});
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
            const int client = accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
            if (client >= 0)
                m_held.push_back(client);
            else
                backOff = errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM;
        }
    }
}
