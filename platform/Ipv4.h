// The IPv4 address of a host name, through the system's resolver, and the rule for which texts
// are an address, which a name, and which neither. IPv4 only: the device and the simulator speak
// nothing else.
#pragma once

#include <QString>

#include <optional>

namespace Ipv4 {

// Four decimal numbers 0..255 separated by full stops, none with a leading zero ("0" alone is one),
// given back as written; none for any other text, a final line break included. A leading zero is
// refused, not read as decimal: the browser and the system's parser read "010" as octal 8, so the
// device connected to and the update page opened would be two hosts.
std::optional<QString> DottedQuad(const QString& text);

// Whether a text that is not a dotted quad may go to the resolver. Refused: the empty text, control
// characters, white space, a colon (IPv6), and a text of only digits, full stops and 0x-numbers:
// the resolver would read that as an address other than the one written (leading zeros as octal,
// fewer than four numbers as a short form), which may be a public one. Together with DottedQuad
// this is the one rule for a host, wherever one enters: a device address and a URL's host alike.
bool IsHostName(const QString& text);

// The first IPv4 address of host as dotted text; none when the resolver has none (or fails).
// On Windows it starts Winsock itself when nothing has yet.
std::optional<QString> Lookup(const QString& host);

} // namespace Ipv4
