// Taking a URL apart for the HTTP GET.
#include "cloud/HttpUrl.h"

#include "cloud/HttpError.h"
#include "platform/Ipv4.h"

namespace {

// The wire is ASCII: every character beyond it (a surrogate pair counting as one) goes as "?".
QByteArray ToWireAscii(QStringView text) {
    QByteArray bytes;
    bytes.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c.unicode() < 0x80) {
            bytes.append(char(c.unicode()));
            continue;
        }
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate())
            ++i;
        bytes.append('?');
    }
    return bytes;
}

// A CR or LF would let the URL add header lines of its own; a NUL would cut the request short.
void RefuseLineBreaks(const QByteArray& bytes, const char* what) {
    for (const char c : bytes) {
        if (c == '\r' || c == '\n' || c == '\0')
            throw HttpError(QStringLiteral("control character in the URL's ") + QLatin1String(what));
    }
}

// Only what a host name or an IP literal holds. Anything else would reach libcurl as something
// else: a character beyond ASCII sent as "?" starts a query there (the host cut short, the port
// lost), and a percent sign is decoded into another host.
bool IsHostText(QStringView host, bool bracketed) {
    if (bracketed)
        host = host.mid(1, host.size() - 2);
    for (const QChar c : host) {
        const char16_t u = c.unicode();
        const bool hexDigit = (u >= '0' && u <= '9') || (u >= 'a' && u <= 'f') || (u >= 'A' && u <= 'F');
        const bool allowed = bracketed ? hexDigit || u == ':' || u == '.'
                                       : (u >= 'a' && u <= 'z') || (u >= 'A' && u <= 'Z') ||
                                             (u >= '0' && u <= '9') || u == '-' || u == '.';
        if (!allowed)
            return false;
    }
    return true;
}

} // namespace

HttpUrl HttpUrl::Parse(const QString& url) {
    if (url.isEmpty())
        throw HttpError("empty URL");

    // A backslash before the query stands for a slash, the authority's end included.
    QString text = url;
    const qsizetype queryMark = text.indexOf(u'?');
    for (qsizetype i = 0; i < (queryMark < 0 ? text.size() : queryMark); ++i) {
        if (text[i] == u'\\')
            text[i] = u'/';
    }

    const qsizetype schemeEnd = text.indexOf(u"://");
    if (schemeEnd <= 0)
        throw HttpError("URL without a scheme");
    const QString scheme = text.left(schemeEnd).toLower();
    HttpUrl result;
    if (scheme == u"https")
        result.secure = true;
    else if (scheme != u"http")
        throw HttpError("unsupported URL scheme");
    const int defaultPort = result.secure ? 443 : 80;

    const QStringView rest = QStringView(text).mid(schemeEnd + 3);
    qsizetype authorityEnd = 0;
    while (authorityEnd < rest.size() && rest[authorityEnd] != u'/' && rest[authorityEnd] != u'?' &&
           rest[authorityEnd] != u'#')
        ++authorityEnd;
    QStringView authority = rest.left(authorityEnd);
    QStringView remainder = rest.mid(authorityEnd);

    // User information is never sent.
    const qsizetype at = authority.lastIndexOf(u'@');
    if (at >= 0)
        authority = authority.mid(at + 1);

    QStringView hostText;
    QStringView portText;
    if (authority.startsWith(u'[')) {
        const qsizetype close = authority.indexOf(u']');
        if (close < 0)
            throw HttpError("unterminated IPv6 literal in the URL");
        hostText = authority.left(close + 1);
        const QStringView after = authority.mid(close + 1);
        if (!after.isEmpty()) {
            if (!after.startsWith(u':'))
                throw HttpError("bad port in the URL");
            portText = after.mid(1);
        }
        result.ipv6Literal = true;
    } else {
        const qsizetype colon = authority.lastIndexOf(u':');
        hostText = colon < 0 ? authority : authority.left(colon);
        if (colon >= 0)
            portText = authority.mid(colon + 1);
    }
    if (hostText.isEmpty() || hostText == u"[]")
        throw HttpError("URL without a host");
    if (!IsHostText(hostText, result.ipv6Literal))
        throw HttpError("character in the URL's host that no host name or IP address holds");
    // A host of numbers alone is held to the device address's rule: libcurl would hand "0x7f.1" or
    // "0177.0.0.1" to the system's parser, which reads them as some other address.
    if (!result.ipv6Literal) {
        const QString host = hostText.toString();
        if (!Ipv4::DottedQuad(host) && !Ipv4::IsHostName(host))
            throw HttpError("URL host of numbers that is not four decimal numbers 0..255 without leading "
                            "zeros");
    }

    result.port = defaultPort;
    if (!portText.isEmpty()) {
        bool ok = false;
        const int port = portText.toInt(&ok, 10);
        if (!ok || port < 1 || port > 65535 || portText.startsWith(u'+') || portText.startsWith(u'-'))
            throw HttpError("bad port in the URL");
        result.port = port;
    }

    // The query starts at the first question mark; the fragment at a number sign in the query, or
    // in the path when there is no query.
    const qsizetype query = remainder.indexOf(u'?');
    const qsizetype hash = remainder.indexOf(u'#', query < 0 ? 0 : query);
    if (hash >= 0)
        remainder = remainder.left(hash);
    QString target = remainder.toString();
    if (!target.startsWith(u'/'))
        target.prepend(u'/');

    result.host = ToWireAscii(hostText);
    result.requestTarget = ToWireAscii(target);
    RefuseLineBreaks(result.host, "host");
    RefuseLineBreaks(result.requestTarget, "path or query");

    result.hostHeader = result.host;
    if (result.port != defaultPort)
        result.hostHeader += ':' + QByteArray::number(result.port);
    result.connectUrl = (result.secure ? QByteArray("https://") : QByteArray("http://")) + result.host + ':' +
                        QByteArray::number(result.port) + '/';
    return result;
}
