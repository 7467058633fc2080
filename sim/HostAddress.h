// HostAddress: the few address questions the simulator asks before it binds anything.
#pragma once

#include <QString>

namespace HostAddress {

// Four dotted decimal numbers, as inet_pton takes them.
bool IsIPv4(const QString& text);
// Nothing listens on address:port yet (a bind succeeds there).
bool PortIsFree(const QString& address, quint16 port);
// The first of the simulator's device addresses (127.0.0.2 .. 127.0.0.99) where both the key store
// port and pagePort are free; raises SimError when none is.
QString FirstFreeDeviceAddress(quint16 pagePort);
// The IPv4 address a host name stands for; raises SimError when it has none.
QString Resolve(const QString& host);

} // namespace HostAddress
