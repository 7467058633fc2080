// THostAddress: the few address questions the simulator asks before it binds anything.
#pragma once

#include <QString>

class THostAddress {
public:
    // Four dotted decimal numbers, as inet_pton takes them.
    static bool IsIPv4(const QString& text);
    // Nothing listens on address:port yet (a bind succeeds there).
    static bool PortIsFree(const QString& address, quint16 port);
    // The first of 127.0.0.2 .. 127.0.0.254 where both the key store port 6379 and pagePort are free.
    static QString FirstFreeDeviceAddress(quint16 pagePort);
    // The IPv4 address a host name stands for; raises ESimError when it has none.
    static QString Resolve(const QString& host);
};
