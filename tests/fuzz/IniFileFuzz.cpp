// A write of one key into a file of arbitrary bytes must leave every other key reading as before.
#include "settings/IniFile.h"

#include "platform/AnsiCodePage.h"

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QList>
#include <QPair>
#include <QString>
#include <QTemporaryDir>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

using Key = QPair<QString, QString>;

// The file's text by its byte-order mark, as the reader sees it; good enough to find the names
// the file holds.
QString FileText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        QString text;
        for (qsizetype i = 2; i + 1 < bytes.size(); i += 2) {
            const uchar a = uchar(bytes[i]), b = uchar(bytes[i + 1]);
            text.append(QChar(little ? char16_t(a | b << 8) : char16_t(b | a << 8)));
        }
        return text;
    }
    return AnsiCodePage::Decode(bytes);
}

// Every section and key name the file's lines hold, and a few that are absent.
QList<Key> KeysOf(const QByteArray& bytes) {
    QList<Key> keys{{QStringLiteral("s"), QStringLiteral("k")}, {QStringLiteral("a"), QStringLiteral("b")}};
    QString text = FileText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QString section;
    bool inSection = false;
    for (const QString& line : text.split(u'\n')) {
        if (line.startsWith(u'[') && line.contains(u']')) {
            section = line.mid(1, line.lastIndexOf(u']') - 1).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inSection || eq <= 0 || line.startsWith(u';'))
            continue;
        keys.append({section, line.left(eq).trimmed()});
    }
    return keys;
}

// Names the writer cannot mistake for anything else.
QString Name(const QByteArray& bytes, qsizetype from, qsizetype count) {
    QString name;
    for (qsizetype i = from; i < from + count && i < bytes.size(); ++i)
        name.append(QChar(u'a' + uchar(bytes[i]) % 26));
    return name.isEmpty() ? QStringLiteral("x") : name;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir;
    static const QString fileName = QDir(dir.path()).filePath(QStringLiteral("fuzz.ini"));
    if (size < 4)
        return 0;
    // Four bytes of header: lengths of the section and key names and of the value, then those,
    // then the file's bytes.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype sectionLength = 1 + data[0] % 4, keyLength = 1 + data[1] % 4, valueLength = data[2] % 16;
    const bool knownName = data[3] & 1; // aim at a name the file already holds
    qsizetype at = 4;
    QString section = Name(input, at, sectionLength);
    at += sectionLength;
    QString key = Name(input, at, keyLength);
    at += keyLength;
    const QString value = QString::fromLatin1(input.mid(at, valueLength));
    at += valueLength;
    // Every read opens the file anew: a small file and a few keys keep the runs quick.
    const QByteArray fileBytes = input.mid(at, 1024);

    QFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        std::abort();
    file.write(fileBytes);
    file.close();

    const QList<Key> keys = KeysOf(fileBytes).mid(0, 24);
    if (knownName && keys.size() > 2) {
        const Key& known = keys[2 + (data[3] >> 1) % (keys.size() - 2)];
        section = known.first;
        key = known.second;
    }
    TIniFile ini(fileName);
    const QString absent = QStringLiteral("\x01absent");
    QList<QString> before;
    for (const Key& k : keys)
        before.append(ini.ReadString(k.first, k.second, absent));
    try {
        ini.WriteString(section, key, value);
    } catch (const EIniFileException&) {
        std::abort(); // the folder exists: every write must succeed
    }
    for (qsizetype i = 0; i < keys.size(); ++i) {
        const Key& k = keys[i];
        if (k.first.compare(section, Qt::CaseInsensitive) == 0 &&
            k.second.compare(key, Qt::CaseInsensitive) == 0)
            continue;
        if (ini.ReadString(k.first, k.second, absent) != before[i])
            std::abort();
    }
    return 0;
}
