// The update script's format: Base64 with free line breaks around UTF-8 command lines.
#include "cloud/UpdateScript.h"

#include "cloud/HttpClient.h"
#include "cloud/Utf8.h"

#include <QByteArray>

namespace {

// Position in the standard alphabet. Every other character counts as 63 and still takes its place
// in the group; that includes NUL and U+0080..U+00FF (a body with such a byte read as Latin-1),
// so a stray byte garbles the script like any other foreign character instead of failing the run.
int SixBitValue(QChar c) {
    const char16_t u = c.unicode();
    if (u >= u'A' && u <= u'Z')
        return u - u'A';
    if (u >= u'a' && u <= u'z')
        return u - u'a' + 26;
    if (u >= u'0' && u <= u'9')
        return u - u'0' + 52;
    if (u == u'+')
        return 62;
    return 63;
}

} // namespace

namespace UpdateScript {

QString Fetch(const QString& url, const HttpOptions& options) {
    return HttpGet(url, options);
}

QString Decode(const QString& body) {
    QString text = body;
    text.remove(u'\n');
    text.remove(u'\r');

    // Only whole groups of four; a remainder of one to three characters is ignored.
    const qsizetype groups = text.size() / 4;
    QByteArray bytes;
    bytes.reserve(groups * 3);
    for (qsizetype g = 0; g < groups; ++g) {
        const qsizetype i = g * 4;
        const quint32 bits = quint32(SixBitValue(text[i])) << 18 | quint32(SixBitValue(text[i + 1])) << 12 |
                             quint32(SixBitValue(text[i + 2])) << 6 | quint32(SixBitValue(text[i + 3]));
        bytes.append(char(bits >> 16));
        bytes.append(char((bits >> 8) & 0xFF));
        bytes.append(char(bits & 0xFF));
    }
    // Padding counts only in the last whole group.
    if (groups > 0) {
        const qsizetype last = (groups - 1) * 4;
        if (text[last + 3] == u'=') {
            bytes.chop(1);
            if (text[last + 2] == u'=')
                bytes.chop(1);
        }
    }
    // One U+FFFD per malformed sequence; a byte-order mark stays as U+FEFF.
    return Utf8::Decode(bytes);
}

QStringList Split(const QString& scriptText) {
    QStringList lines;
    QString current;
    for (const QChar c : scriptText) {
        if (c == u'\n') {
            if (!current.isEmpty())
                lines.append(current);
            current.clear();
        } else if (c != u'\r') {
            current.append(c);
        }
    }
    if (!current.isEmpty())
        lines.append(current);
    return lines;
}

} // namespace UpdateScript
