// The file is read whole, changed as a list of lines and written whole, the way the private-profile
// functions keep it; see IniFile.h for the rules of the text.
#include "settings/IniFile.h"

#include "platform/AnsiCodePage.h"
#include "platform/Text.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <optional>
#include <type_traits>

#ifndef _WIN32
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The private-profile functions hand back at most a buffer of 2048 characters with its null.
constexpr qsizetype kMaxRead = 2047;
// How many of the file's last bytes an append compares with what this object's last write left.
constexpr qsizetype kTail = 256;

using TextForm = TIniFile::TextForm;

struct Document {
    TextForm form = TextForm::Ansi;
    QStringList lines;
};

struct Line {
    enum Kind { Other, Section, Key };
    Kind kind = Other;
    QString name;
    QString value;
};

bool SameName(const QString& a, const QString& b) {
    return a.compare(b, Qt::CaseInsensitive) == 0;
}

Line Parse(const QString& text) {
    const QString t = text.trimmed();
    Line line;
    // A "[" without a "]" opens no section: the line may still be a key, as the rules say.
    if (t.startsWith(u'[') && t.lastIndexOf(u']') > 0) {
        line.kind = Line::Section;
        line.name = t.mid(1, t.lastIndexOf(u']') - 1).trimmed();
        return line;
    }
    if (t.startsWith(u';'))
        return line;
    const qsizetype equals = t.indexOf(u'=');
    if (equals < 0)
        return line;
    line.name = t.left(equals).trimmed();
    if (line.name.isEmpty())
        return line;
    line.kind = Line::Key;
    line.value = t.mid(equals + 1).trimmed();
    return line;
}

// Outside input ends up in values (the address from the lookup, downloaded text in the log): a line
// break in it must not open a key or section of its own.
// One pass: a downloaded body in a log line holds a line break every few dozen characters.
QString OneLine(const QString& text) {
    qsizetype breaks = 0;
    for (const QChar c : text)
        breaks += (c == u'\r' || c == u'\n') ? 1 : 0;
    if (breaks == 0)
        return text;
    QString out(text.size() + breaks, Qt::Uninitialized);
    QChar* to = out.data();
    for (const QChar c : text) {
        if (c == u'\r' || c == u'\n') {
            *to++ = u'\\';
            *to++ = c == u'\r' ? u'r' : u'n';
        } else {
            *to++ = c;
        }
    }
    return out;
}

QStringList SplitLines(const QString& text) {
    QStringList lines;
    qsizetype start = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] != u'\r' && text[i] != u'\n')
            continue;
        lines.append(text.mid(start, i - start));
        if (text[i] == u'\r' && i + 1 < text.size() && text[i + 1] == u'\n')
            ++i;
        start = i + 1;
    }
    if (start < text.size())
        lines.append(text.mid(start));
    return lines;
}

QByteArray EncodeUtf16(const QString& text, bool littleEndian) {
    QByteArray bytes;
    bytes.reserve(2 + text.size() * 2);
    bytes.append(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2);
    for (const QChar c : text) {
        const char low = char(c.unicode() & 0xFF);
        const char high = char(c.unicode() >> 8);
        bytes.append(littleEndian ? low : high);
        bytes.append(littleEndian ? high : low);
    }
    return bytes;
}

constexpr char kUtf8Mark[] = "\xEF\xBB\xBF";

TextForm FormOf(const QByteArray& bytes) {
    if (bytes.startsWith("\xFF\xFE"))
        return TextForm::Utf16Le;
    if (bytes.startsWith("\xFE\xFF"))
        return TextForm::Utf16Be;
    if (bytes.startsWith(kUtf8Mark))
        return TextForm::Utf8;
    return TextForm::Ansi;
}

// A code unit cut short (a crash while appending) is completed with a zero byte: the rewrite then
// keeps the byte instead of dropping it, and the lines after it keep their alignment.
QString DecodeUtf16(QByteArrayView bytes, bool bigEndian) {
    if (bytes.size() % 2 == 0)
        return Text::DecodeUtf16(bytes, bigEndian);
    return Text::DecodeUtf16(bytes.toByteArray() + '\0', bigEndian);
}

Document Decode(const QByteArray& bytes) {
    Document doc;
    doc.form = FormOf(bytes);
    switch (doc.form) {
    case TextForm::Utf16Le:
        doc.lines = SplitLines(DecodeUtf16(QByteArrayView(bytes).sliced(2), false));
        break;
    case TextForm::Utf16Be:
        doc.lines = SplitLines(DecodeUtf16(QByteArrayView(bytes).sliced(2), true));
        break;
    case TextForm::Utf8:
        doc.lines = SplitLines(QString::fromUtf8(QByteArrayView(bytes).sliced(3)));
        break;
    case TextForm::Ansi:
        doc.lines = SplitLines(AnsiCodePage::Decode(bytes));
        break;
    }
    return doc;
}

QByteArray EncodeText(const QString& text, TextForm form, bool withMark) {
    switch (form) {
    case TextForm::Utf16Le:
        return withMark ? EncodeUtf16(text, true) : EncodeUtf16(text, true).sliced(2);
    case TextForm::Utf16Be:
        return withMark ? EncodeUtf16(text, false) : EncodeUtf16(text, false).sliced(2);
    case TextForm::Utf8:
        return withMark ? kUtf8Mark + text.toUtf8() : text.toUtf8();
    case TextForm::Ansi:
        break;
    }
    return AnsiCodePage::Encode(text);
}

QByteArray Encode(const Document& doc) {
    qsizetype size = 0;
    for (const QString& line : doc.lines)
        size += line.size() + 2;
    QString text;
    text.reserve(size);
    for (const QString& line : doc.lines) {
        text += line;
        text += QStringLiteral("\r\n");
    }
    return EncodeText(text, doc.form, true);
}

// None when the file cannot be read, whether it is missing or not.
std::optional<QByteArray> ReadBytes(const QString& fileName) {
    QFile file(fileName);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    QByteArray bytes = file.readAll();
    if (file.error() != QFileDevice::NoError)
        return std::nullopt;
    return bytes;
}

std::optional<Document> Load(const QString& fileName) {
    if (const std::optional<QByteArray> bytes = ReadBytes(fileName))
        return Decode(*bytes);
    return std::nullopt;
}

EIniFileException WriteError(const QString& fileName) {
    return EIniFileException(QStringLiteral("In %1 kann nicht geschrieben werden")
                                 .arg(QDir::toNativeSeparators(QFileInfo(fileName).absoluteFilePath())));
}

// None when the file is missing. A file that is there but cannot be read must not be replaced by
// one holding only the new key.
std::optional<QByteArray> ReadBytesForWrite(const QString& fileName) {
    std::optional<QByteArray> bytes = ReadBytes(fileName);
    if (!bytes && QFileInfo::exists(fileName))
        throw WriteError(fileName);
    return bytes;
}

std::optional<Document> LoadForWrite(const QString& fileName) {
    if (const std::optional<QByteArray> bytes = ReadBytesForWrite(fileName))
        return Decode(*bytes);
    return std::nullopt;
}

#ifndef _WIN32
// Whether a write to fileName would follow a symbolic link that another user planted: one lying in
// a folder others may write, owned neither by this user nor by the folder's owner (the kernel's
// rule for such folders, fs.protected_symlinks; QSaveFile resolves links itself, so it never gets
// there). Every link of a chain counts; a chain that cannot be followed to its end counts as planted.
bool FollowsForeignLink(const QString& fileName) {
    QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link = {};
        if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return false;
        const qsizetype slash = path.lastIndexOf('/');
        const QByteArray folder = slash > 0 ? path.left(slash) : QByteArray("/");
        struct stat owner = {};
        if (::stat(folder.constData(), &owner) != 0)
            return true;
        const bool shared = (owner.st_mode & (S_IWGRP | S_IWOTH)) != 0;
        if (shared && link.st_uid != ::geteuid() && link.st_uid != owner.st_uid)
            return true;
        char target[4096];
        const ssize_t length = ::readlink(path.constData(), target, sizeof target);
        if (length <= 0 || size_t(length) == sizeof target)
            return true;
        const QByteArray to(target, qsizetype(length));
        path = to.startsWith('/') ? to : folder + '/' + to;
    }
    return true;
}

QByteArray Identity(const struct stat& info) {
    QByteArray id;
    id.append(reinterpret_cast<const char*>(&info.st_dev), sizeof info.st_dev);
    id.append(reinterpret_cast<const char*>(&info.st_ino), sizeof info.st_ino);
    return id;
}
#endif

void RefuseForeignLink(const QString& fileName) {
#ifndef _WIN32
    if (FollowsForeignLink(fileName))
        throw WriteError(fileName);
#else
    Q_UNUSED(fileName);
#endif
}

// Which file the name leads to now; empty where the system does not say (Windows: the size and the
// last bytes then stand alone).
QByteArray IdentityOf(const QString& fileName) {
#ifndef _WIN32
    struct stat info = {};
    if (::stat(QFile::encodeName(fileName).constData(), &info) == 0)
        return Identity(info);
#else
    Q_UNUSED(fileName);
#endif
    return {};
}

QByteArray IdentityOf(const QFile& file) {
#ifndef _WIN32
    struct stat info = {};
    if (::fstat(file.handle(), &info) == 0)
        return Identity(info);
#else
    Q_UNUSED(file);
#endif
    return {};
}

void SaveBytes(const QString& fileName, const QByteArray& bytes) {
    RefuseForeignLink(fileName);
    // A temporary file beside the real one, renamed over it once complete: a crash or a full disk
    // leaves the old file or the new one, never half of either. Unbuffered, because QSaveFile's
    // commit does not notice a write that fails while it flushes its buffer, and would then put a
    // cut-off file in place of the old one.
    QSaveFile file(fileName);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered))
        throw WriteError(fileName);
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        file.cancelWriting();
        throw WriteError(fileName);
    }
    if (!file.commit())
        throw WriteError(fileName);
}

void Save(const QString& fileName, const Document& doc) {
    SaveBytes(fileName, Encode(doc));
}

// The file without the named section, worked on its bytes: a log of many megabytes is erased at
// every start, and only its section lines need reading as text. Line ends become CR LF, as a
// rewrite through the text makes them. None when the section is not there.
std::optional<QByteArray> EraseAnsiSection(const QByteArray& bytes, const QString& section) {
    QByteArray kept;
    kept.reserve(bytes.size());
    bool inSection = false;
    bool erased = false;
    qsizetype start = 0;
    const qsizetype size = bytes.size();
    while (start < size) {
        qsizetype end = start;
        while (end < size && bytes[end] != '\r' && bytes[end] != '\n')
            ++end;
        const QByteArrayView line = QByteArrayView(bytes).sliced(start, end - start);
        // Any line with a "[" is read as text: the code page may turn bytes before it into blanks
        // (0xA0 in Windows-1252) that the reader skips.
        if (line.contains('[')) {
            const Line parsed = Parse(AnsiCodePage::Decode(line.toByteArray()));
            if (parsed.kind == Line::Section)
                inSection = SameName(parsed.name, section);
        }
        if (inSection) {
            erased = true;
        } else {
            kept.append(line);
            kept.append("\r\n", 2);
        }
        if (end < size && bytes[end] == '\r' && end + 1 < size && bytes[end + 1] == '\n')
            ++end;
        start = end + 1;
    }
    if (!erased)
        return std::nullopt;
    return kept;
}

// The key's value as read, none when the section or the key is missing.
std::optional<QString> Find(const Document& doc, const QString& section, const QString& key) {
    bool inSection = false;
    for (const QString& text : doc.lines) {
        const Line line = Parse(text);
        if (line.kind == Line::Section)
            inSection = SameName(line.name, section);
        else if (line.kind == Line::Key && inSection && SameName(line.name, key))
            return Text::StripQuotes(line.value).left(kMaxRead);
    }
    return std::nullopt;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {}

TIniFile::TIniFile(const QString& fileName, Options options)
    : m_fileName(fileName), m_options(std::move(options)) {}

void TIniFile::PrepareFolder() const {
    if (!m_options.createFolder)
        return;
    const QString folder = QFileInfo(m_fileName).absolutePath();
    if (!QDir().mkpath(folder))
        throw WriteError(m_fileName);
}

QString TIniFile::ReadString(const QString& section, const QString& key, const QString& def) const {
    if (const std::optional<Document> doc = Load(m_fileName)) {
        if (const std::optional<QString> value = Find(*doc, section, key))
            return *value;
    }
    if (!m_options.defaultsFileName.isEmpty())
        return TIniFile(m_options.defaultsFileName).ReadString(section, key, def);
    return def;
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    const QString sectionName = OneLine(section);
    const QString keyName = OneLine(key);
    const QString written = OneLine(value);

    m_appendSection.clear();
    PrepareFolder();
    Document doc = LoadForWrite(m_fileName).value_or(Document{});
    bool inSection = false;
    qsizetype insertAt = -1;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const Line line = Parse(doc.lines[i]);
        if (line.kind == Line::Section) {
            inSection = SameName(line.name, sectionName);
            if (inSection && insertAt < 0)
                insertAt = i + 1;
        } else if (line.kind == Line::Key && inSection) {
            if (SameName(line.name, keyName)) {
                doc.lines[i] = line.name + u'=' + written;
                Save(m_fileName, doc);
                return;
            }
            insertAt = i + 1;
        }
    }
    if (insertAt >= 0) {
        doc.lines.insert(insertAt, keyName + u'=' + written);
    } else {
        doc.lines.append(u'[' + sectionName + u']');
        doc.lines.append(keyName + u'=' + written);
        insertAt = doc.lines.size() - 1;
    }
    const QByteArray bytes = Encode(doc);
    SaveBytes(m_fileName, bytes);
    // The new key is the file's last line: the next new key of this section can simply follow it.
    if (insertAt == doc.lines.size() - 1) {
        m_appendSection = sectionName;
        m_appendForm = doc.form;
        m_end = FileEnd{bytes.size(), bytes.right(kTail), IdentityOf(m_fileName)};
    }
}

void TIniFile::EraseSection(const QString& section) {
    m_appendSection.clear();
    const std::optional<QByteArray> read = ReadBytesForWrite(m_fileName);
    if (!read)
        return;
    const QByteArray& bytes = *read;
    const QString sectionName = OneLine(section);
    // Files with a byte-order mark go through their text, which writes the mark back.
    if (FormOf(bytes) == TextForm::Ansi) {
        if (const std::optional<QByteArray> kept = EraseAnsiSection(bytes, sectionName))
            SaveBytes(m_fileName, *kept);
        return;
    }
    Document doc = Decode(bytes);
    QStringList kept;
    bool inSection = false;
    for (const QString& text : doc.lines) {
        const Line line = Parse(text);
        if (line.kind == Line::Section)
            inSection = SameName(line.name, sectionName);
        if (!inSection)
            kept.append(text);
    }
    if (kept.size() == doc.lines.size())
        return;
    doc.lines = kept;
    Save(m_fileName, doc);
}

void TIniFile::AppendString(const QString& section, const QString& key,
                            std::initializer_list<QAnyStringView> value, const PieceFilter& piece) {
    if (!m_appendSection.isEmpty() && SameName(m_appendSection, OneLine(section)) &&
        AppendAtEnd(key, value, piece))
        return;
    QString joined;
    for (const QAnyStringView part : value)
        joined += part.toString();
    WriteString(section, key, piece ? piece(joined) : joined);
}

bool TIniFile::AppendAtEnd(const QString& key, std::initializer_list<QAnyStringView> value,
                           const PieceFilter& piece) {
    const QString section = m_appendSection;
    FileEnd end = m_end;
    // Until the line is whole: after a failed write the next line goes through WriteString.
    m_appendSection.clear();
    RefuseForeignLink(m_fileName);
    QFile file(m_fileName);
    if (!file.open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered))
        return false;
    if (file.size() != end.size || IdentityOf(file) != end.identity ||
        !file.seek(end.size - end.tail.size()) || file.read(end.tail.size()) != end.tail)
        return false;
    // The parts of a short line go out in one write; a long one in writes of about kPiece bytes,
    // made of texts of kText characters. The write buffer is reused; each text's few copies (the
    // filter's, the escape's, the encoding's) stay small together: past 128 KiB freed at the top
    // of glibc's heap they are given back to the system, and the next text's copies would fault
    // in afresh, page by page, for every piece of a line of many megabytes.
    constexpr qsizetype kPiece = 32 * 1024;
    constexpr qsizetype kText = 4 * 1024;
    QByteArray pending;
    pending.reserve(2 * kPiece);
    const auto flush = [&] {
        if (file.write(pending) != pending.size())
            throw WriteError(m_fileName);
        end.size += pending.size();
        end.tail = pending.size() >= kTail ? pending.right(kTail) : (end.tail + pending).right(kTail);
        pending.resize(0); // keeps the allocation
    };
    const auto write = [&](const QByteArray& bytes) {
        pending += bytes;
        if (pending.size() >= kPiece)
            flush();
    };
    write(EncodeText(OneLine(key) + u'=', m_appendForm, false));
    const auto writePiece = [&](const QString& text) {
        write(EncodeText(OneLine(piece ? piece(text) : text), m_appendForm, false));
    };
    // Each piece encoded on its own; a piece never ends inside a surrogate pair.
    for (const QAnyStringView part : value) {
        part.visit([&](auto view) {
            using View = decltype(view);
            if constexpr (std::is_same_v<View, QStringView>) {
                for (qsizetype at = 0; at < view.size();) {
                    qsizetype length = qMin(kText, view.size() - at);
                    if (at + length < view.size() && view[at + length - 1].isHighSurrogate())
                        ++length;
                    writePiece(view.mid(at, length).toString());
                    at += length;
                }
            } else if constexpr (std::is_same_v<View, QLatin1StringView>) {
                for (qsizetype at = 0; at < view.size(); at += kText)
                    writePiece(QString(view.mid(at, qMin(kText, view.size() - at))));
            } else {
                writePiece(view.toString()); // UTF-8: short texts only
            }
        });
    }
    write(EncodeText(QStringLiteral("\r\n"), m_appendForm, false));
    flush();
    if (!file.flush())
        throw WriteError(m_fileName);
    m_appendSection = section;
    m_end = end;
    return true;
}
