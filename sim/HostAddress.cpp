#include "HostAddress.h"

#include "SimError.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

bool THostAddress::IsIPv4(const QString& text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &parsed) == 1;
}

bool THostAddress::PortIsFree(const QString& address, quint16 port) {
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    if (fd < 0)
        return false;
    // The servers bind with SO_REUSEADDR too, so a port in TIME_WAIT counts as free, as it will be for them.
    const int yes = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    const bool parsed = inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) == 1;
    const bool free = parsed && bind(fd, reinterpret_cast<sockaddr*>(&where), sizeof where) == 0;
    close(fd);
    return free;
}

QString THostAddress::FirstFreeDeviceAddress(quint16 pagePort) {
    for (int last = 2; last < 255; ++last) {
        const QString candidate = QStringLiteral("127.0.0.%1").arg(last);
        if (PortIsFree(candidate, 6379) && PortIsFree(candidate, pagePort))
            return candidate;
    }
    throw ESimError(QStringLiteral("no loopback address 127.0.0.2 .. 127.0.0.254 has port 6379 and %1 free")
                        .arg(pagePort));
}

QString THostAddress::Resolve(const QString& host) {
    if (IsIPv4(host))
        return host;
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || !found)
        throw ESimError(QStringLiteral("the cloud host \"%1\" has no IPv4 address").arg(host));
    char text[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &reinterpret_cast<sockaddr_in*>(found->ai_addr)->sin_addr, text, sizeof text);
    freeaddrinfo(found);
    return QString::fromLatin1(text);
}
