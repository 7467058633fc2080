// The IPv4 address of a host name, through the system's resolver. IPv4 only: the device and the
// simulator speak nothing else.
#pragma once

#include <QString>

#include <optional>

namespace Ipv4 {

// The first IPv4 address of host as dotted text; none when the resolver has none (or fails).
// On Windows the caller must have started Winsock.
std::optional<QString> Lookup(const QString& host);

} // namespace Ipv4
