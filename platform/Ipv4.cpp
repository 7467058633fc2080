#include "platform/Ipv4.h"

#include <QRegularExpression>

#ifdef _WIN32
#include <winsock2.h>
#include <ws2tcpip.h>
#else
#include <arpa/inet.h>
#include <netdb.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace Ipv4 {

std::optional<QString> DottedQuad(const QString& text) {
    // Anchored at the very end: "$" alone would also match before a final line break.
    static const QRegularExpression dottedQuad(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:(?:0|[1-9][0-9]{0,2})\\.){3}(?:0|[1-9][0-9]{0,2})")));
    if (!dottedQuad.match(text).hasMatch())
        return std::nullopt;
    for (const QStringView part : QStringView(text).split(u'.')) {
        if (part.toInt() > 255)
            return std::nullopt;
    }
    return text;
}

bool IsHostName(const QString& text) {
    // Labels that are all decimal or 0x-hexadecimal numbers: the system's address parser takes
    // such a text as an address, reading leading zeros as octal and fewer than four numbers as a
    // short form; no host name looks like that.
    static const QRegularExpression numeric(QRegularExpression::anchoredPattern(
        QStringLiteral("(?:[0-9]*|0[xX][0-9A-Fa-f]*)(?:\\.(?:[0-9]*|0[xX][0-9A-Fa-f]*))*")));
    if (text.isEmpty() || numeric.match(text).hasMatch())
        return false;
    for (const QChar c : text) {
        if (c.category() == QChar::Other_Control || c.isSpace() || c == u':')
            return false;
    }
    return true;
}

std::optional<QString> Lookup(const QString& host) {
    if (host.isEmpty())
        return std::nullopt;
#ifdef _WIN32
    // The resolver is Winsock's; a program may look a name up before it opens any socket.
    static const bool started = [] {
        WSADATA data;
        return WSAStartup(MAKEWORD(2, 2), &data) == 0;
    }();
    if (!started)
        return std::nullopt;
#endif
    addrinfo hints{};
    hints.ai_family = AF_INET;
    hints.ai_socktype = SOCK_STREAM;
    addrinfo* found = nullptr;
    if (getaddrinfo(host.toUtf8().constData(), nullptr, &hints, &found) != 0 || found == nullptr)
        return std::nullopt;
    char text[INET_ADDRSTRLEN] = {};
    const auto* address = reinterpret_cast<const sockaddr_in*>(found->ai_addr);
    const bool ok = inet_ntop(AF_INET, &address->sin_addr, text, sizeof text) != nullptr;
    freeaddrinfo(found);
    if (!ok)
        return std::nullopt;
    return QString::fromLatin1(text);
}

} // namespace Ipv4
