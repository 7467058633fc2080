// The script check in-process: what it lists is what the program's decoding, splitting and code page
// make of the file, and each way a file goes astray gives its finding at the right place.
#include "scripttool/ScriptCheck.h"
#include "cloud/BodyCharset.h"
#include "cloud/HttpClient.h"
#include "cloud/UpdateScript.h"
#include "platform/AnsiCodePage.h"
#include "scripttool/ScriptBase64.h"

#include <QTest>

using ScriptCheck::Kind;

// Runs ScriptCheck::Check on table rows and compares its report with the expected commands, script
// line numbers and findings, and the commands also with what the program's own functions make of
// the same body. encodedScript starts from script bytes and wraps them with ScriptBase64::Encode
// first, while body passes the file's bytes as they stand, so that damage to the Base64 itself can
// be tested. Both turn findings into short strings through Brief. Qt Test runs the private slots
// and pairs a test with its rows by the ending _data, so the two names must change together.
class ScriptCheckTest : public QObject {
    Q_OBJECT

private slots:
    void encodedScript_data();
    void encodedScript();
    void body_data();
    void body();
    void findingsCappedCountsKept();
};

namespace {

// The switch has no default, so that a compiler that warns of unhandled enumerators can point at a
// Kind added later; until then its name would come out as "?".
QString KindName(Kind kind) {
    switch (kind) {
    case Kind::EmptyFile:
        return QStringLiteral("EmptyFile");
    case Kind::FileTooLarge:
        return QStringLiteral("FileTooLarge");
    case Kind::NoCommands:
        return QStringLiteral("NoCommands");
    case Kind::Base64:
        return QStringLiteral("Base64");
    case Kind::Utf8:
        return QStringLiteral("Utf8");
    case Kind::Changed:
        return QStringLiteral("Changed");
    case Kind::Control:
        return QStringLiteral("Control");
    case Kind::Dropped:
        return QStringLiteral("Dropped");
    case Kind::CarriageReturn:
        return QStringLiteral("CarriageReturn");
    case Kind::TooLong:
        return QStringLiteral("TooLong");
    }
    return QStringLiteral("?");
}

// "Kind line[:column][/command][ U+XXXX][>arrived][ xCOUNT]": what the table rows expect.
QStringList Brief(const ScriptCheck::Report& report) {
    QStringList brief;
    for (const ScriptCheck::Finding& f : report.findings) {
        // The line is written even when it is 0, which stands for the file as a whole, as in
        // "EmptyFile 0". The other parts are left out at their neutral value: column, command and
        // character at 0, the count at 1.
        QString text = KindName(f.kind) + u' ' + QString::number(f.line);
        if (f.column)
            text += u':' + QString::number(f.column);
        if (f.command)
            text += u'/' + QString::number(f.command);
        // At least four hex digits, padded with zeros: 0xC3 becomes "U+00C3", while 0x1F600 keeps
        // its five.
        if (f.character)
            text += QStringLiteral(" U+%1").arg(uint(f.character), 4, 16, QLatin1Char('0')).toUpper();
        if (!f.arrived.isEmpty())
            text += u'>' + f.arrived;
        if (f.count > 1)
            text += QStringLiteral(" x%1").arg(f.count);
        brief.append(text);
    }
    return brief;
}

// What the program itself does with the body: as text without charset, decoded, split, and each
// line through the code page there and back.
QStringList ProgramArrivals(const QByteArray& body) {
    QStringList arrived;
    // The empty second argument stands for the missing charset. Encoding and then decoding again
    // makes losses visible: a "→" that the code page can't hold comes back as "?".
    for (const QString& line : UpdateScript::Split(UpdateScript::Decode(BodyCharset::Decode(body, {}))))
        arrived.append(AnsiCodePage::Decode(AnsiCodePage::Encode(line)));
    return arrived;
}

QString U(const char* utf8) {
    return QString::fromUtf8(utf8);
}

} // namespace

void ScriptCheckTest::encodedScript_data() {
    // Qt Test wants a value's type to match its column exactly, so the rows spell out qint64(14)
    // or QStringList(). bytesSent leaves out line ends: "set a 1" and "set b 2" make 7 + 7 = 14.
    QTest::addColumn<QByteArray>("script"); // the bytes the distributor wrote
    QTest::addColumn<qsizetype>("maxLine");
    QTest::addColumn<QStringList>("arrived");
    QTest::addColumn<QList<qsizetype>>("scriptLines");
    QTest::addColumn<qint64>("bytesSent");
    QTest::addColumn<QStringList>("findings");

    const qsizetype limit = ScriptCheck::DefaultMaxLineBytes;
    QTest::newRow("ASCII, LF") << QByteArray("set a 1\nset b 2\n") << limit
                               << QStringList{"set a 1", "set b 2"} << QList<qsizetype>{1, 2} << qint64(14)
                               << QStringList();
    QTest::newRow("CR LF, no last line end")
        << QByteArray("set a 1\r\nset b 2") << limit << QStringList{"set a 1", "set b 2"}
        << QList<qsizetype>{1, 2} << qint64(14) << QStringList();
    // Wraps into two Base64 lines.
    QTest::newRow("long line") << QByteArray("echo ") + QByteArray(120, 'x') << limit
                               << QStringList{"echo " + QString(120, u'x')} << QList<qsizetype>{1}
                               << qint64(125) << QStringList();
    // One byte each in Windows-1252, two or three in UTF-8.
    QTest::newRow("Windows-1252 letters")
        << QByteArray("echo ä ß €\n") << limit << QStringList{U("echo ä ß €")} << QList<qsizetype>{1}
        << qint64(10) << QStringList();
#ifdef _WIN32
    // Windows' own conversion: best fits where it has one ("ā" is "a"), each half of a surrogate
    // pair on its own.
    QTest::newRow("outside Windows-1252")
        << QByteArray("mv ā → b\n") << limit << QStringList{"mv a ? b"} << QList<qsizetype>{1} << qint64(8)
        << QStringList{"Changed 1/1 U+0101>a", "Changed 1/1 U+2192>?"};
    QTest::newRow("same character counted per line")
        << QByteArray("āxā\nā\n") << limit << QStringList{"axa", "a"} << QList<qsizetype>{1, 2} << qint64(4)
        << QStringList{"Changed 1/1 U+0101>a x2", "Changed 2/2 U+0101>a"};
    // The character is two UTF-16 units and each becomes "?", so 1 + 2 = 3 bytes are sent, yet it
    // stays one finding.
    QTest::newRow("four-byte character")
        << QByteArray("a😀\n") << limit << QStringList{"a??"} << QList<qsizetype>{1} << qint64(3)
        << QStringList{"Changed 1/1 U+1F600>??"};
#else
    QTest::newRow("outside Windows-1252")
        << QByteArray("mv ā → b\n") << limit << QStringList{"mv ? ? b"} << QList<qsizetype>{1} << qint64(8)
        << QStringList{"Changed 1/1 U+0101>?", "Changed 1/1 U+2192>?"};
    QTest::newRow("same character counted per line")
        << QByteArray("āxā\nā\n") << limit << QStringList{"?x?", "?"} << QList<qsizetype>{1, 2} << qint64(4)
        << QStringList{"Changed 1/1 U+0101>? x2", "Changed 2/2 U+0101>?"};
    // Here the whole character becomes a single "?", so 1 + 1 = 2 bytes are sent.
    QTest::newRow("four-byte character")
        << QByteArray("a😀\n") << limit << QStringList{"a?"} << QList<qsizetype>{1} << qint64(2)
        << QStringList{"Changed 1/1 U+1F600>?"};
#endif
    // The literal is split after \xBF because a hex escape swallows all hex digits that follow,
    // and "a" is one. The mark isn't stripped: it becomes part of the first command.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "a\n")
                                     << limit << QStringList{"?a"} << QList<qsizetype>{1} << qint64(2)
                                     << QStringList{"Changed 1/1 U+FEFF>?"};
    // Command 2 is script line 4: the numbering follows the lines the split drops.
    QTest::newRow("empty and CR-only lines")
        << QByteArray("a\n\n\r\nb\n") << limit << QStringList{"a", "b"} << QList<qsizetype>{1, 4} << qint64(2)
        << QStringList{"Dropped 2", "Dropped 3"};
    // CRs at the end of a line go without a finding, even the doubled one after "c". The one
    // between "a" and "b" is removed as well, but that joins the text to "ab", so it is reported.
    QTest::newRow("CR inside a line")
        << QByteArray("a\rb\r\nc\r\r\n") << limit << QStringList{"ab", "c"} << QList<qsizetype>{1, 2}
        << qint64(3) << QStringList{"CarriageReturn 1/1"};
    // Without an LF there is nothing to split at, so the three pieces arrive as one command.
    QTest::newRow("CR-only line ends")
        << QByteArray("a\rb\rc") << limit << QStringList{"abc"} << QList<qsizetype>{1} << qint64(3)
        << QStringList{"CarriageReturn 1/1 x2"};
    // \xFF gives one replacement character and the cut-off sequence \xE2\x82 another, hence x2.
    // They are reported as Utf8 alone, not as Changed too, although U+FFFD arrives as "?".
    QTest::newRow("malformed UTF-8") << QByteArray("a\xFF"
                                                   "b\xE2\x82\n")
                                     << limit << QStringList{"a?b?"} << QList<qsizetype>{1} << qint64(4)
                                     << QStringList{"Utf8 1/1 U+FFFD>? x2"};
    // TAB is a character a command may hold; ESC and the C1 control U+0081 arrive as they are.
    QTest::newRow("control characters")
        << QByteArray("a\x1B[0m\tb\xC2\x81\n") << limit << QStringList{U("a\x1B[0m\tb\xC2\x81")}
        << QList<qsizetype>{1} << qint64(8) << QStringList{"Control 1/1 U+001B", "Control 1/1 U+0081"};
    // A line of exactly the limit passes; the next row has one byte more.
    QTest::newRow("at the line limit") << QByteArray(limit, 'a') << limit << QStringList{QString(limit, u'a')}
                                       << QList<qsizetype>{1} << qint64(limit) << QStringList();
    // The count of a TooLong finding is the length of the line in bytes, not a number of lines.
    QTest::newRow("over the line limit")
        << QByteArray(limit + 1, 'a') << limit << QStringList{QString(limit + 1, u'a')} << QList<qsizetype>{1}
        << qint64(limit + 1) << QStringList{QStringLiteral("TooLong 1/1 x%1").arg(limit + 1)};
    // The limit counts bytes as sent: "ä" is one byte there, whatever UTF-8 made of it.
    QTest::newRow("limit in code-page bytes")
        << QByteArray("ä").repeated(limit) << limit << QStringList{U("ä").repeated(limit)}
        << QList<qsizetype>{1} << qint64(limit) << QStringList();
    // Six bytes exceed the limit of 5 and are reported as x6; the second line has exactly 5 and
    // passes.
    QTest::newRow("own limit") << QByteArray("abcdef\nabcde\n") << qsizetype(5)
                               << QStringList{"abcdef", "abcde"} << QList<qsizetype>{1, 2} << qint64(11)
                               << QStringList{"TooLong 1/1 x6"};
}

void ScriptCheckTest::encodedScript() {
    QFETCH(QByteArray, script);
    QFETCH(qsizetype, maxLine);
    QFETCH(QStringList, arrived);
    QFETCH(QList<qsizetype>, scriptLines);
    QFETCH(qint64, bytesSent);
    QFETCH(QStringList, findings);

    const QByteArray body = ScriptBase64::Encode(script);
    // The published form: lines of 76 with CR LF, the last one shorter or as long, nothing else.
    const QList<QByteArray> lines = body.split('\n');
    // Splitting at LF leaves an empty last piece only if the body ends with a line end.
    QCOMPARE(lines.last(), QByteArray());
    for (qsizetype i = 0; i + 1 < lines.size(); ++i) {
        QVERIFY2(lines[i].endsWith('\r'), qPrintable(QStringLiteral("Base64 line %1").arg(i + 1)));
        // The pieces still hold their CR, so a full line of 76 characters has 77 bytes. i + 2 ==
        // lines.size() picks the last line with content, as the piece after it is the empty one.
        QVERIFY(i + 2 == lines.size() ? lines[i].size() <= 77 : lines[i].size() == 77);
    }
    // Qt's decoder skips foreign characters by default, so it proves the content but not the form,
    // which the loop above checks. replace() changes its object, hence the copy of the const body.
    QCOMPARE(QByteArray::fromBase64(QByteArray(body).replace("\r\n", "")), script);

    ScriptCheck::Options options;
    options.maxLineBytes = maxLine;
    const ScriptCheck::Report report = ScriptCheck::Check(body, options);
    QCOMPARE(report.commands, arrived);
    // Fails when the program's own path has changed while the check and the table still agree with
    // each other.
    QCOMPARE(report.commands, ProgramArrivals(body));
    QCOMPARE(report.commandLines, scriptLines);
    QCOMPARE(report.bytesSent, bytesSent);
    QCOMPARE(Brief(report), findings);
    // What goes wrong in these rows is at most a warning, even a changed or overlong command.
    QCOMPARE(report.ErrorCount(), 0);
}

void ScriptCheckTest::body_data() {
    QTest::addColumn<QByteArray>("body"); // the published file's bytes
    QTest::addColumn<QStringList>("arrived");
    QTest::addColumn<QStringList>("findings");
    QTest::addColumn<int>("errors");

    QTest::newRow("wrapped with CR LF")
        << QByteArray("YWJj\r\nZGVm\r\n") << QStringList{"abcdef"} << QStringList() << 0;
    // Joined, the lines read "YWJjZA==": groups and padding may straddle line breaks without a
    // finding.
    QTest::newRow("padding across line breaks")
        << QByteArray("YW\r\nJjZA=\r\n=\r\n") << QStringList{"abcd"} << QStringList() << 0;
    // The blank takes a place: the group after it is garbled, the last character left over.
    QTest::newRow("blank inside") << QByteArray("YWJj ZGVm\r\n") << QStringList{"abc???"}
                                  << QStringList{"Base64 1:5 U+0020", "Base64 0", "Utf8 1/1 U+FFFD>? x3"}
                                  << 0;
    // Each byte of the file is a character: UTF-8 "ä" in the body is two foreign characters.
    QTest::newRow("non-ASCII bytes") << QByteArray("YWJj\xC3\xA4") << QStringList{"abc"}
                                     << QStringList{"Base64 1:5 U+00C3", "Base64 1:6 U+00A4", "Base64 0 x2"}
                                     << 0;
    // The expected text fits a decoder that reads the inner "=" as 63: "YQ==" then gives 0x61 0x0F
    // 0xFF, which is "a", a control character and a malformed byte. That accounts for the Control
    // and Utf8 findings beside the two for the signs themselves.
    QTest::newRow("padding inside, second line")
        << QByteArray("YWJj\r\nYQ==YWJj\r\n") << QStringList{U("abca\x0F?abc")}
        << QStringList{"Base64 2:3 U+003D", "Base64 2:4 U+003D", "Utf8 1/1 U+FFFD>?", "Control 1/1 U+000F"}
        << 0;
    // The full group gives "abc"; the two characters left over, "ZA", are dropped rather than
    // completed to a "d".
    QTest::newRow("padding missing") << QByteArray("YWJjZA") << QStringList{"abc"}
                                     << QStringList{"Base64 0 x2"} << 0;
    QTest::newRow("empty file") << QByteArray() << QStringList() << QStringList{"EmptyFile 0"} << 1;
    QTest::newRow("only line breaks")
        << QByteArray("\r\n\r\n") << QStringList() << QStringList{"NoCommands 0"} << 1;
    // "Cgo=" decodes to two LFs, so two lines are dropped with a warning each, and the lack of
    // commands is the one error.
    QTest::newRow("only empty lines") << QByteArray("Cgo=\r\n") << QStringList()
                                      << QStringList{"Dropped 1", "Dropped 2", "NoCommands 0"} << 1;
    // The size comes from the HttpOptions default, so the row follows that ceiling when it is
    // changed.
    QTest::newRow("over the download ceiling") << QByteArray(HttpOptions{}.maxBodyBytes + 1, 'A')
                                               << QStringList() << QStringList{"FileTooLarge 0"} << 1;
}

void ScriptCheckTest::body() {
    QFETCH(QByteArray, body);
    QFETCH(QStringList, arrived);
    QFETCH(QStringList, findings);
    QFETCH(int, errors);

    const ScriptCheck::Report report = ScriptCheck::Check(body);
    QCOMPARE(report.commands, arrived);
    // Rows with an error are left out: the check lists no commands for an oversized file, whereas
    // ProgramArrivals has no size test and would go on to decode it.
    if (errors == 0)
        QCOMPARE(report.commands, ProgramArrivals(body));
    QCOMPARE(Brief(report), findings);
    QCOMPARE(report.ErrorCount(), errors);
    // A finding is one warning whatever its count: the row "non-ASCII bytes" has three findings
    // and three warnings, though the last of them says x2.
    QCOMPARE(report.WarningCount(), findings.size() - errors);
}

// A broken file keeps the first findings of a kind, yet counts them all.
void ScriptCheckTest::findingsCappedCountsKept() {
    ScriptCheck::Options options;
    options.maxFindingsPerKind = 100;
    const QByteArray script = QByteArray(150, '\n') + "a\n" + QByteArray(3, '\n');
    const ScriptCheck::Report report = ScriptCheck::Check(ScriptBase64::Encode(script), options);
    QCOMPARE(report.findings.size(), 100);
    QCOMPARE(report.findings.last().line, 100);
    QCOMPARE(report.Count(Kind::Dropped), 153);
    QCOMPARE(report.WarningCount(), 153);
    QCOMPARE(report.commands, QStringList{"a"});
    // Lines dropped beyond the cap still advance the numbering.
    QCOMPARE(report.commandLines, QList<qsizetype>{151});
}

// Supplies a main() with a QCoreApplication, so no display is needed. The moc output is included
// below because the Q_OBJECT class is defined in this .cpp.
QTEST_GUILESS_MAIN(ScriptCheckTest)
#include "ScriptCheckTest.moc"
