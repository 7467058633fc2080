// The file is read whole, changed as a list of lines and written whole, the way the private-profile
// functions keep it; see IniFile.h for the rules of the text.
#include "settings/IniFile.h"

#include "platform/AnsiCodePage.h"
#include "platform/Text.h"
#include "settings/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>
#include <QStringList>

#include <algorithm>
#include <optional>
#include <type_traits>

#ifndef _WIN32
#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The private-profile functions hand back at most a buffer of 2048 characters with its null.
constexpr qsizetype kMaxRead = 2047;
// How many of the file's last bytes an append compares with what this object's last write left.
constexpr qsizetype kTail = 256;
// How much of the file an append reads at once, and how many code units of each line it keeps to
// learn the line's key or section: a line of many megabytes is never held whole.
constexpr qint64 kReadPiece = 64 * 1024;
constexpr qsizetype kHead = 256;
// Keys of the log's lines count as numbers up to here; the next number must still be one.
constexpr qint64 kMaxNumber = 999'999'999'999'999'999;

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
// isLink tells whether the name itself is a link.
bool FollowsForeignLink(const QString& fileName, bool& isLink) {
    QByteArray path = QFile::encodeName(QFileInfo(fileName).absoluteFilePath());
    isLink = false;
    for (int hop = 0; hop < 40; ++hop) {
        struct stat link = {};
        if (::lstat(path.constData(), &link) != 0 || !S_ISLNK(link.st_mode))
            return false;
        isLink = true;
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

bool ForeignLink(const QString& fileName) {
#ifndef _WIN32
    bool isLink = false;
    return FollowsForeignLink(fileName, isLink);
#else
    Q_UNUSED(fileName);
    return false;
#endif
}

// Whether the name may be a symbolic link (not known on Windows): the same look at the file
// system tells, so that the log's lock needs none of its own.
bool RefuseForeignLink(const QString& fileName) {
#ifndef _WIN32
    bool isLink = false;
    if (FollowsForeignLink(fileName, isLink))
        throw WriteError(fileName);
    return isLink;
#else
    Q_UNUSED(fileName);
    return true;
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

// The open file's size and identity, from one call where the system has it: each line of the log
// asks, and a system call is a good part of a line's cost.
struct OpenFile {
    qint64 size = -1; // -1: unknown
    QByteArray identity;
};

OpenFile FactsOf(QFile& file) {
#ifndef _WIN32
    struct stat info = {};
    if (::fstat(file.handle(), &info) == 0)
        return OpenFile{qint64(info.st_size), Identity(info)};
    return OpenFile{};
#else
    return OpenFile{file.size(), QByteArray()};
#endif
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

// The key's number when its name is one, else 0.
qint64 NumberOf(QStringView name) {
    return Text::ParseDecimal(name, 0, kMaxNumber).value_or(0);
}

// What the lines of a file's text tell an append: whether the last of them lies in the section, the
// highest number among the section's keys, whether the text ends with a line break. Fed the text's
// bytes after its mark in pieces of any size; of each line only its first kHead code units are
// kept, which name its key or section.
class SectionScan {
public:
    SectionScan(TextForm form, const QString& section, bool inSection, qint64 lastNumber, bool endsWithBreak)
        : m_form(form), m_unit(form == TextForm::Utf16Le || form == TextForm::Utf16Be ? 2 : 1),
          m_section(section), m_inSection(inSection), m_lastNumber(lastNumber),
          m_endsWithBreak(endsWithBreak) {
        m_head.reserve(kHead * m_unit);
    }

    void Feed(QByteArrayView bytes) {
        qsizetype at = 0;
        if (!m_split.isEmpty()) { // a UTF-16 code unit across two pieces
            if (bytes.isEmpty())
                return;
            m_split.append(bytes[0]);
            Unit(m_split);
            m_split.clear();
            at = 1;
        }
        if (m_unit == 1) {
            FeedBytes(bytes.sliced(at));
            return;
        }
        for (; at + 1 < bytes.size(); at += 2)
            Unit(bytes.sliced(at, 2));
        if (at < bytes.size())
            m_split = bytes.sliced(at).toByteArray();
    }

    // The last line, cut short, counts as none: the text then does not end with a line break.
    void Finish() {
        if (!m_split.isEmpty())
            m_endsWithBreak = false;
    }

    bool Appendable() const { return m_inSection && m_endsWithBreak && !m_unsure; }
    qint64 LastNumber() const { return m_lastNumber; }

private:
    // Bytes forms: CR and LF are never part of another character in the code page or UTF-8.
    void FeedBytes(QByteArrayView bytes) {
        const char* const data = bytes.data();
        const qsizetype size = bytes.size();
        qsizetype start = 0;
        for (qsizetype i = 0; i < size; ++i) {
            if (data[i] != '\r' && data[i] != '\n')
                continue;
            Keep(QByteArrayView(data + start, i - start));
            EndLine();
            start = i + 1;
        }
        if (start < size) {
            Keep(QByteArrayView(data + start, size - start));
            m_endsWithBreak = false;
        }
    }

    void Unit(QByteArrayView pair) {
        const char16_t unit = m_form == TextForm::Utf16Le ? char16_t(uchar(pair[0]) | uchar(pair[1]) << 8)
                                                          : char16_t(uchar(pair[1]) | uchar(pair[0]) << 8);
        if (unit == u'\r' || unit == u'\n') {
            EndLine();
        } else {
            Keep(pair);
            m_endsWithBreak = false;
        }
    }

    void Keep(QByteArrayView bytes) {
        if (bytes.isEmpty())
            return;
        const qsizetype room = kHead * m_unit - m_head.size();
        if (bytes.size() > room)
            m_long = true;
        m_head.append(bytes.first(std::min(room, bytes.size())));
    }

    QString Decode(QByteArrayView bytes) const {
        switch (m_form) {
        case TextForm::Utf16Le:
            return Text::DecodeUtf16(bytes, false);
        case TextForm::Utf16Be:
            return Text::DecodeUtf16(bytes, true);
        case TextForm::Utf8:
            return QString::fromUtf8(bytes);
        case TextForm::Ansi:
            break;
        }
        return AnsiCodePage::Decode(bytes.toByteArray());
    }

    // The rules of Parse, on the line's first units where it is longer: what they cannot settle
    // (blanks alone, a "[" that may open a section, digits that may go on as a key's name) makes
    // the place unsure, and the line goes in through WriteString, which reads every line whole.
    void EndLine() {
        m_endsWithBreak = true;
        if (m_head.isEmpty() && !m_long)
            return;
        const QString text = Decode(m_head);
        const bool whole = !m_long;
        m_head.clear();
        m_long = false;
        if (whole) {
            const Line line = Parse(text);
            if (line.kind == Line::Section)
                m_inSection = SameName(line.name, m_section);
            else if (line.kind == Line::Key && m_inSection)
                m_lastNumber = std::max(m_lastNumber, NumberOf(line.name));
            return;
        }
        qsizetype first = 0;
        while (first < text.size() && text[first].isSpace())
            ++first;
        const QStringView t = QStringView(text).sliced(first);
        if (t.isEmpty() || t.startsWith(u'[')) {
            m_unsure = true;
            return;
        }
        if (t.startsWith(u';'))
            return;
        const qsizetype equals = t.indexOf(u'=');
        if (equals < 0) {
            m_unsure = m_unsure || (t[0] >= u'0' && t[0] <= u'9');
            return;
        }
        if (m_inSection)
            m_lastNumber = std::max(m_lastNumber, NumberOf(t.first(equals).trimmed()));
    }

    TextForm m_form;
    qsizetype m_unit;
    QString m_section;
    bool m_inSection;
    qint64 m_lastNumber;
    bool m_endsWithBreak;
    bool m_unsure = false;
    QByteArray m_head;   // the current line's first units
    bool m_long = false; // the current line has more than m_head holds
    QByteArray m_split;
};

// `size` bytes from `at` on, fewer at the file's end; none when they cannot be read. On POSIX in one
// call that leaves the file's position (each line of the log compares its file's last bytes), else a
// seek and a read.
QByteArray ReadAt(QFile& file, qint64 at, qsizetype size) {
#ifndef _WIN32
    QByteArray bytes(size, Qt::Uninitialized);
    ssize_t got = -1;
    do
        got = ::pread(file.handle(), bytes.data(), size_t(size), off_t(at));
    while (got < 0 && errno == EINTR);
    if (got < 0)
        return {};
    bytes.resize(qsizetype(got));
    return bytes;
#else
    if (!file.seek(at))
        return {};
    return file.read(size);
#endif
}

// Reads the open file from where it stands to its size into the scan, keeping its last bytes
// (after `tail`, which ends where the reading starts); false when the file could not be read.
bool ReadInto(QFile& file, qint64 size, SectionScan& scan, QByteArray& tail) {
    QByteArray piece;
    while (file.pos() < size) {
        piece.resize(qsizetype(std::min(kReadPiece, size - file.pos())));
        const qint64 got = file.read(piece.data(), piece.size());
        if (got != piece.size())
            return false;
        scan.Feed(piece);
        tail = piece.size() >= kTail ? piece.right(kTail) : (tail + piece).right(kTail);
    }
    return true;
}

} // namespace

TIniFile::TIniFile(const QString& fileName) : m_fileName(fileName) {}

TIniFile::TIniFile(const QString& fileName, Options options)
    : m_fileName(fileName), m_options(std::move(options)) {}

TIniFile::~TIniFile() = default;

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

std::unique_ptr<FileLock> TIniFile::Lock(bool mayBeLink, bool fresh) {
    if (!m_options.shared)
        return nullptr;
    const QString name = FileLock::LockName(m_fileName, mayBeLink);
    if (!m_lockFile || !m_lockFile->IsOpen() || m_lockFile->Name() != name ||
        (fresh && m_lockFile->Removed())) {
        m_lockFile.reset(); // first: Windows makes no file of a name whose removal waits for a handle
        m_lockFile = std::make_unique<KeptLockFile>(name);
    }
    auto lock = std::make_unique<FileLock>(*m_lockFile, m_options.lockPatience);
    switch (lock->Outcome()) {
    case FileLock::State::Held:
    case FileLock::State::Unsupported:
        return lock;
    case FileLock::State::Busy:
    case FileLock::State::Failed:
        break;
    }
    throw WriteError(m_fileName);
}

void TIniFile::WriteString(const QString& section, const QString& key, const QString& value) {
    m_appendSection.clear();
    m_keptFile.reset();
    // Before the lock too: its file goes beside the link's target, never beside one another user chose.
    const bool mayBeLink = RefuseForeignLink(m_fileName);
    PrepareFolder();
    const auto lock = Lock(mayBeLink, true);
    Write(OneLine(section), OneLine(key), 0, OneLine(value));
}

qint64 TIniFile::Write(const QString& sectionName, const std::optional<QString>& keyName, qint64 after,
                       const QString& written) {
    m_appendSection.clear();
    m_keptFile.reset();
    Document doc = LoadForWrite(m_fileName).value_or(Document{});
    bool inSection = false;
    qsizetype insertAt = -1;
    qint64 lastNumber = 0;
    for (qsizetype i = 0; i < doc.lines.size(); ++i) {
        const Line line = Parse(doc.lines[i]);
        if (line.kind == Line::Section) {
            inSection = SameName(line.name, sectionName);
            if (inSection && insertAt < 0)
                insertAt = i + 1;
        } else if (line.kind == Line::Key && inSection) {
            if (keyName && SameName(line.name, *keyName)) {
                doc.lines[i] = line.name + u'=' + written;
                Save(m_fileName, doc);
                return 0;
            }
            lastNumber = std::max(lastNumber, NumberOf(line.name));
            insertAt = i + 1;
        }
    }
    qint64 number = 0;
    if (!keyName) {
        number = std::max(after, lastNumber);
        if (number >= kMaxNumber)
            throw WriteError(m_fileName);
        ++number;
    }
    const QString name = keyName ? *keyName : QString::number(number);
    if (insertAt >= 0) {
        doc.lines.insert(insertAt, name + u'=' + written);
    } else {
        doc.lines.append(u'[' + sectionName + u']');
        doc.lines.append(name + u'=' + written);
        insertAt = doc.lines.size() - 1;
    }
    const QByteArray bytes = Encode(doc);
    SaveBytes(m_fileName, bytes);
    // The new key is the file's last line: the next new key of this section can simply follow it.
    if (insertAt == doc.lines.size() - 1) {
        m_appendSection = sectionName;
        m_appendForm = doc.form;
        m_end = FileEnd{bytes.size(), bytes.right(kTail), IdentityOf(m_fileName)};
        m_lastNumber = std::max(lastNumber, NumberOf(name));
    }
    return number;
}

void TIniFile::EraseSection(const QString& section) {
    m_appendSection.clear();
    m_keptFile.reset();
    // A missing file has nothing to erase, and gets no lock file (nor a folder for it); a planted
    // link gets none beside its target: the erase fails if it finds anything to write.
    const bool lockable = m_options.shared && QFileInfo::exists(m_fileName) && !ForeignLink(m_fileName);
    const auto lock = lockable ? Lock(true, true) : nullptr;
    Erase(OneLine(section));
}

void TIniFile::Erase(const QString& sectionName) {
    const std::optional<QByteArray> read = ReadBytesForWrite(m_fileName);
    if (!read)
        return;
    const QByteArray& bytes = *read;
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
    Append(section, key, 0, value, piece);
}

qint64 TIniFile::AppendNumbered(const QString& section, qint64 after,
                                std::initializer_list<QAnyStringView> value, const PieceFilter& piece) {
    return Append(section, std::nullopt, after, value, piece);
}

qint64 TIniFile::Append(const QString& section, const std::optional<QString>& key, qint64 after,
                        std::initializer_list<QAnyStringView> value, const PieceFilter& piece) {
    const QString sectionName = OneLine(section);
    const bool known = !m_appendSection.isEmpty() && SameName(m_appendSection, sectionName);
    // Until the line is whole: after a failed write the next line reads the file anew.
    m_appendSection.clear();
#ifndef _WIN32
    if (std::unique_ptr<QFile> kept = std::move(m_keptFile); known && kept) {
        if (const std::optional<qint64> number =
                AppendToKept(std::move(kept), sectionName, key, after, value, piece))
            return *number;
    }
#endif
    const bool mayBeLink = RefuseForeignLink(m_fileName);
    if (m_options.shared)
        PrepareFolder(); // the lock file goes beside the file
    auto lock = Lock(mayBeLink, !known);
    {
        auto file = std::make_unique<QFile>(m_fileName);
        const bool opened =
            file->open(QIODevice::ReadWrite | QIODevice::ExistingOnly | QIODevice::Unbuffered);
        const OpenFile facts = opened ? FactsOf(*file) : OpenFile{};
        std::optional<Place> place;
        if (known && facts.size >= 0)
            place = PlaceAfterLastWrite(*file, facts.size, facts.identity, sectionName);
        // Not as this object left it: the lock file, kept open, may have gone with the log's folder,
        // and then the lock held excludes nobody. Once more from the start (known now false) under
        // the lock file the name leads to now.
        if (known && !place && m_lockFile && m_lockFile->Removed()) {
            file.reset();
            lock.reset();
            return Append(section, key, after, value, piece);
        }
        if (opened) {
            if (!place && facts.size >= 0)
                place = PlaceInWholeFile(*file, facts.size, facts.identity, sectionName);
            if (place && place->appendable) {
                const qint64 number = AppendAt(*file, *place, sectionName, key, after, value, piece);
#ifndef _WIN32
                // Kept for the next line where the name, no link, leads to the file and to the lock
                // beside it. Not on Windows: an open handle would stop others' rewrites, which rename
                // a new file over it.
                if (!mayBeLink && !facts.identity.isEmpty())
                    m_keptFile = std::move(file);
#endif
                return number;
            }
        }
    }
    QString joined;
    for (const QAnyStringView part : value)
        joined += part.toString();
    const std::optional<QString> keyName = key ? std::optional<QString>(OneLine(*key)) : std::nullopt;
    if (!m_options.shared)
        PrepareFolder();
    return Write(sectionName, keyName, after, OneLine(piece ? piece(joined) : joined));
}

#ifndef _WIN32
std::optional<qint64> TIniFile::AppendToKept(std::unique_ptr<QFile> file, const QString& sectionName,
                                             const std::optional<QString>& key, qint64 after,
                                             std::initializer_list<QAnyStringView> value,
                                             const PieceFilter& piece) {
    std::unique_ptr<FileLock> lock;
    if (m_options.shared) {
        if (!m_lockFile)
            return std::nullopt;
        lock = std::make_unique<FileLock>(*m_lockFile, m_options.lockPatience);
        if (lock->Outcome() == FileLock::State::Busy || lock->Outcome() == FileLock::State::Failed)
            throw WriteError(m_fileName);
    }
    // One look, under the lock, tells all the general way learns from the name: no link (so no
    // planted one, and the lock beside it is the file's), the same file (which cannot be another that
    // got its inode, since it is still open here) and its size.
    struct stat named = {};
    if (::lstat(QFile::encodeName(m_fileName).constData(), &named) != 0 || !S_ISREG(named.st_mode) ||
        Identity(named) != m_end.identity)
        return std::nullopt;
    std::optional<Place> place =
        PlaceAfterLastWrite(*file, qint64(named.st_size), m_end.identity, sectionName);
    if (!place || !place->appendable)
        return std::nullopt;
    const qint64 number = AppendAt(*file, *place, sectionName, key, after, value, piece);
    m_keptFile = std::move(file);
    return number;
}
#endif

qint64 TIniFile::AppendAt(QFile& file, Place& place, const QString& sectionName,
                          const std::optional<QString>& key, qint64 after,
                          std::initializer_list<QAnyStringView> value, const PieceFilter& piece) {
    qint64 number = 0;
    if (!key) {
        number = std::max(after, place.lastNumber);
        if (number >= kMaxNumber)
            throw WriteError(m_fileName);
        ++number;
    }
    const QString keyName = key ? OneLine(*key) : QString::number(number);
    WriteLine(file, place.end, place.form, keyName, value, piece);
    m_appendSection = sectionName;
    m_appendForm = place.form;
    m_end = place.end;
    m_lastNumber = std::max(place.lastNumber, NumberOf(keyName));
    return number;
}

std::optional<TIniFile::Place> TIniFile::PlaceAfterLastWrite(QFile& file, qint64 size,
                                                             const QByteArray& identity,
                                                             const QString& sectionName) const {
    if (size < m_end.size || identity != m_end.identity ||
        ReadAt(file, m_end.size - m_end.tail.size(), m_end.tail.size()) != m_end.tail ||
        (file.pos() != m_end.size && !file.seek(m_end.size)))
        return std::nullopt;
    // That write ended with a line break, in the section.
    SectionScan scan(m_appendForm, sectionName, true, m_lastNumber, true);
    Place place{m_appendForm, m_end, false, 0};
    if (!ReadInto(file, size, scan, place.end.tail))
        return std::nullopt;
    scan.Finish();
    place.end.size = size;
    place.appendable = scan.Appendable();
    place.lastNumber = scan.LastNumber();
    return place;
}

std::optional<TIniFile::Place> TIniFile::PlaceInWholeFile(QFile& file, qint64 size,
                                                          const QByteArray& identity,
                                                          const QString& sectionName) const {
    if (!file.seek(0))
        return std::nullopt;
    const QByteArray start = file.read(std::min<qint64>(3, size));
    const TextForm form = FormOf(start);
    const qint64 mark = form == TextForm::Ansi ? 0 : form == TextForm::Utf8 ? 3 : 2;
    if (start.size() < mark || !file.seek(mark))
        return std::nullopt;
    SectionScan scan(form, sectionName, false, 0, false);
    Place place{form, FileEnd{size, start.left(mark), identity}, false, 0};
    if (!ReadInto(file, size, scan, place.end.tail))
        return std::nullopt;
    scan.Finish();
    place.appendable = scan.Appendable();
    place.lastNumber = scan.LastNumber();
    return place;
}

void TIniFile::WriteLine(QFile& file, FileEnd& end, TextForm form, const QString& keyName,
                         std::initializer_list<QAnyStringView> value, const PieceFilter& piece) const {
    // Where the reading stopped, as a rule: no seek then.
    if (file.pos() != end.size && !file.seek(end.size))
        throw WriteError(m_fileName);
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
    write(EncodeText(keyName + u'=', form, false));
    const auto writePiece = [&](const QString& text) {
        write(EncodeText(OneLine(piece ? piece(text) : text), form, false));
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
    write(EncodeText(QStringLiteral("\r\n"), form, false));
    flush();
    if (!file.flush())
        throw WriteError(m_fileName);
}
