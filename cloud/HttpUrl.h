// A URL taken apart for the HTTP GET: where to connect, and the exact request target and Host
// header to send. Nothing is percent-encoded, decoded or normalised on the way.
#pragma once

#include <QByteArray>
#include <QString>

class HttpUrl {
public:
    // Raises HttpError for an empty URL, a missing or unsupported scheme, an empty host, a host
    // with a character beyond letters, digits, "-" and "." (hex digits, ":" and "." in brackets),
    // a host of only digits, full stops and 0x-numbers that is not a dotted quad as Ipv4::DottedQuad
    // takes it (no short, octal, hexadecimal or single-number form, no final full stop), a bad
    // port, or a CR, LF or NUL that would break the request apart.
    static HttpUrl Parse(const QString& url);

    bool secure = false;      // https
    bool ipv6Literal = false; // bracketed host: the only case that may resolve to IPv6
    QByteArray host;          // as written (brackets kept)
    int port = 0;
    QByteArray hostHeader;    // host, plus ":port" when not the scheme's default
    QByteArray requestTarget; // path and query as written, fragment cut off
    QByteArray connectUrl;    // scheme://host:port/ - tells libcurl where to connect, nothing more
};
