// One TIniFile over a file of arbitrary bytes, given a few operations as the program and others mix
// them: writes, erases, the log's appends (with a key, or numbered), and the file changed behind the
// object's back (removed, cut, extended, replaced). After each operation of the object every key
// read before reads the same, except the one it wrote (which reads as written) or the section it
// erased (gone); a line break in a value never adds a key; a numbered line's number is above every
// number its section held and above the one given.
// The file lies in /dev/shm where there is one: every step writes it, and a disk's file system
// would make the runs few and the inputs short.
#include "settings/IniFile.h"

#include "platform/AnsiCodePage.h"
#include "platform/Text.h"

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

// Few keys to compare: each read opens the file anew.
constexpr qsizetype kMaxKeys = 16;
// The highest key name that counts as a line's number.
constexpr qint64 kMaxNumber = 999'999'999'999'999'999;

// The input, read from the front; past its end every byte is zero.
class Input {
public:
    Input(const uint8_t* data, size_t size) : m_bytes(reinterpret_cast<const char*>(data), qsizetype(size)) {}
    uint8_t Byte() { return m_at < m_bytes.size() ? uint8_t(m_bytes[m_at++]) : 0; }
    QByteArray Bytes(qsizetype count) {
        const QByteArray bytes = m_bytes.mid(m_at, count);
        m_at += bytes.size();
        return bytes;
    }
    QByteArray Rest() { return Bytes(m_bytes.size()); }

private:
    QByteArray m_bytes;
    qsizetype m_at = 0;
};

// The file's text by its byte-order mark, as the reader sees it; good enough to find the names
// the file holds.
QString FileText(const QByteArray& bytes) {
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(bytes.mid(3));
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF")) {
        const bool little = bytes.startsWith("\xFF\xFE");
        // A cut last unit is completed with a zero byte, as the reader completes it.
        const QByteArray units = bytes.size() % 2 == 0 ? bytes : bytes + '\0';
        QString text;
        for (qsizetype i = 2; i + 1 < units.size(); i += 2) {
            const uchar a = uchar(units[i]), b = uchar(units[i + 1]);
            text.append(QChar(little ? char16_t(a | b << 8) : char16_t(b | a << 8)));
        }
        return text;
    }
    return AnsiCodePage::Decode(bytes);
}

QByteArray FileBytes(const QString& fileName) {
    QFile file(fileName);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// A name as a file of this form holds it: the code page and UTF-8 cannot hold every character.
QString Stored(const QString& name, const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE") || bytes.startsWith("\xFE\xFF"))
        return name;
    if (bytes.startsWith("\xEF\xBB\xBF"))
        return QString::fromUtf8(name.toUtf8());
    return AnsiCodePage::Decode(AnsiCodePage::Encode(name));
}

bool SameKey(const Key& a, const Key& b) {
    return a.first.compare(b.first, Qt::CaseInsensitive) == 0 &&
           a.second.compare(b.second, Qt::CaseInsensitive) == 0;
}

bool Holds(const QList<Key>& keys, const Key& key) {
    for (const Key& k : keys) {
        if (SameKey(k, key))
            return true;
    }
    return false;
}

// Every section and key name the file's lines hold.
QList<Key> KeysOf(const QByteArray& bytes) {
    QList<Key> keys;
    QString text = FileText(bytes);
    text.replace(QStringLiteral("\r\n"), QStringLiteral("\n"));
    text.replace(u'\r', u'\n');
    QString section;
    bool inSection = false;
    for (const QString& raw : text.split(u'\n')) {
        const QString line = raw.trimmed();
        if (line.startsWith(u'[') && line.contains(u']')) {
            section = line.mid(1, line.lastIndexOf(u']') - 1).trimmed();
            inSection = true;
            continue;
        }
        const qsizetype eq = line.indexOf(u'=');
        if (!inSection || eq <= 0 || line.startsWith(u';') || line.left(eq).trimmed().isEmpty())
            continue;
        keys.append({section, line.left(eq).trimmed()});
    }
    return keys;
}

// Plain names and values read back exactly as written.
QString Plain(Input& in, qsizetype count) {
    static const char kAlphabet[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789._-";
    QString text;
    for (qsizetype i = 0; i < count; ++i)
        text.append(QLatin1Char(kAlphabet[in.Byte() % (sizeof kAlphabet - 1)]));
    return text;
}

class Run {
public:
    explicit Run(const QString& fileName) : m_fileName(fileName), m_ini(fileName) { Learn(); }

    void Step(Input& in) {
        const uint8_t op = in.Byte();
        switch (op % 5) {
        case 0:
            Write(in);
            break;
        case 1:
            Erase(in);
            break;
        case 2:
            Append(in);
            break;
        case 3:
            AppendNumbered(in);
            break;
        default:
            Tamper(in, op / 5);
            break;
        }
    }

private:
    // The names the file holds now join those known; all are read anew.
    void Learn() {
        for (const Key& key : KeysOf(FileBytes(m_fileName))) {
            if (m_keys.size() < kMaxKeys && !Holds(m_keys, key))
                m_keys.append(key);
        }
        m_values.clear();
        for (const Key& key : m_keys)
            m_values.append(Read(key));
    }

    QString Read(const Key& key) const { return m_ini.ReadString(key.first, key.second, kAbsent); }

    // A known section, or a plain new one.
    QString Section(Input& in) {
        const uint8_t pick = in.Byte();
        if (pick & 1 && !m_keys.isEmpty())
            return m_keys[(pick >> 1) % m_keys.size()].first;
        return Plain(in, 1 + pick % 3);
    }

    struct Value {
        QString text;
        bool plain; // a read must return it as it is
    };

    Value ValueOf(Input& in) {
        const uint8_t form = in.Byte();
        const qsizetype length = form >> 1;
        if (form & 1)
            return {QString::fromLatin1(in.Bytes(length % 48)), false}; // line breaks, quotes, blanks
        return {Plain(in, length), true};
    }

    // After a write of key (or an erase of its section): every other key reads as before, the key
    // as written (when the file's form can hold its names) or the section's keys not at all, and the
    // file names no key that was not there.
    void Check(const Key& given, bool erased, const QString* expected) {
        const QByteArray bytes = FileBytes(m_fileName);
        // A name the file cannot hold is written as it can (the code page's "?"): the erase finds no
        // such section, the write makes a section or key of that name.
        const Key stored{Stored(given.first, bytes), Stored(given.second, bytes)};
        const bool held = stored == given;
        if (!erased) {
            for (const Key& key : KeysOf(bytes)) {
                if (!SameKey(key, stored) && !Holds(m_known, key))
                    std::abort(); // a value made a key of its own
            }
        }
        for (qsizetype i = 0; i < m_keys.size(); ++i) {
            const Key& key = m_keys[i];
            const bool touched = erased ? key.first.compare(given.first, Qt::CaseInsensitive) == 0
                                        : SameKey(key, given) || SameKey(key, stored);
            const QString now = Read(key);
            if (!touched && now != m_values[i])
                std::abort();
            if (touched && erased && now != kAbsent)
                std::abort();
            m_values[i] = now;
        }
        if (erased)
            return;
        if (held && expected && Read(stored) != *expected)
            std::abort();
        if (!Holds(m_keys, stored) && m_keys.size() < kMaxKeys) {
            m_keys.append(stored);
            m_values.append(Read(stored));
        }
    }

    void Remember() { m_known = KeysOf(FileBytes(m_fileName)); }

    void Write(Input& in) {
        const QString section = Section(in);
        const uint8_t pick = in.Byte();
        QString key = pick & 1 && !m_keys.isEmpty() ? m_keys[(pick >> 1) % m_keys.size()].second
                                                    : Plain(in, 1 + pick % 3);
        // A line "[x=...]" opens a section: no writer may give such a name.
        if (key.startsWith(u'['))
            key.remove(0, 1).prepend(u'x');
        const Value value = ValueOf(in);
        Remember();
        Do([&] { m_ini.WriteString(section, key, value.text); });
        Check({section, key}, false, value.plain ? &value.text : nullptr);
    }

    void Erase(Input& in) {
        const QString section = Section(in);
        Do([&] { m_ini.EraseSection(section); });
        Check({section, QString()}, true, nullptr);
    }

    // As the log does: a key the section does not hold yet.
    void Append(Input& in) {
        const QString section = Section(in);
        const QString key = QStringLiteral("n") + QString::number(++m_appended);
        const Value value = ValueOf(in);
        if (Read({section, key}) != kAbsent)
            return;
        Remember();
        Do([&] { m_ini.AppendString(section, key, {value.text}); });
        Check({section, key}, false, value.plain ? &value.text : nullptr);
    }

    // As the log does now: the key a number the file leaves free.
    void AppendNumbered(Input& in) {
        const QString section = Section(in);
        const qint64 after = in.Byte();
        const Value value = ValueOf(in);
        qint64 highest = after;
        // The section as the object names it: a name the file's form cannot hold matches none.
        for (const Key& key : KeysOf(FileBytes(m_fileName))) {
            if (key.first.compare(section, Qt::CaseInsensitive) == 0)
                highest = qMax(highest, Text::ParseDecimal(key.second, 0, kMaxNumber).value_or(0));
        }
        if (highest >= kMaxNumber)
            return; // no number left: the write fails, as it must
        Remember();
        qint64 number = 0;
        Do([&] { number = m_ini.AppendNumbered(section, after, {value.text}); });
        if (number <= highest)
            std::abort(); // a number another line holds, or one below the writer's own
        Check({section, QString::number(number)}, false, value.plain ? &value.text : nullptr);
    }

    // Another program at work: the object does not see it.
    void Tamper(Input& in, uint8_t how) {
        QByteArray bytes = FileBytes(m_fileName);
        switch (how % 4) {
        case 0:
            QFile::remove(m_fileName);
            break;
        case 1:
            bytes.truncate(bytes.isEmpty() ? 0 : in.Byte() * 8 % bytes.size());
            Store(bytes);
            break;
        case 2:
            Store(bytes + in.Bytes(in.Byte() % 64));
            break;
        default:
            Store(in.Bytes(in.Byte() % 128));
            break;
        }
        Learn();
    }

    void Store(const QByteArray& bytes) {
        QFile file(m_fileName);
        if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate) || file.write(bytes) != bytes.size())
            std::abort();
    }

    template <typename F> static void Do(F&& operation) {
        try {
            operation();
        } catch (const EIniFileException&) {
            std::abort(); // the folder exists: every write must succeed
        }
    }

    const QString kAbsent = QStringLiteral("\x01absent");
    QString m_fileName;
    TIniFile m_ini;
    QList<Key> m_keys;       // the keys compared, at most kMaxKeys
    QList<QString> m_values; // what each read last
    QList<Key> m_known;      // every key the file held before the last write
    int m_appended = 0;
};

QString FolderPath() {
    return QDir(QStringLiteral("/dev/shm")).exists()
               ? QStringLiteral("/dev/shm/velora-fuzz-XXXXXX")
               : QDir::tempPath() + QStringLiteral("/velora-fuzz-XXXXXX");
}

} // namespace

// The input: the number of operations, the file's length in units of 8 bytes, the operations with
// their bytes; the file is the input's last bytes.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    static QTemporaryDir dir(FolderPath());
    static const QString fileName = QDir(dir.path()).filePath(QStringLiteral("fuzz.ini"));
    if (size < 2)
        return 0;
    const qsizetype fileSize = qMin(qsizetype(size) - 2, qsizetype(data[1]) * 8);
    const QByteArray file(reinterpret_cast<const char*>(data) + size - fileSize, fileSize);
    QFile::remove(fileName);
    {
        QFile f(fileName);
        if (!f.open(QIODevice::WriteOnly) || f.write(file) != file.size())
            std::abort();
    }
    Input in(data + 2, size - 2 - size_t(fileSize));
    Run run(fileName);
    for (int i = 1 + data[0] % 8; i > 0; --i)
        run.Step(in);
    return 0;
}
