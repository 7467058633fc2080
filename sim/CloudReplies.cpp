/*
 * Looks up a device address by serial and turns a script into base64 text or a changed copy, each
 * function working from its arguments alone.
 */
#include "sim/CloudReplies.h"

#include <QList>

namespace CloudReplies {

QString Lookup(const QString& serial, const QString& field, const QHash<QString, QString>& addresses) {
    const auto known = addresses.constFind(serial);
    if (known != addresses.constEnd() && field == QStringLiteral("LocalIP"))
        return *known;
    return QStringLiteral("unknown");
}

QByteArray EncodeScript(const QByteArray& script) {
    constexpr qsizetype LineLength = 76;
    const QByteArray base64 = script.toBase64();
    QByteArray wrapped;
    // A 58-byte script gives 80 base64 characters, so one line of 76 and one of 4; an empty script
    // gives no line.
    for (qsizetype at = 0; at < base64.size(); at += LineLength)
        wrapped += base64.mid(at, LineLength) + "\r\n";
    return wrapped;
}

QByteArray TamperScript(const QByteArray& script) {
    const QByteArray changed = "echo \"changed after signing\"";
    QList<QByteArray> lines = script.split('\n');
    for (QByteArray& line : lines) {
        // Lines that are empty or hold only CRs are passed over; a replaced line keeps its CR.
        if (!QByteArray(line).replace('\r', QByteArray()).isEmpty()) {
            line = changed + (line.endsWith('\r') ? "\r" : "");
            return lines.join('\n');
        }
    }
    return script + changed + '\n';
}

} // namespace CloudReplies
