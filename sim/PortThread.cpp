/*
 * Opens a listening IPv4 socket and a wake-up pipe in the caller's thread, then runs the body on a
 * new thread with the listener and the pipe's read end. Stop writes a byte to the pipe, joins the
 * thread and only then closes the descriptors, so the body is not left polling a closed one.
 */
#include "sim/PortThread.h"

#include "sim/SimError.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

PortThread::~PortThread() {
    Stop();
}

void PortThread::Start(const QString& address, quint16 port, Body body) {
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
        // No thread runs yet, so Stop just closes whichever descriptors were opened; those still
        // at -1 are skipped.
        Stop();
        throw SimError(QStringLiteral("cannot serve on %1:%2 (port busy?)").arg(address).arg(port));
    }
    m_thread = std::thread([this, body = std::move(body)] { body(m_listener, m_wake[0]); });
}

void PortThread::Stop() {
    if (m_thread.joinable()) {
        const char byte = 0;
        [[maybe_unused]] const ssize_t written = write(m_wake[1], &byte, 1);
        m_thread.join();
    }
    for (int* fd : {&m_listener, &m_wake[0], &m_wake[1]}) {
        if (*fd >= 0)
            close(*fd);
        *fd = -1;
    }
}
