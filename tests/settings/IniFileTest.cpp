// The settings-file layer: private-profile reading and writing rules, the one-line guard against
// injected keys, safe replacement of the file, and the names of the files beside the executable.
#include "settings/IniFile.h"
#include "platform/Text.h"
#include "settings/FileLock.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <QSaveFile>
#include <QStringDecoder>
#include <QStringEncoder>
#include <QTemporaryDir>
#include <QTest>

#include <optional>

#ifdef Q_OS_UNIX
#include <csignal>
#include <sys/resource.h>
#include <sys/stat.h>
#endif

using FileState = std::optional<QByteArray>; // nullopt: no file
// Registers the optional as one type, so that a missing file and an empty file stay two different
// values in a test table. FileState() stands for no file, FileState("") for a file of zero bytes.
Q_DECLARE_METATYPE(FileState)

enum class Operation { Write, Erase, Append, AppendNumbered };
// Append and AppendNumbered occur only in the held-lock table. The tests write and failedWrite
// treat whatever is not Write as an erase, so a row of another kind there would need its own
// branch first.
Q_DECLARE_METATYPE(Operation)

enum class Obstacle { MissingFolder, FolderIsFile, NameIsFolder };
// Each value is turned into a real obstacle on disk by the switch in failedWrite, so a new value
// needs a case there that also sets the name.
Q_DECLARE_METATYPE(Obstacle)

// What happens to the activity log between two of its lines, done by someone else.
enum class Between {
    // The three values from here on shorten or delete the file, so a position remembered from the
    // last line lies beyond its end.
    Removed,
    Emptied,
    CutBeforeSection,
    // The two replacements go through a rename, so the name leads to another file than the one
    // last written to.
    Replaced,
    ReplacedUtf16,
    // The log's section is still there but no longer the last one, so bytes added at the end of
    // the file would fall into the wrong section.
    SectionBehind,
    ErasedByCopy,
    CutLineAppended,
    // Neither size nor inode gives this change away; only the content tells that the section is
    // gone.
    RewrittenInPlace
};
// The declarations stand at global scope and ahead of the test functions, because the macro
// specialises a Qt template and QTest needs the type known when a column is added or fetched.
Q_DECLARE_METATYPE(Between)

namespace {

// None of the files in the tables holds this text as a value, so getting it back proves that the
// key was not found, while an empty result proves that it was found with nothing behind the equals
// sign.
const QString kDefault = QStringLiteral("dflt");

// Gives the text with its byte order mark in front, which the encoder does not write by itself
// with these arguments. The letter A becomes FF FE 41 00 in little-endian order and FE FF 00 41 in
// big-endian order.
QByteArray Utf16(const QString& text, bool littleEndian) {
    QStringEncoder encoder(littleEndian ? QStringConverter::Utf16LE : QStringConverter::Utf16BE);
    return QByteArray(littleEndian ? "\xFF\xFE" : "\xFE\xFF", 2) + QByteArray(encoder(text));
}

// Opening with WriteOnly empties an existing file and writes into it in place, so the inode stays;
// RewrittenInPlace depends on that. A failing check returns from this helper alone: the test is
// marked as failed, but its caller runs on.
void Store(const QString& name, const QByteArray& bytes) {
    QFile file(name);
    QVERIFY(file.open(QIODevice::WriteOnly));
    QCOMPARE(file.write(bytes), bytes.size());
}

// Bytes added at the file's end in place, as another writer appends.
void AppendBytes(const QString& name, const QByteArray& bytes) {
    // The file is closed at the end of the helper, which brings the bytes to disk before the
    // writer under test looks at the file again.
    QFile file(name);
    QVERIFY(file.open(QIODevice::Append));
    QCOMPARE(file.write(bytes), bytes.size());
}

// A file that cannot be opened counts as missing, which also covers a name that leads to a folder.
// Callers that dereference the result at once rely on the file being there.
FileState Bytes(const QString& name) {
    QFile file(name);
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    return file.readAll();
}

// Hidden and system entries are listed too, so a leftover temporary file with a leading dot would
// show up in the comparisons.
QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::System | QDir::NoDotAndDotDot);
}

// The whole message is compared, path included, so a change to the wording in the class has to be
// made here as well. The path appears with the platform's own separators.
QString WriteError(const QString& name) {
    return QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(name));
}

// Every key line of the file as "section/key" in the file's order; a key before any section shows
// as "/key".
QStringList KeyLines(const QByteArray& bytes) {
    // The file is taken apart here without TIniFile, so a mistake in the class cannot hide itself
    // in the check. Text without a UTF-16 mark is read as Latin-1, UTF-8 included: ASCII keys and
    // line ends survive that, but a UTF-8 mark stays in front of the first line, so a header there
    // is not recognised and its keys show as "/key".
    QString text;
    if (bytes.startsWith("\xFF\xFE"))
        text = QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(2));
    else if (bytes.startsWith("\xFE\xFF"))
        text = QStringDecoder(QStringConverter::Utf16BE)(bytes.mid(2));
    else
        text = QString::fromLatin1(bytes);
    QStringList keys;
    QString section;
    // CR LF comes first in the pattern so that the pair counts as one line end. The empty piece
    // behind the last line end matches neither branch below and adds nothing.
    for (const QString& raw : text.split(QRegularExpression(QStringLiteral("\r\n|\r|\n")))) {
        const QString line = raw.trimmed();
        // For "[CFG]" the last bracket is at index 4, so three characters from index 1 are taken.
        // A line with "[" but no "]" falls through to the key test, as it does for the reader:
        // "[IP=1" counts as the key "[IP".
        if (line.startsWith(u'[') && line.contains(u']'))
            section = line.mid(1, line.lastIndexOf(u']') - 1);
        else if (line.indexOf(u'=') > 0 && !line.startsWith(u';'))
            keys.append(section + u'/' + line.left(line.indexOf(u'=')));
    }
    return keys;
}

// Which file the name leads to (POSIX: device and inode); empty elsewhere.
QByteArray FileIdentity(const QString& name) {
#ifdef Q_OS_UNIX
    // stat follows symbolic links, so the identity is that of the file at the end of the link. An
    // append keeps it, while a temporary file renamed over the name brings another inode. A failed
    // call ends in the empty result too.
    struct stat info = {};
    if (::stat(QFile::encodeName(name).constData(), &info) == 0)
        return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    // Where no identity is available, two calls give equal empty values and the comparisons built
    // on them pass without testing anything.
    Q_UNUSED(name);
#endif
    return {};
}

} // namespace

// Runs TIniFile against real files in a folder made anew for each row and compares whole files
// byte by byte. QTest finds the table of a test by the suffix _data, so the two names of a pair
// must change together. The tests share no state beyond m_dir and m_name, which init sets before
// each of them.
class IniFileTest : public QObject {
    Q_OBJECT

private slots:
    void init();

    void read_data();
    void read();
    void write_data();
    void write();
    void createDoesNotTouchFile();
    void failedWrite_data();
    void failedWrite();
    void failedWriteKeepsOldFile();
    void defaultsFillMissingKeys_data();
    void defaultsFillMissingKeys();
    void writesNeverTouchTheDefaults();
    void folderCreatedOnFirstWrite();
    void appendMatchesWrite_data();
    void appendMatchesWrite();
    void appendAfterACutLine_data();
    void appendAfterACutLine();
    void appendKeepsLinesInTheSection_data();
    void appendKeepsLinesInTheSection();
    void numberFollowsTheSection_data();
    void numberFollowsTheSection();
    void twoWritersKeepEveryLine_data();
    void twoWritersKeepEveryLine();
    void heldLockStopsTheWrite_data();
    void heldLockStopsTheWrite();
    void removedLockFileIsMadeAnew();

private:
    // Held as an optional so that emplace can destroy the folder of the previous row, with
    // everything in it, and then make the next one.
    std::optional<QTemporaryDir> m_dir;
    // Path of the file that most tests work on, inside m_dir. It is only a name: the file exists
    // once a test or the class writes it.
    QString m_name;
};

// QTest calls this before each test function and, for a test with a table, before each row. The
// file itself is not made, which the rows for a missing file rely on.
void IniFileTest::init() {
    m_dir.emplace();
    QVERIFY(m_dir->isValid());
    m_name = m_dir->filePath(QStringLiteral("VeloraUpdater.cfg"));
}

void IniFileTest::read_data() {
    // QTest checks the type of each streamed value against its column. Plain literals are turned
    // into QString by its own overload, but a FileState has to be spelled out in the row, since no
    // conversion to the column's type takes place.
    QTest::addColumn<FileState>("content");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("expected");

    // One value well above the reader's limit of 2047 characters and, below, the part of it that a
    // read gives back.
    const QByteArray x3000(3000, 'x');
    const QString x2047(2047, u'x');

    QTest::newRow("no file") << FileState() << "CFG"
                             << "SERIAL" << kDefault;
    // An existing file of zero bytes gives the default just as a missing one does, but must still
    // be there with zero bytes after the read.
    QTest::newRow("empty file") << FileState("") << "CFG"
                                << "SERIAL" << kDefault;
    QTest::newRow("missing section") << FileState("[LOG]\r\nSERIAL=x\r\n") << "CFG"
                                     << "SERIAL" << kDefault;
    QTest::newRow("missing key") << FileState("[CFG]\r\nIP=1\r\n") << "CFG"
                                 << "SERIAL" << kDefault;
    QTest::newRow("present") << FileState("[CFG]\r\nIP=1\r\nSERIAL=A1234\r\n") << "CFG"
                             << "SERIAL"
                             << "A1234";
    QTest::newRow("names in other case in file") << FileState("[cfg]\r\nSerial=A1\r\n") << "CFG"
                                                 << "SERIAL"
                                                 << "A1";
    QTest::newRow("names in other case asked") << FileState("[CFG]\r\nSERIAL=A1\r\n") << "Cfg"
                                               << "serial"
                                               << "A1";
    // The default is for a key that is absent. A key with nothing behind the equals sign yields
    // the empty string, so a user can blank a setting on purpose.
    QTest::newRow("empty value is not missing") << FileState("[CFG]\r\nIP=\r\n") << "CFG"
                                                << "IP"
                                                << "";
    QTest::newRow("double quotes dropped") << FileState("[CFG]\r\nIP=\"1.2.3.4\"\r\n") << "CFG"
                                           << "IP"
                                           << "1.2.3.4";
    QTest::newRow("single quotes dropped") << FileState("[CFG]\r\nIP='1.2.3.4'\r\n") << "CFG"
                                           << "IP"
                                           << "1.2.3.4";
    // Blanks are trimmed outside the quotes first, then the quotes go, and what stood between them
    // is left alone. Trimming after the removal would lose the blanks the quotes protect.
    QTest::newRow("blanks inside quotes kept") << FileState("[CFG]\r\nIP = \" a b \" \r\n") << "CFG"
                                               << "IP"
                                               << " a b ";
    // Quotes go only as a pair of the same kind; here a single quote opens and a double quote
    // closes, so both stay.
    QTest::newRow("unlike quotes kept") << FileState("[CFG]\r\nIP='x\"\r\n") << "CFG"
                                        << "IP"
                                        << "'x\"";
    // A single character is both the first and the last of the value. Without a check for at least
    // two characters it would pass for a pair, and the removal would reach past the value.
    QTest::newRow("lone quote kept") << FileState("[CFG]\r\nIP=\"\r\n") << "CFG"
                                     << "IP"
                                     << "\"";
    QTest::newRow("inner quotes kept") << FileState("[CFG]\r\nIP=a\"b\"\r\n") << "CFG"
                                       << "IP"
                                       << "a\"b\"";
    QTest::newRow("blanks around name and value") << FileState("[CFG]\r\n  IP \t=  1.2.3.4 \t\r\n") << "CFG"
                                                  << "IP"
                                                  << "1.2.3.4";
    // Only a line with a closing bracket is a header. This one is an ordinary key line, and CFG
    // goes on behind it.
    QTest::newRow("a \"[\" without \"]\" starts a key") << FileState("[CFG]\r\n[IP=1\r\n") << "CFG"
                                                        << "[IP"
                                                        << "1";
    // The first equals sign divides name from value; later ones, as in a query string, belong to
    // the value.
    QTest::newRow("equals inside value") << FileState("[CFG]\r\ncloudserver=http://h/s?a=b\r\n") << "CFG"
                                         << "cloudserver"
                                         << "http://h/s?a=b";
    // The C++ literal puts real backslashes into the file, followed by n and r. The reader undoes
    // no escapes, so a line break that WriteString has turned into such a pair comes back as the
    // pair, not as a line break.
    QTest::newRow("backslashes read as written") << FileState("[CFG]\r\nupdateurl=C:\\new\\r\\n\r\n") << "CFG"
                                                 << "updateurl"
                                                 << "C:\\new\\r\\n";
    QTest::newRow("long value cut at 2047") << FileState("[LOG]\r\n1=" + x3000 + "\r\n") << "LOG"
                                            << "1" << x2047;
    // The limit itself is still allowed: 2047 characters come back with none missing, which pins
    // the edge against an error by one.
    QTest::newRow("2047 characters whole") << FileState("[LOG]\r\n1=" + x2047.toLatin1() + "\r\n") << "LOG"
                                           << "1" << x2047;
    // The order matters. Cut first, the value would be the opening quote and 2046 x, which is no
    // pair, so the quote would stay. With the quotes gone first, 2048 x are left and the cut gives
    // 2047.
    QTest::newRow("quotes dropped before the cut")
        << FileState("[LOG]\r\n1=\"" + QByteArray(2048, 'x') + "\"\r\n") << "LOG"
        << "1" << x2047;
    QTest::newRow("comment line") << FileState("[CFG]\r\n;IP=1\r\n") << "CFG"
                                  << "IP" << kDefault;
    QTest::newRow("key before any section") << FileState("IP=1\r\n[CFG]\r\n") << "CFG"
                                            << "IP" << kDefault;
    QTest::newRow("line without equals") << FileState("[CFG]\r\nIP\r\n") << "CFG"
                                         << "IP" << kDefault;
    QTest::newRow("key of another section") << FileState("[LOG]\r\nIP=x\r\n[CFG]\r\nA=1\r\n") << "CFG"
                                            << "IP" << kDefault;
    // The two names differ only in case and so are the same key; the upper line wins, and
    // WriteString replaces that same one.
    QTest::newRow("first of two keys") << FileState("[CFG]\r\nIP=a\r\nip=b\r\n") << "CFG"
                                       << "IP"
                                       << "a";
    // The search must not stop at the end of the first part of a section. It goes on through
    // [LOG], whose IP does not count, to the next header of the same name in whatever case.
    QTest::newRow("section in two parts")
        << FileState("[CFG]\r\nA=1\r\n[LOG]\r\nIP=x\r\n[cfg]\r\nIP=b\r\n") << "CFG"
        << "IP"
        << "b";
    // Blanks are ignored on both sides of the brackets and also between the brackets and the name.
    QTest::newRow("blanks around section header") << FileState("  [ CFG ]  \r\nIP=1\r\n") << "CFG"
                                                  << "IP"
                                                  << "1";
    // LF ends the header, a lone CR ends A=1, and the last line counts although nothing ends it.
    QTest::newRow("LF and lone CR end lines") << FileState("[CFG]\nA=1\rIP=2") << "CFG"
                                              << "IP"
                                              << "2";
    QTest::newRow("UTF-16LE with BOM") << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\n"_qs, true)) << "CFG"
                                       << "SERIAL"
                                       << "Müller";
    QTest::newRow("UTF-16BE with BOM") << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\n"_qs, false)) << "CFG"
                                       << "SERIAL"
                                       << "Müller";
    // Without a mark the bytes are taken as Windows-1252, where FC is the u with umlaut and 80 the
    // euro sign. Latin-1 would give a control character for 80.
    QTest::newRow("ANSI code page") << FileState("[CFG]\r\nSERIAL=M\xFCller \x80\r\n") << "CFG"
                                    << "SERIAL"
                                    << "Müller €";
    // The mark has to be taken off before the lines are parsed. Left in place it would stand in
    // front of the bracket, the first line would be no header, and SERIAL would belong to no
    // section.
    QTest::newRow("UTF-8 with BOM, first section")
        << FileState("\xEF\xBB\xBF[CFG]\r\nSERIAL=M\xC3\xBCller \xE2\x82\xAC\r\n") << "CFG"
        << "SERIAL"
        << "Müller €";
}

void IniFileTest::read() {
    QFETCH(FileState, content);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, expected);

    if (content)
        Store(m_name, *content);
    // A const object is enough, since ReadString changes nothing in it.
    const TIniFile ini(m_name);
    QCOMPARE(ini.ReadString(section, key, kDefault), expected);
    // A read must neither create a missing file nor rewrite one with unusual line ends or quotes.
    QCOMPARE(Bytes(m_name), content);
}

void IniFileTest::write_data() {
    // The rows pin the exact bytes of the file after one operation. Erase rows leave key and value
    // empty, since the erase takes only the section. An empty optional in the last file column
    // means that no file may exist afterwards.
    QTest::addColumn<FileState>("before");
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<QString>("section");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QString>("value");
    QTest::addColumn<FileState>("after");
    // A read through the same object after the operation; none when readKey is empty.
    QTest::addColumn<QString>("readSection");
    QTest::addColumn<QString>("readKey");
    QTest::addColumn<QString>("readValue");

    const auto W = Operation::Write;
    const auto E = Operation::Erase;
    const QByteArray x3000(3000, 'x');

    QTest::newRow("creates file") << FileState() << W << "CFG"
                                  << "IP"
                                  << "192.168.1.20" << FileState("[CFG]\r\nIP=192.168.1.20\r\n") << ""
                                  << ""
                                  << "";
    QTest::newRow("empty value kept") << FileState() << W << "CFG"
                                      << "IP"
                                      << "" << FileState("[CFG]\r\nIP=\r\n") << "CFG"
                                      << "IP"
                                      << "";
    // The key goes behind the last key of its section and in front of the blank line, so the gap
    // before the next header stays where it was. The read asks in lower case and must find the
    // upper-case key.
    QTest::newRow("new key at end of its section")
        << FileState("[CFG]\r\nfirmwares=2.3.0\r\nupdateurl=/update\r\n\r\n[LOG]\r\n1=x\r\n") << W << "CFG"
        << "SERIAL"
        << "A1234"
        << FileState("[CFG]\r\nfirmwares=2.3.0\r\nupdateurl=/update\r\nSERIAL=A1234\r\n\r\n[LOG]\r\n1=x\r\n")
        << "CFG"
        << "serial"
        << "A1234";
    QTest::newRow("new key in empty section") << FileState("[CFG]\r\n[LOG]\r\n") << W << "CFG"
                                              << "IP"
                                              << "1" << FileState("[CFG]\r\nIP=1\r\n[LOG]\r\n") << ""
                                              << ""
                                              << "";
    QTest::newRow("new section at end of file")
        << FileState("[LOG]\r\n1=x\r\n") << W << "CFG"
        << "IP"
        << "1" << FileState("[LOG]\r\n1=x\r\n[CFG]\r\nIP=1\r\n") << "LOG"
        << "1"
        << "x";
    // The unfinished last line gets its line end first; otherwise the header would be glued on as
    // "1=x[CFG]" and both the value and the new section would be spoiled.
    QTest::newRow("last line without line end") << FileState("[LOG]\r\n1=x") << W << "CFG"
                                                << "IP"
                                                << "1" << FileState("[LOG]\r\n1=x\r\n[CFG]\r\nIP=1\r\n") << ""
                                                << ""
                                                << "";
    // Names are matched without regard to case, but the line keeps the name as the file spells it,
    // and no second section [CFG] appears beside [cfg].
    QTest::newRow("replaces value, keeps spelling of names")
        << FileState("[cfg]\r\nip=old\r\nSERIAL=A1\r\n") << W << "CFG"
        << "IP"
        << "new" << FileState("[cfg]\r\nip=new\r\nSERIAL=A1\r\n") << "CFG"
        << "IP"
        << "new";
    QTest::newRow("replaces with empty value") << FileState("[CFG]\r\nIP=1.2.3.4\r\n") << W << "CFG"
                                               << "IP"
                                               << "" << FileState("[CFG]\r\nIP=\r\n") << "CFG"
                                               << "IP"
                                               << "";
    // The whole line is written anew as name, equals sign and value, so the blanks and quotes of
    // the old line do not survive around the new value.
    QTest::newRow("replaces hand-written line") << FileState("[CFG]\r\n  IP = \"old\" \r\n") << W << "CFG"
                                                << "IP"
                                                << "new" << FileState("[CFG]\r\nIP=new\r\n") << "CFG"
                                                << "IP"
                                                << "new";
    // The line replaced is the one a read finds first. Replacing the second would leave the old
    // value in force.
    QTest::newRow("first of two keys replaced") << FileState("[CFG]\r\nIP=a\r\nIP=b\r\n") << W << "CFG"
                                                << "IP"
                                                << "new" << FileState("[CFG]\r\nIP=new\r\nIP=b\r\n") << "CFG"
                                                << "IP"
                                                << "new";
    // All parts of the section are searched for the key before one is added. Adding IP to the
    // first part would leave two of them in the section.
    QTest::newRow("key in second part of section")
        << FileState("[CFG]\r\nA=1\r\n[LOG]\r\n1=x\r\n[CFG]\r\nIP=old\r\n") << W << "CFG"
        << "IP"
        << "new" << FileState("[CFG]\r\nA=1\r\n[LOG]\r\n1=x\r\n[CFG]\r\nIP=new\r\n") << ""
        << ""
        << "";
    // Comments, a key ahead of the first section and a line without equals sign are carried over,
    // but the file is written as a whole, so its LF line ends become CR LF even on lines that were
    // not changed.
    QTest::newRow("hand-written lines kept, CR LF written")
        << FileState("; made by hand\nstray=1\n[CFG]\n; the device\nIP=old\nnote\n") << W << "CFG"
        << "IP"
        << "new" << FileState("; made by hand\r\nstray=1\r\n[CFG]\r\n; the device\r\nIP=new\r\nnote\r\n")
        << ""
        << ""
        << "";
    QTest::newRow("lone CR ends a line") << FileState("[CFG]\rIP=old\r") << W << "CFG"
                                         << "IP"
                                         << "new" << FileState("[CFG]\r\nIP=new\r\n") << ""
                                         << ""
                                         << "";
    // The file's own encoding decides how the new value is stored. The Greek letter has no place
    // in Windows-1252, so this row also shows that the text does not pass through the code page on
    // its way.
    QTest::newRow("UTF-16LE stays UTF-16LE")
        << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\n"_qs, true)) << W << "CFG"
        << "IP"
        << "ö Ω" << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\nIP=ö Ω\r\n"_qs, true)) << "CFG"
        << "IP"
        << "ö Ω";
    QTest::newRow("UTF-16BE stays UTF-16BE")
        << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\n"_qs, false)) << W << "CFG"
        << "IP"
        << "ö" << FileState(Utf16(u"[CFG]\r\nSERIAL=Müller\r\nIP=ö\r\n"_qs, false)) << "CFG"
        << "SERIAL"
        << "Müller";
    QTest::newRow("UTF-8 stays UTF-8 with its BOM")
        << FileState("\xEF\xBB\xBF[CFG]\r\nfirmwares=2.3.0\r\n") << W << "CFG"
        << "IP"
        << "ö Ω" << FileState("\xEF\xBB\xBF[CFG]\r\nfirmwares=2.3.0\r\nIP=\xC3\xB6 \xCE\xA9\r\n") << "CFG"
        << "firmwares"
        << "2.3.0";
    // A crash while appending can cut the last code unit: its byte stays, completed by a zero byte.
    QTest::newRow("UTF-16LE cut inside its last unit keeps the byte")
        << FileState(Utf16(u"[CFG]\r\nIP=1\r\n"_qs, true) + "A") << W << "CFG"
        << "SERIAL"
        << "x" << FileState(Utf16(u"[CFG]\r\nIP=1\r\nSERIAL=x\r\nA\r\n"_qs, true)) << "CFG"
        << "IP"
        << "1";
    QTest::newRow("ANSI code page") << FileState("[CFG]\r\nSERIAL=M\xFCller\r\n") << W << "CFG"
                                    << "IP"
                                    << "ä" << FileState("[CFG]\r\nSERIAL=M\xFCller\r\nIP=\xE4\r\n") << "CFG"
                                    << "IP"
                                    << "ä";
    // Without an old file there is no mark to follow, so the code page is used: C4 for the capital
    // letter with umlaut and 80 for the euro sign, and no mark in front.
    QTest::newRow("new file in ANSI code page") << FileState() << W << "CFG"
                                                << "SERIAL"
                                                << "Ä€" << FileState("[CFG]\r\nSERIAL=\xC4\x80\r\n") << ""
                                                << ""
                                                << "";
    // Backslashes are not doubled on writing. A value that really contains a backslash and an r
    // therefore looks the same in the file as an escaped carriage return.
    QTest::newRow("backslashes written and read as they are")
        << FileState() << W << "CFG"
        << "updateurl"
        << "C:\\new\\r" << FileState("[CFG]\r\nupdateurl=C:\\new\\r\r\n") << "CFG"
        << "updateurl"
        << "C:\\new\\r";
    // The limit applies to reading alone: the file receives 3000 characters, the read through the
    // same object gives 2047.
    QTest::newRow("long value written whole")
        << FileState() << W << "LOG"
        << "1" << QString::fromLatin1(x3000) << FileState("[LOG]\r\n1=" + x3000 + "\r\n") << "LOG"
        << "1" << QString(2047, u'x');

    // Outside input must never add a key: the lookup's reply goes into IP.
    QTest::newRow("CR LF cannot add a key")
        << FileState("[CFG]\r\ncloudserver=http://real/s\r\nIP=old\r\n") << W << "CFG"
        << "IP"
        << "1.2.3.4\r\ncloudserver=http://x"
        << FileState("[CFG]\r\ncloudserver=http://real/s\r\nIP=1.2.3.4\\r\\ncloudserver=http://x\r\n")
        << "CFG"
        << "cloudserver"
        << "http://real/s";
    // With no cloudserver in the file before, the default coming back shows that the text behind
    // the line break has stayed part of the IP value.
    QTest::newRow("CR LF cannot create a key")
        << FileState() << W << "CFG"
        << "IP"
        << "1.2.3.4\r\ncloudserver=http://x" << FileState("[CFG]\r\nIP=1.2.3.4\\r\\ncloudserver=http://x\r\n")
        << "CFG"
        << "cloudserver" << kDefault;
    // Lone LF and lone CR are escaped as well as the pair, since the reader accepts each of them
    // as a line end. The value stays on one line, and the bracket in its middle opens no section.
    QTest::newRow("LF cannot open a section")
        << FileState("[CFG]\r\nupdateurl=/update\r\n") << W << "LOG"
        << "1"
        << "a\n[CFG]\nupdateurl=//evil\r"
        << FileState("[CFG]\r\nupdateurl=/update\r\n[LOG]\r\n1=a\\n[CFG]\\nupdateurl=//evil\\r\r\n") << "CFG"
        << "updateurl"
        << "/update";

    QTest::newRow("erase keeps other sections")
        << FileState("[CFG]\r\nIP=1\r\n[LOG]\r\n1=a\r\n2=b\r\n[X]\r\nY=2\r\n") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\nIP=1\r\n[X]\r\nY=2\r\n") << "LOG"
        << "1" << kDefault;
    // A part left standing would still be found by a read, which joins the parts of a section, so
    // the erase takes them all, however the header is spelled.
    QTest::newRow("erase any case, every part")
        << FileState("[log]\r\n1=a\r\n[CFG]\r\nIP=1\r\n[Log]\r\n2=b\r\n") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\nIP=1\r\n") << "CFG"
        << "IP"
        << "1";
    // The file stays, with zero bytes; erasing its last section does not delete it.
    QTest::newRow("erase last section") << FileState("[LOG]\r\n1=a\r\n") << E << "LOG"
                                        << ""
                                        << "" << FileState("") << ""
                                        << ""
                                        << "";
    QTest::newRow("erase on missing file creates none") << FileState() << E << "LOG"
                                                        << ""
                                                        << "" << FileState() << ""
                                                        << ""
                                                        << "";
    // With nothing to erase the file is not rewritten. The LF line ends show it, as a rewrite
    // would turn them into CR LF.
    QTest::newRow("erase of missing section leaves file") << FileState("[CFG]\nIP=1\n") << E << "LOG"
                                                          << ""
                                                          << "" << FileState("[CFG]\nIP=1\n") << ""
                                                          << ""
                                                          << "";
    // The erase works on the bytes of a file in the code page: the rows below pin its edges.
    QTest::newRow("erase with LF, lone CR and CR LF ends")
        << FileState("[CFG]\nIP=1\r[LOG]\r\n1=a\n[X]\rY=2") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\nIP=1\r\n[X]\r\nY=2\r\n") << "X"
        << "Y"
        << "2";
    // The byte 81 has no character in Windows-1252, so a trip through decoding and encoding might
    // not give it back. Lines outside the erased section must keep it.
    QTest::newRow("erase keeps bytes beyond ASCII as they are")
        << FileState("[CFG]\r\nA=\xE4\x81\x80\xFF\r\n[LOG]\r\n1=\xE4\r\n") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\nA=\xE4\x81\x80\xFF\r\n") << ""
        << ""
        << "";
    // "[LOG" lacks its closing bracket and is an ordinary line of CFG, so it stays. The header
    // with blanks counts, and the section runs to the next header, taking the comment line with
    // it.
    QTest::newRow("erase finds a header with blanks, not a line without bracket")
        << FileState("[CFG]\r\n[LOG\r\n  [ log ]  \r\n1=a\r\n;c\r\n[X]\r\n") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\n[LOG\r\n[X]\r\n") << ""
        << ""
        << "";
    // Windows-1252's no-break space is a blank to the reader, so the header counts for the erase too.
    QTest::newRow("erase finds a header after a no-break space")
        << FileState("[CFG]\r\nIP=1\r\n\xA0[LOG]\r\n1=a\r\n") << E << "LOG"
        << ""
        << "" << FileState("[CFG]\r\nIP=1\r\n") << "CFG"
        << "IP"
        << "1";
    QTest::newRow("erase keeps UTF-16LE")
        << FileState(Utf16(u"[CFG]\r\nIP=1\r\n[LOG]\r\n1=ä\r\n"_qs, true)) << E << "LOG"
        << ""
        << "" << FileState(Utf16(u"[CFG]\r\nIP=1\r\n"_qs, true)) << ""
        << ""
        << "";
    // The mark belongs to the file, not to the line it stands in front of. Here that line is
    // erased, and the mark has to move in front of [CFG].
    QTest::newRow("erase of the first section keeps UTF-8 and its BOM")
        << FileState("\xEF\xBB\xBF[LOG]\r\n1=\xC3\xA4\r\n[CFG]\r\nIP=1\r\n") << E << "LOG"
        << ""
        << "" << FileState("\xEF\xBB\xBF[CFG]\r\nIP=1\r\n") << "CFG"
        << "IP"
        << "1";
    // The single byte 41 is the upper half of a big-endian unit, so the added zero byte makes it
    // U+4100. In the little-endian row further up the same byte is the lower half and becomes the
    // letter A.
    QTest::newRow("erase keeps the byte of a cut UTF-16BE unit")
        << FileState(Utf16(u"[LOG]\r\n1=a\r\n[CFG]\r\nIP=1\r\n"_qs, false) + "A") << E << "LOG"
        << ""
        << "" << FileState(Utf16(u"[CFG]\r\nIP=1\r\n\u4100\r\n"_qs, false)) << "CFG"
        << "IP"
        << "1";
}

// Carries out one operation through a fresh object and looks at the file three ways: its bytes
// while the object lives, its bytes once the object is gone, and the list of names in the folder.
void IniFileTest::write() {
    QFETCH(FileState, before);
    QFETCH(Operation, operation);
    QFETCH(QString, section);
    QFETCH(QString, key);
    QFETCH(QString, value);
    QFETCH(FileState, after);
    QFETCH(QString, readSection);
    QFETCH(QString, readKey);
    QFETCH(QString, readValue);

    if (before)
        Store(m_name, *before);
    {
        TIniFile ini(m_name);
        // Rows of this table hold only Write and Erase, so everything else is run as an erase.
        if (operation == Operation::Write)
            ini.WriteString(section, key, value);
        else
            ini.EraseSection(section);
        QCOMPARE(Bytes(m_name), after); // on disk before the object is released
        if (!readKey.isEmpty())
            QCOMPARE(ini.ReadString(readSection, readKey, kDefault), readValue);
    }
    // The object's end must add nothing: a destructor that wrote remembered content would show up
    // here.
    QCOMPARE(Bytes(m_name), after);
    // No temporary file stays behind.
    QCOMPARE(Entries(m_dir->path()),
             after ? QStringList{QStringLiteral("VeloraUpdater.cfg")} : QStringList{});
}

void IniFileTest::createDoesNotTouchFile() {
    {
        // The inner scope makes the destructor run before the folder is listed, so neither end of
        // the object's life may leave a file.
        TIniFile ini(m_name);
        QCOMPARE(ini.FileName(), m_name);
    }
    QVERIFY(Entries(m_dir->path()).isEmpty());
}

void IniFileTest::failedWrite_data() {
    QTest::addColumn<Obstacle>("obstacle");
    QTest::addColumn<Operation>("operation");

    // The object is built without options, and then a missing folder is an error and is not made.
    // folderCreatedOnFirstWrite covers the option that does make it.
    QTest::newRow("write, folder missing") << Obstacle::MissingFolder << Operation::Write;
    QTest::newRow("write, folder is a file") << Obstacle::FolderIsFile << Operation::Write;
    QTest::newRow("write, name is a folder") << Obstacle::NameIsFolder << Operation::Write;
    // For a name that is merely missing an erase does nothing, so this row needs something that
    // exists but is no file to reach the error.
    QTest::newRow("erase, name is a folder") << Obstacle::NameIsFolder << Operation::Erase;
}

void IniFileTest::failedWrite() {
    QFETCH(Obstacle, obstacle);
    QFETCH(Operation, operation);

    QString name;
    switch (obstacle) {
    case Obstacle::MissingFolder:
        name = m_dir->filePath(QStringLiteral("missing/VeloraUpdater.cfg"));
        break;
    case Obstacle::FolderIsFile:
        Store(m_dir->filePath(QStringLiteral("plain")), "x");
        name = m_dir->filePath(QStringLiteral("plain/VeloraUpdater.cfg"));
        break;
    case Obstacle::NameIsFolder:
        QVERIFY(QDir(m_dir->path()).mkdir(QStringLiteral("VeloraUpdater.cfg")));
        name = m_name;
        break;
    }
    // Taken after the obstacle is in place, so the later comparison shows only what the failed
    // operation itself leaves behind.
    const QStringList entries = Entries(m_dir->path());

    TIniFile ini(name);
    try {
        if (operation == Operation::Write)
            ini.WriteString(QStringLiteral("CFG"), QStringLiteral("IP"), QStringLiteral("1.2.3.4"));
        else
            ini.EraseSection(QStringLiteral("LOG"));
        // Reached only if nothing was thrown. QFAIL records the failure and leaves the test, so
        // the checks below are not run on top of it.
        QFAIL("no EIniFileException");
    } catch (const EIniFileException& e) {
        QCOMPARE(e.Message(), WriteError(name));
        // what() must carry the same text as Message(), encoded as UTF-8.
        QCOMPARE(QString::fromUtf8(e.what()), WriteError(name));
    }
    QCOMPARE(Entries(m_dir->path()), entries);
    // Reading from a name that cannot be opened is no error: it gives the default, unlike writing
    // there.
    QCOMPARE(ini.ReadString(QStringLiteral("CFG"), QStringLiteral("IP"), kDefault), kDefault);
}

// A write that breaks off half-way (here: the file-size limit, which stops root as well) must leave
// the old file whole and no temporary file behind.
void IniFileTest::failedWriteKeepsOldFile() {
#ifdef Q_OS_UNIX
    // Stored before the limit is lowered. The old file is 33 bytes long and would fit anyway; the
    // new content with its 4096 characters would not.
    const QByteArray old = "[CFG]\r\nSERIAL=A1234\r\nIP=1.2.3.4\r\n";
    Store(m_name, old);

    rlimit saved{};
    QVERIFY(getrlimit(RLIMIT_FSIZE, &saved) == 0);
    // Only the soft limit goes down. The hard limit stays as it was, so the process may raise the
    // soft one again without special rights.
    rlimit tight = saved;
    tight.rlim_cur = 256;
    // By default this signal ends the process when a write passes the limit. Ignored, it lets the
    // write call fail instead, and that failure is what the class has to handle.
    const auto savedHandler = std::signal(SIGXFSZ, SIG_IGN);
    QVERIFY(setrlimit(RLIMIT_FSIZE, &tight) == 0);
    // The message is only collected inside the block. A check that failed there would return from
    // the test with the limit still lowered, and the later tests in this process would suffer from
    // it.
    QString message;
    try {
        TIniFile ini(m_name);
        ini.WriteString(QStringLiteral("LOG"), QStringLiteral("1"), QString(4096, u'x'));
    } catch (const EIniFileException& e) {
        message = e.Message();
    }
    setrlimit(RLIMIT_FSIZE, &saved);
    std::signal(SIGXFSZ, savedHandler);

    QCOMPARE(message, WriteError(m_name));
    QCOMPARE(Bytes(m_name), FileState(old));
    QCOMPARE(Entries(m_dir->path()), QStringList{QStringLiteral("VeloraUpdater.cfg")});
#else
    QSKIP("needs a POSIX file-size limit");
#endif
}

// An installed copy: the user's file first, the distributor's file for what it lacks.
void IniFileTest::defaultsFillMissingKeys_data() {
    QTest::addColumn<FileState>("user");
    QTest::addColumn<FileState>("defaults");
    QTest::addColumn<QString>("expected");

    // Held by the second file, which is asked only for a key the user's file lacks.
    const FileState distributor("[CFG]\r\nfirmwares=2.3.0;2.4.0\r\n");
    QTest::newRow("no user file") << FileState() << distributor << "2.3.0;2.4.0";
    QTest::newRow("key only in the defaults")
        << FileState("[CFG]\r\nSERIAL=A1\r\n") << distributor << "2.3.0;2.4.0";
    // The user's file does hold a firmwares key, but under [LOG]. The lookup goes by section and
    // key together, so the defaults still answer.
    QTest::newRow("key in another section of the user's")
        << FileState("[LOG]\r\nfirmwares=9\r\n") << distributor << "2.3.0;2.4.0";
    QTest::newRow("the user's value counts")
        << FileState("[CFG]\r\nFIRMWARES=1.0\r\n") << distributor << "1.0";
    // An empty value is a value: the user can switch a default off by leaving the right side
    // blank, and the second file must not fill it in.
    QTest::newRow("an empty value counts too") << FileState("[CFG]\r\nfirmwares=\r\n") << distributor << "";
    QTest::newRow("no defaults file") << FileState("[CFG]\r\nSERIAL=A1\r\n") << FileState() << kDefault;
    QTest::newRow("neither has it") << FileState("[CFG]\r\nSERIAL=A1\r\n") << FileState("[CFG]\r\nIP=1\r\n")
                                    << kDefault;
}

void IniFileTest::defaultsFillMissingKeys() {
    QFETCH(FileState, user);
    QFETCH(FileState, defaults);
    const QString defaultsName = m_dir->filePath(QStringLiteral("defaults.cfg"));
    if (user)
        Store(m_name, *user);
    if (defaults)
        Store(defaultsName, *defaults);
    // The first option names the file of defaults; the second, false here, says that missing
    // folders are not to be made.
    const TIniFile ini(m_name, TIniFile::Options{defaultsName, false});
    QTEST(ini.ReadString(QStringLiteral("CFG"), QStringLiteral("firmwares"), kDefault), "expected");
}

// SERIAL and firmwares both exist in the defaults with other values, and the user's file does not
// exist yet. The writes must create it and put both keys there, and the erase of a section found
// only in the defaults must change neither file.
void IniFileTest::writesNeverTouchTheDefaults() {
    const QString defaultsName = m_dir->filePath(QStringLiteral("defaults.cfg"));
    const QByteArray distributor("[CFG]\r\nfirmwares=2.4.0\r\nSERIAL=D\r\n[LOG]\r\n1=x\r\n");
    Store(defaultsName, distributor);
    TIniFile ini(m_name, TIniFile::Options{defaultsName, false});
    ini.WriteString(QStringLiteral("CFG"), QStringLiteral("SERIAL"), QStringLiteral("U"));
    ini.WriteString(QStringLiteral("CFG"), QStringLiteral("firmwares"), QStringLiteral("9.9"));
    ini.EraseSection(QStringLiteral("LOG"));
    QCOMPARE(Bytes(defaultsName), FileState(distributor));
    QCOMPARE(Bytes(m_name), FileState("[CFG]\r\nSERIAL=U\r\nfirmwares=9.9\r\n"));
    QCOMPARE(ini.ReadString(QStringLiteral("CFG"), QStringLiteral("SERIAL"), kDefault), QStringLiteral("U"));
}

// The user's folders of an installed copy appear with its first write; reads and an erase of a
// missing file make none.
void IniFileTest::folderCreatedOnFirstWrite() {
    const QString name = m_dir->filePath(QStringLiteral("config/VeloraUpdater/VeloraUpdater.cfg"));
    // The second option is true here, which lets a write create both missing levels of the path.
    TIniFile ini(name, TIniFile::Options{QString(), true});
    QCOMPARE(ini.ReadString(QStringLiteral("CFG"), QStringLiteral("IP"), kDefault), kDefault);
    ini.EraseSection(QStringLiteral("LOG"));
    // Checked before the first write, so the read and the erase above are proven to have made no
    // folder.
    QCOMPARE(Entries(m_dir->path()), QStringList());
    ini.WriteString(QStringLiteral("CFG"), QStringLiteral("IP"), QStringLiteral("1.2.3.4"));
    QCOMPARE(Bytes(name), FileState("[CFG]\r\nIP=1.2.3.4\r\n"));

    // A file where a folder must go: the write fails with the usual text.
    Store(m_dir->filePath(QStringLiteral("blocked")), "");
    // "blocked" is a plain file, so the folder below it cannot be created. The failure must
    // surface as the same exception and text as any other failed write, naming the full path of
    // the target.
    const QString blocked = m_dir->filePath(QStringLiteral("blocked/VeloraUpdater/VeloraUpdater.cfg"));
    try {
        TIniFile(blocked, TIniFile::Options{QString(), true})
            .WriteString(QStringLiteral("CFG"), QStringLiteral("IP"), QStringLiteral("1"));
        QFAIL("a write into a folder that cannot be made went unnoticed");
    } catch (const EIniFileException& e) {
        QCOMPARE(e.Message(), WriteError(blocked));
    }
}

// The activity log's appends leave the very bytes that WriteString would, in every text form, also
// when its first line must create the section or a later erase makes it move.
void IniFileTest::appendMatchesWrite_data() {
    QTest::addColumn<FileState>("before");
    QTest::newRow("no file") << FileState();
    QTest::newRow("other sections") << FileState("[CFG]\r\nIP=1\r\n[LOG]\r\n1=old\r\n[X]\r\nY=2\r\n");
    // The header exists with no keys. The test erases the section first in each row, so the first
    // append has to create it again.
    QTest::newRow("the section last already") << FileState("[X]\r\nY=2\r\n[LOG]\r\n");
    QTest::newRow("UTF-16LE") << FileState(Utf16(u"[X]\r\nY=\u00E4\r\n"_qs, true));
    QTest::newRow("UTF-16BE") << FileState(Utf16(u"[X]\r\nY=\u00E4\r\n"_qs, false));
    QTest::newRow("UTF-8 with BOM") << FileState("\xEF\xBB\xBF[X]\r\nY=\xC3\xA4\r\n");
}

// Two files start with the same bytes; one is filled by appends, the other by whole writes, and
// both are compared after each line. Comparing only at the end would not tell which line first
// differed.
void IniFileTest::appendMatchesWrite() {
    QFETCH(FileState, before);
    const QString appended = m_dir->filePath(QStringLiteral("appended.log"));
    const QString written = m_dir->filePath(QStringLiteral("written.log"));
    if (before) {
        Store(appended, *before);
        Store(written, *before);
    }
    // Both objects live through the whole test, since an append may depend on what the object
    // remembers of its own last line.
    TIniFile appender(appended);
    TIniFile writer(written);
    appender.EraseSection(QStringLiteral("LOG"));
    writer.EraseSection(QStringLiteral("LOG"));
    // A value longer than a written piece, with a surrogate pair across the piece boundary and line
    // breaks to escape throughout.
    QString longValue = QString(64 * 1024 - 1, u'a') + QStringLiteral("\U0001F600") + QString(70000, u'b');
    // The a's fill positions 0 to 65534, so the two halves of the surrogate pair stand at 65535
    // and 65536, on either side of the 64 K boundary. Every seventh position gets a line break;
    // 65534 is one of them and 65541 the next, so the pair is not overwritten. Another step or
    // length must keep it whole.
    for (qsizetype i = 0; i < longValue.size(); i += 7)
        longValue[i] = u'\n';
    // The values cover plain text, a letter beyond ASCII, line breaks inside and at the end, an
    // empty value and the long one. Keys are counted from 1, hence the i + 1 below.
    const QStringList values{QStringLiteral("Verbinde zum Velora 10.0.0.1"), QStringLiteral("\u00D6ffne x"),
                             QStringLiteral("body: QUJD\r\nREVG\r\n"), QString(), longValue};
    for (int i = 0; i < values.size(); ++i) {
        appender.AppendString(QStringLiteral("LOG"), QString::number(i + 1), {values[i]});
        writer.WriteString(QStringLiteral("LOG"), QString::number(i + 1), values[i]);
        QCOMPARE(Bytes(appended), Bytes(written));
    }
    // A Latin-1 part longer than a piece (a script body kept as bytes), filtered piece by piece:
    // the line a write of the whole value, filtered, gives.
    QByteArray latin1(150000, 'Q');
    // The step of 1001 leaves 2 when divided by 3, so positions 0, 1001 and 2002 give an escape
    // character, a line feed and E9 in turn. The value thus mixes what the filter changes, what
    // the line escaping changes and a byte beyond ASCII.
    for (qsizetype i = 0; i < latin1.size(); i += 1001)
        latin1[i] = i % 3 == 0 ? '\x1b' : i % 3 == 1 ? '\xE9' : '\n';
    const QString prefix = QStringLiteral("body: ");
    // The parts are joined into one value and the filter is handed over as a function. As it runs
    // on one piece at a time, it must give the same result wherever the pieces are divided. The
    // Latin-1 view does not own its bytes, so the array has to outlive the call.
    appender.AppendString(QStringLiteral("LOG"), QStringLiteral("6"), {prefix, QLatin1StringView(latin1)},
                          Text::VisibleControls);
    writer.WriteString(QStringLiteral("LOG"), QStringLiteral("6"),
                       Text::VisibleControls(prefix + QString::fromLatin1(latin1)));
    QCOMPARE(Bytes(appended), Bytes(written));
    // Another program adds a section behind the log, then an erase: the next line goes where a
    // write puts it, not behind the newcomer's keys.
    writer.WriteString(QStringLiteral("Z"), QStringLiteral("K"), QStringLiteral("v"));
    // The other program's change reaches the appended file behind the back of its object, whose
    // memory of where its last line ended is now out of date.
    Store(appended, *Bytes(written));
    appender.EraseSection(QStringLiteral("LOG"));
    writer.EraseSection(QStringLiteral("LOG"));
    appender.AppendString(QStringLiteral("LOG"), QStringLiteral("1"), {u"again"});
    writer.WriteString(QStringLiteral("LOG"), QStringLiteral("1"), QStringLiteral("again"));
    QCOMPARE(Bytes(appended), Bytes(written));
    QCOMPARE(appender.ReadString(QStringLiteral("Z"), QStringLiteral("K"), kDefault), QStringLiteral("v"));
}

// A crash while appending leaves the last line cut; the next line must still stand on its own and
// every earlier line keep its value.
void IniFileTest::appendAfterACutLine_data() {
    QTest::addColumn<bool>("utf16");
    QTest::newRow("code page") << false;
    QTest::newRow("UTF-16LE, cut inside a code unit") << true;
}

// Writes two lines, removes the tail of the second by hand, and appends a third through the same
// object, which expects the file to be longer than it now is.
void IniFileTest::appendAfterACutLine() {
    QFETCH(bool, utf16);
    if (utf16)
        Store(m_name, Utf16(u"[X]\r\n"_qs, true));
    TIniFile log(m_name);
    log.AppendString(QStringLiteral("LOG"), QStringLiteral("1"), {u"first"});
    // The two parts of the value are written one after the other with nothing between them, giving
    // "2=second".
    log.AppendString(QStringLiteral("LOG"), QStringLiteral("2"), {u"sec", u"ond"});
    QByteArray cut = *Bytes(m_name);
    // In the code page the last four bytes are "nd" and the line end. In UTF-16 the line end takes
    // four bytes and the d two, and the seventh is the upper half of the n. Its lower byte remains
    // and may show as one more character, which is why the value is only checked by its beginning
    // further down.
    cut.chop(utf16 ? 7 : 4); // "2=seco" (or its UTF-16 half a unit short) stays
    Store(m_name, cut);
    log.AppendString(QStringLiteral("LOG"), QStringLiteral("3"), {u"third"});
    QCOMPARE(log.ReadString(QStringLiteral("LOG"), QStringLiteral("1"), kDefault), QStringLiteral("first"));
    QVERIFY(log.ReadString(QStringLiteral("LOG"), QStringLiteral("2"), kDefault)
                .startsWith(QStringLiteral("seco")));
    QCOMPARE(log.ReadString(QStringLiteral("LOG"), QStringLiteral("3"), kDefault), QStringLiteral("third"));
}

// Whatever happened to the file since the last line, the next lines land in the section with the
// numbers they were given, no key stands outside a section, and what others wrote stays; once a
// line has gone in through a rewrite, the next one is an append again.
void IniFileTest::appendKeepsLinesInTheSection_data() {
    QTest::addColumn<FileState>("before");
    QTest::addColumn<Between>("between");
    QTest::addColumn<QStringList>("keys");
    const FileState cfg("[CFG]\r\nIP=1\r\n");
    const QStringList later{QStringLiteral("LOG/3"), QStringLiteral("LOG/4")};
    QTest::newRow("removed") << FileState() << Between::Removed << later;
    // CFG/IP is not expected: it was in the file before, but the other program's emptying took it
    // along, and the log must not bring it back from memory.
    QTest::newRow("emptied") << cfg << Between::Emptied << later;
    QTest::newRow("cut before the section")
        << cfg << Between::CutBeforeSection << QStringList{"CFG/IP"} + later;
    QTest::newRow("replaced by another file") << cfg << Between::Replaced << QStringList{"X/Y"} + later;
    QTest::newRow("replaced by a UTF-16 file") << cfg << Between::ReplacedUtf16 << QStringList{"X/Y"} + later;
    // The new lines belong in front of [Z], as a write would place them. The last key is then not
    // LOG/4, and the check that the file was kept is skipped, since each line needs a rewrite
    // here.
    QTest::newRow("another section behind the log")
        << cfg << Between::SectionBehind << QStringList{"CFG/IP", "LOG/1", "LOG/2", "LOG/3", "LOG/4", "Z/K"};
    QTest::newRow("erased by a second copy") << FileState() << Between::ErasedByCopy << later;
    QTest::newRow("erased by a second copy, another section before")
        << cfg << Between::ErasedByCopy << QStringList{"CFG/IP"} + later;
    // Another writer crashed in the middle of its line: the next line must not run on from it.
    QTest::newRow("a line cut short appended by another writer")
        << cfg << Between::CutLineAppended << QStringList{"CFG/IP", "LOG/1", "LOG/2", "LOG/9"} + later;
    // Written anew in place, as long as before: the same inode and size, only the last bytes differ.
    QTest::newRow("rewritten in place, as long as before")
        << cfg << Between::RewrittenInPlace << QStringList{"X/Y"} + later;
}

void IniFileTest::appendKeepsLinesInTheSection() {
    QFETCH(FileState, before);
    QFETCH(Between, between);
    if (before)
        Store(m_name, *before);
    const QString section = QStringLiteral("LOG");
    TIniFile log(m_name);
    log.EraseSection(section);
    const auto line = [&](int n) {
        log.AppendString(section, QString::number(n), {u"line ", QString::number(n)});
    };
    line(1);
    line(2);
    switch (between) {
    case Between::Removed:
        QVERIFY(QFile::remove(m_name));
        break;
    case Between::Emptied:
        Store(m_name, QByteArray());
        break;
    case Between::CutBeforeSection:
        QVERIFY(QFile::resize(m_name, before->size()));
        // The section was added behind the old content, so cutting back to the old size, 13 bytes
        // for the CFG file, removes exactly the header and its lines. This case needs a row with a
        // file before the test.
        break;
    case Between::Replaced:
    case Between::ReplacedUtf16: {
        // QSaveFile writes a temporary file and renames it over the name on commit, so the log's
        // object faces a different file under the same name.
        QSaveFile other(m_name);
        QVERIFY(other.open(QIODevice::WriteOnly));
        other.write(between == Between::Replaced ? QByteArray("[X]\r\nY=2\r\n")
                                                 : Utf16(u"[X]\r\nY=2\r\n"_qs, true));
        QVERIFY(other.commit());
        break;
    }
    case Between::SectionBehind:
        // A separate temporary object plays the other program; it shares no memory with the log's
        // object, only the file.
        TIniFile(m_name).WriteString(QStringLiteral("Z"), QStringLiteral("K"), QStringLiteral("v"));
        break;
    case Between::ErasedByCopy:
        TIniFile(m_name).EraseSection(section);
        break;
    case Between::CutLineAppended:
        AppendBytes(m_name, "9=line 9");
        break;
    case Between::RewrittenInPlace: {
        const QByteArray head("[X]\r\nY=");
        // The filler makes up the difference: of 40 bytes, 7 are the head and 2 the line end, so
        // 31 z are needed. The size is read while the argument is built, before Store opens the
        // file and empties it.
        Store(m_name, head + QByteArray(Bytes(m_name)->size() - head.size() - 2, 'z') + "\r\n");
        break;
    }
    }
    line(3);
    const QByteArray rewritten = FileIdentity(m_name);
    line(4);
    QFETCH(QStringList, keys);
    if (keys.last() == QStringLiteral("LOG/4")) // the section last again: appended, not written anew
        QCOMPARE(FileIdentity(m_name), rewritten);

    const QByteArray bytes = *Bytes(m_name);
    QCOMPARE(KeyLines(bytes), keys);
    // Lines written by the class and the one added by the other writer are read alike. Four
    // characters, "LOG/", are cut off to get the number.
    for (const QString& key : keys.filter(QRegularExpression(QStringLiteral("^LOG/")))) {
        const QString n = key.mid(4);
        QCOMPARE(log.ReadString(section, n, kDefault), QStringLiteral("line ") + n);
    }
    if (between == Between::ReplacedUtf16)
        QVERIFY(bytes.startsWith("\xFF\xFE")); // kept in its form
}

// A line's number is one more than the highest among the section's keys and the writer's own last
// one, whether the file is read whole (the first line) or only from where this object's last line
// ended (the second, after `between` was appended by others in place).
void IniFileTest::numberFollowsTheSection_data() {
    QTest::addColumn<QByteArray>("before");
    QTest::addColumn<QByteArray>("between");
    // The writer's own last number, handed to the second call only; the first call is given 0. The
    // whole numbers in the rows are wrapped because a plain int would not match the column's type.
    QTest::addColumn<qint64>("after");
    QTest::addColumn<qint64>("first");
    QTest::addColumn<qint64>("second");
    // Drops the mark, since these bytes are added to a file that already starts with one.
    const auto utf16 = [](const QString& text) { return Utf16(text, true).mid(2); };
    // The highest number counts, not the last: 7 and 3 give 8, then 9.
    QTest::newRow("the section's numbers, not their order")
        << QByteArray("[LOG]\r\n7=x\r\n3=y\r\n") << QByteArray() << qint64(0) << qint64(8) << qint64(9);
    // LOG holds 2, so the first line gets 3. The 70 appended afterwards stands under [X] and is
    // passed over, so the second line gets 4, not 71.
    QTest::newRow("another section's numbers do not count")
        << QByteArray("[X]\r\n50=a\r\n[LOG]\r\n2=b\r\n") << QByteArray("[X]\r\n70=c\r\n") << qint64(0)
        << qint64(3) << qint64(4);
    QTest::newRow("the section not last") << QByteArray("[LOG]\r\n5=a\r\n[X]\r\nk=v\r\n") << QByteArray()
                                          << qint64(0) << qint64(6) << qint64(7);
    // The file's highest number is 1 after the first line, but the writer says it has reached 20,
    // so the next one is 21.
    QTest::newRow("the writer's number, when higher")
        << QByteArray("[LOG]\r\n") << QByteArray() << qint64(20) << qint64(1) << qint64(21);
    QTest::newRow("lines another writer appended")
        << QByteArray("[LOG]\r\n") << QByteArray("2=c\r\n9=d\r\n4=e\r\n") << qint64(0) << qint64(1)
        << qint64(10);
    // "012" behind blanks counts as 12. The 99 is in a comment and "name" is no number, so the
    // result is 13.
    QTest::newRow("blanks, leading zeros, a comment, a name")
        << QByteArray("[LOG]\r\n") << QByteArray("  012 = e\r\n;99=f\r\nname=g\r\n") << qint64(0) << qint64(1)
        << qint64(13);
    // The number stands at the very start of a line of 100000 characters, so it must not get lost
    // when the line does not fit into one piece of reading.
    QTest::newRow("a long line") << QByteArray("[LOG]\r\n") << "30=" + QByteArray(100000, 'x') + "\r\n"
                                 << qint64(0) << qint64(1) << qint64(31);
    QTest::newRow("a key behind many blanks") << QByteArray("[LOG]\r\n") << QByteArray(300, ' ') + "40=f\r\n"
                                              << qint64(0) << qint64(1) << qint64(41);
    // The 70 belongs to [X], but the header behind it, in other case and with blanks, opens the
    // log's section again, so its 5 counts and the result is 6.
    QTest::newRow("the section again behind another")
        << QByteArray("[LOG]\r\n") << QByteArray("[X]\r\n70=i\r\n [log] \r\n5=j\r\n") << qint64(0)
        << qint64(1) << qint64(6);
    // The first line gets 5, and the other writer then adds a 5 of its own. The read of key 5
    // still gives "first", as the upper of two equal keys wins, and the 8 leads to 9.
    QTest::newRow("UTF-16") << Utf16(u"[LOG]\r\n4=a\r\n"_qs, true)
                            << utf16(u"5=b\r\n8="_qs + QString(1000, u'\u00E4') + u"\r\n"_qs) << qint64(0)
                            << qint64(5) << qint64(9);
    QTest::newRow("UTF-8 with its mark")
        << QByteArray("\xEF\xBB\xBF[LOG]\r\n") << QByteArray("6=\xC3\xA4\r\n") << qint64(0) << qint64(1)
        << qint64(7);
}

void IniFileTest::numberFollowsTheSection() {
    QFETCH(QByteArray, before);
    QFETCH(QByteArray, between);
    QFETCH(qint64, after);
    const QString section = QStringLiteral("LOG");
    Store(m_name, before);
    // The third option marks the file as shared between writers, which makes each write take the
    // lock.
    TIniFile log(m_name, TIniFile::Options{QString(), false, true});
    const qint64 first = log.AppendNumbered(section, 0, {u"first"});
    QTEST(first, "first");
    AppendBytes(m_name, between);
    const qint64 second = log.AppendNumbered(section, after, {u"second"});
    QTEST(second, "second");
    QCOMPARE(log.ReadString(section, QString::number(first), kDefault), QStringLiteral("first"));
    QCOMPARE(log.ReadString(section, QString::number(second), kDefault), QStringLiteral("second"));
    // Whatever was there stays beside the two lines.
    QCOMPARE(KeyLines(*Bytes(m_name)).size(), KeyLines(before + between).size() + 2);
}

// Two writers of one log (two runs, a window and a run) take turns: each line gets its own number,
// above all before it, and goes in by an append that leaves the file and every byte before it as they
// were, also after the other's line of megabytes.
void IniFileTest::twoWritersKeepEveryLine_data() {
    QTest::addColumn<FileState>("before");
    QTest::addColumn<qsizetype>("huge"); // the size of one of the first writer's lines; 0 for none
    QTest::newRow("no file") << FileState() << qsizetype(0);
    QTest::newRow("other sections first") << FileState("[CFG]\r\nIP=1\r\n") << qsizetype(0);
    QTest::newRow("UTF-16BE") << FileState(Utf16(u"[X]\r\nY=\u00E4\r\n"_qs, false)) << qsizetype(0);
    QTest::newRow("UTF-8 with its mark") << FileState("\xEF\xBB\xBF[X]\r\nY=\xC3\xA4\r\n") << qsizetype(0);
    QTest::newRow("a line of megabytes among them") << FileState() << qsizetype(3 * 1024 * 1024);
}

// Lets two objects append in turn, each told only its own last number. After a has written 1, b
// passes 0 and must still get 2, then a passes 1 and gets 3. They can learn of each other's lines
// from the file alone.
void IniFileTest::twoWritersKeepEveryLine() {
    QFETCH(FileState, before);
    QFETCH(qsizetype, huge);
    if (before)
        Store(m_name, *before);
    const QString section = QStringLiteral("LOG");
    const TIniFile::Options shared{QString(), false, true};
    TIniFile a(m_name, shared);
    TIniFile b(m_name, shared);
    // Both erase at their start, as two runs would. Neither creates a file where there is none.
    a.EraseSection(section);
    b.EraseSection(section);
    const QString big = QString(huge, u'h');
    qint64 la = 0;
    qint64 lb = 0;
    QStringList expected; // each line's text by its number
    QByteArray identity;
    FileState last;
    for (int i = 1; i <= 6; ++i) {
        for (const bool first : {true, false}) {
            const QString text = (first ? u"a "_qs : u"b "_qs) + QString::number(i);
            // A reference, so the number returned below goes back into the writer's own counter
            // and not into the other's.
            qint64& own = first ? la : lb;
            const qint64 ownBefore = own;
            // The second part is empty except in the huge row, where the first writer's third
            // line, number 5, carries 3 M characters. The very next call by the other writer has
            // to find that number in front of them.
            own = (first ? a : b)
                      .AppendNumbered(section, own,
                                      {text, huge > 0 && first && i == 3 ? QStringView(big) : QStringView()});
            QCOMPARE(own, qint64(expected.size() + 1));
            QVERIFY(own > ownBefore);
            expected.append(text);
            // Only the very first line makes the section, through a rewrite.
            if (last) {
                // Same inode and same beginning together mean an append in place. The beginning
                // alone would also hold after a rewrite that kept the old lines.
                QCOMPARE(FileIdentity(m_name), identity);
                QVERIFY(Bytes(m_name)->startsWith(*last));
            }
            identity = FileIdentity(m_name);
            last = Bytes(m_name);
        }
    }
    QStringList keys;
    for (qsizetype n = 1; n <= expected.size(); ++n) {
        keys.append(section + u'/' + QString::number(n));
        const QString value = a.ReadString(section, QString::number(n), kDefault);
        // Only the start is compared, since the huge line has more behind it and a read is cut at
        // 2047 characters. The failure text is shortened for the same reason.
        QVERIFY2(value.startsWith(expected[n - 1]), qPrintable(value.left(40)));
    }
    QCOMPARE(KeyLines(*last).filter(QRegularExpression(QStringLiteral("^LOG/"))), keys);
    // Each starting file in the table holds exactly one key, hence the 1. A row with more keys
    // would need another count here.
    QCOMPARE(KeyLines(*last).size(), keys.size() + (before ? 1 : 0));
}

// While another writer holds the log's lock, no write of a shared file goes ahead: after the
// patience it fails with the usual text and the file stays as it was. Once the lock is free the same
// write goes through.
void IniFileTest::heldLockStopsTheWrite_data() {
    QTest::addColumn<Operation>("operation");
    QTest::addColumn<bool>("link"); // the writer names the log through a symbolic link
    QTest::newRow("write") << Operation::Write << false;
    QTest::newRow("erase") << Operation::Erase << false;
    QTest::newRow("append") << Operation::Append << false;
    QTest::newRow("numbered append") << Operation::AppendNumbered << false;
#ifdef Q_OS_UNIX
    // Two writers may name one log differently. The lock has to come from the file the link leads
    // to, or they would hold two different locks for one file.
    QTest::newRow("numbered append through a link") << Operation::AppendNumbered << true;
#endif
}

void IniFileTest::heldLockStopsTheWrite() {
    QFETCH(Operation, operation);
    QFETCH(bool, link);
    const QByteArray before("[CFG]\r\nIP=1\r\n[LOG]\r\n1=x\r\n");
    Store(m_name, before);
    QString name = m_name;
    if (link) {
        name = m_dir->filePath(QStringLiteral("link.log"));
        QVERIFY(QFile::link(m_name, name));
    }
    // A patience of zero makes the blocked write give up at once, so the test does not have to
    // wait.
    TIniFile log(name, TIniFile::Options{QString(), false, true, std::chrono::milliseconds(0)});
    // The same operation runs twice through the same object: once against the held lock, once
    // after it is free. A failed attempt must leave the object fit for use.
    const auto write = [&] {
        switch (operation) {
        case Operation::Write:
            log.WriteString(QStringLiteral("CFG"), QStringLiteral("IP"), QStringLiteral("2"));
            break;
        case Operation::Erase:
            log.EraseSection(QStringLiteral("LOG"));
            break;
        case Operation::Append:
            log.AppendString(QStringLiteral("LOG"), QStringLiteral("2"), {u"y"});
            break;
        case Operation::AppendNumbered:
            log.AppendNumbered(QStringLiteral("LOG"), 0, {u"y"});
            break;
        }
    };
    {
        // Stands for the other writer, although it lives in the same process, so the lock must
        // also exclude a second holder within one process. It is released at the end of this
        // block.
        const FileLock other(FileLock::LockName(m_name), std::chrono::milliseconds(0));
        QCOMPARE(other.Outcome(), FileLock::State::Held);
        try {
            write();
            QFAIL("written while another writer held the lock");
        } catch (const EIniFileException& e) {
            // The message names the file as the caller did, through the link where there is one,
            // not by the file behind it.
            QCOMPARE(e.Message(), WriteError(name));
        }
        QCOMPARE(Bytes(m_name), FileState(before));
        // A further attempt through the writer's own name must find the lock taken. With the link
        // it proves that both names give one lock; without it, that the failed write did not
        // disturb the holder.
        QCOMPARE(FileLock(FileLock::LockName(name), std::chrono::milliseconds(0)).Outcome(),
                 FileLock::State::Busy);
    }
    write();
    QVERIFY(Bytes(m_name) != FileState(before));
}

// A writer keeps its lock file open between lines. When the log's folder goes, lock file and all,
// and another writer makes the log anew, the next line must wait for the new lock file, not take
// the removed one, which excludes nobody.
void IniFileTest::removedLockFileIsMadeAnew() {
#ifdef Q_OS_UNIX
    const QString folder = m_dir->filePath(QStringLiteral("log"));
    const QString name = folder + QStringLiteral("/velora-updater.log");
    const QString section = QStringLiteral("LOG");
    // Missing folders are made, the file is shared, and there is no patience, so the first line
    // can create folder, lock file and log by itself.
    TIniFile log(name, TIniFile::Options{QString(), true, true, std::chrono::milliseconds(0)});
    QCOMPARE(log.AppendNumbered(section, 0, {u"a"}), qint64(1));
    QCOMPARE(log.AppendNumbered(section, 1, {u"b"}), qint64(2));
    // POSIX lets a file be removed while it is open. The object keeps its handle to a lock file
    // that no longer has a name.
    QVERIFY(QDir(folder).removeRecursively());
    QVERIFY(QDir().mkpath(folder));
    Store(name, "[LOG]\r\n");
    {
        // Makes a new lock file under the old name and holds it. A lock on the removed file would
        // still succeed for the first writer, so it has to notice that the name now leads
        // elsewhere.
        const FileLock other(FileLock::LockName(name), std::chrono::milliseconds(0));
        QCOMPARE(other.Outcome(), FileLock::State::Held);
        try {
            log.AppendNumbered(section, 2, {u"c"});
            QFAIL("written while another writer held the lock");
        } catch (const EIniFileException& e) {
            QCOMPARE(e.Message(), WriteError(name));
        }
        QCOMPARE(Bytes(name), FileState("[LOG]\r\n"));
    }
    // The new log holds no numbers, so the writer's own last one decides: 2 leads to 3, and the
    // lines lost with the folder do not start the count again.
    QCOMPARE(log.AppendNumbered(section, 2, {u"c"}), qint64(3));
    QCOMPARE(Bytes(name), FileState("[LOG]\r\n3=c\r\n"));
#else
    QSKIP("a file open elsewhere is removed only once it is closed");
#endif
}

// The tests need no window system, so the main function sets up only a QCoreApplication. The
// include below is needed because the class with Q_OBJECT is defined in this source file and not
// in a header.
QTEST_GUILESS_MAIN(IniFileTest)
#include "IniFileTest.moc"
