#include "sim/HostAddress.h"

#include "loopback/Addresses.h"
#include "platform/Ipv4.h"
#include "sim/SimError.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace HostAddress {

namespace {

QString DeviceAddress(int last) {
    return QStringLiteral("127.0.0.%1").arg(last);
}

} // namespace

bool IsIPv4(const QString& text) {
    in_addr parsed{};
    return inet_pton(AF_INET, text.toLatin1().constData(), &parsed) == 1;
}

bool PortIsFree(const QString& address, quint16 port) {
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

QString FirstFreeDeviceAddress(quint16 pagePort) {
    // The addresses above belong to the tests and the end-to-end test, which run beside a simulator.
    for (int last = Loopback::SimDeviceFirst; last <= Loopback::SimDeviceLast; ++last) {
        const QString candidate = DeviceAddress(last);
        if (PortIsFree(candidate, Loopback::KeyStorePort) && PortIsFree(candidate, pagePort))
            return candidate;
    }
    throw SimError(QStringLiteral("no loopback address %1 .. %2 has port %3 and %4 free")
                       .arg(DeviceAddress(Loopback::SimDeviceFirst), DeviceAddress(Loopback::SimDeviceLast))
                       .arg(Loopback::KeyStorePort)
                       .arg(pagePort));
}

QString Resolve(const QString& host) {
    if (const std::optional<QString> address = Ipv4::Lookup(host))
        return *address;
    throw SimError(QStringLiteral("the cloud host \"%1\" has no IPv4 address").arg(host));
}

} // namespace HostAddress
