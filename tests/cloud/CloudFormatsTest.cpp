// The pure parts of the cloud subsystem: update-script decode and split, the URL taken apart for
// the request, where a script's signature lies, and the charset rules for response bodies.
#include "cloud/BodyCharset.h"
#include "cloud/HttpError.h"
#include "cloud/HttpUrl.h"
#include "cloud/UpdateScript.h"
#include "device/RespWriter.h"
#include "platform/AnsiCodePage.h"
#include "platform/Utf8.h"
#include "platform/Utf8Lines.h"

#include <QTest>

// Holds the cloud subsystem's text and byte rules to tables of inputs and exact results, with no
// network or device involved. A script body is followed from its response bytes through charset
// and Base64 decoding to command lines, and on to the bytes of the RPUSH command for the device.
// URLs are taken apart into what the connection and the request need, and the signature's address
// is derived from the script's and parsed the same way. Where two routes to one result exist, as
// with a body held as bytes or as text, the test runs both and compares them. The slots share no
// fields, so a test can run alone.
class CloudFormatsTest : public QObject {
    Q_OBJECT

private slots:
    // Qt Test finds the table for a test by name: the slot with the suffix _data runs first and
    // fills the rows, then the slot without it runs once for each row. Renaming one of the pair
    // means renaming the other.
    void decode_data();
    void decode();
    void split_data();
    void split();
    void decodeThenSplit();
    void urlParts_data();
    void urlParts();
    void urlRefused_data();
    void urlRefused();
    void signatureUrl_data();
    void signatureUrl();
    void charset_data();
    void charset();
    void bodyKeptAsBytes_data();
    void bodyKeptAsBytes();
    void linesReadFromTheText_data();
    void linesReadFromTheText();
};

// Rows for a lenient Base64 reader followed by a UTF-8 reader. CR and LF are skipped, other
// foreign characters take the value 63, and an incomplete last group is dropped. Malformed UTF-8
// becomes U+FFFD, so no row expects a failure.
void CloudFormatsTest::decode_data() {
    QTest::addColumn<QString>("body");
    QTest::addColumn<QString>("text");

    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("only line breaks") << "\r\n\n\r\r\n"
                                      << "";
    QTest::newRow("plain") << "aGVsbG8="
                           << "hello";
    // Groups of four are counted after the breaks are taken out, so a break may fall anywhere in
    // "aGVsbG8=".
    QTest::newRow("breaks inside groups") << "aG\r\nVs\nbG\r8=\r\n"
                                          << "hello";
    QTest::newRow("two padding signs") << "YQ=="
                                       << "a";
    QTest::newRow("one padding sign") << "YWI="
                                      << "ab";
    // "abcd" is YWJjZA==; without its padding the incomplete last group is lost.
    QTest::newRow("missing padding") << "YWJjZA"
                                     << "abc";
    // One padding sign too few leaves "ZA=", three characters and no full group, so the "d" they
    // stand for is lost just as without padding.
    QTest::newRow("leftover of three") << "YWJjZA="
                                       << "abc";
    // An equals sign before the last group counts as 63: 0x61 0x0F 0xFF, then "abc".
    QTest::newRow("inner padding is a value") << "YQ==YWJj" << QStringLiteral("a\x0F\uFFFDabc");
    // A blank is not skipped: " bG8" gives 0xFD 0xB1 0xBC, three malformed bytes.
    QTest::newRow("blank shifts groups") << "aGVs bG8=" << QStringLiteral("hel\uFFFD\uFFFD\uFFFD");
    QTest::newRow("url-safe alphabet is foreign") << "-_-_" << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    // Four values of 63 are 24 one bits, the bytes FF FF FF. None of them can occur in UTF-8, so
    // each becomes its own U+FFFD. The slash is the one character here that really has the value
    // 63.
    QTest::newRow("latin-1 characters count as 63")
        << QStringLiteral("\u00E9\u00FF\u0080/") << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    // NUL is neither skipped nor taken as the end of the text: skipping it would leave an empty
    // result.
    QTest::newRow("NUL counts as 63") << QString(4, QChar(0)) << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    QTest::newRow("utf-8") << "w6TDtsO8IOKCrA==" << QStringLiteral("\u00E4\u00F6\u00FC \u20AC");
    // The bytes are EF BB BF 61. The mark comes through as the character U+FEFF, and split()
    // expects it to stay on the first line too.
    QTest::newRow("byte-order mark kept") << "77u/YQ==" << QStringLiteral("\uFEFFa");
    // The bytes are C3 28. C3 asks for a continuation byte and 28 is none, so C3 alone is replaced
    // and the "(" survives.
    QTest::newRow("malformed sequence") << "wyg=" << QStringLiteral("\uFFFD(");
    // The bytes are E2 82 41. The two that begin a valid three-byte sequence are replaced together
    // by one U+FFFD, not by one each.
    QTest::newRow("truncated sequence") << "4oJB" << QStringLiteral("\uFFFDA");
    // The bytes are C0 AF 41. C0 can't begin a sequence, which leaves AF as a stray continuation,
    // so here two characters are replaced one by one.
    QTest::newRow("overlong form") << "wK9B" << QStringLiteral("\uFFFD\uFFFDA");
    // The bytes are ED A0 80. After ED only 80 to 9F may follow, so A0 doesn't continue the
    // sequence and all three bytes are replaced singly.
    QTest::newRow("encoded surrogate") << "7aCA" << QStringLiteral("\uFFFD\uFFFD\uFFFD");
    // The bytes F0 9F 98 80 become one character beyond the basic plane, held in the QString as a
    // surrogate pair.
    QTest::newRow("four-byte character") << "8J+YgA==" << QStringLiteral("\U0001F600");

    // ASCII runs long enough for the word-wide copy, broken by a multi-byte or malformed sequence
    // at every offset; the text's Base64 wrapped at 76 like a served script.
    const auto base64 = [](const QByteArray& bytes) {
        const QByteArray encoded = bytes.toBase64();
        QString wrapped;
        // 76 is a multiple of four, so this wrapping never cuts a group; the rows with a break at
        // every position cover that. The last piece gets its CR LF as well.
        for (qsizetype i = 0; i < encoded.size(); i += 76)
            wrapped += QString::fromLatin1(encoded.mid(i, 76)) + QStringLiteral("\r\n");
        return wrapped;
    };
    // Offsets 0 to 17 run past 8 and 16 bytes, so the special sequence falls at each place within
    // such a block and just after it.
    for (int at = 0; at <= 17; ++at) {
        const QString before(at, u'a'), after(40, u'b');
        // The three characters take two, three and four bytes in UTF-8. The 40 letters after them
        // let the reader return to its fast path, and the last character makes the text end on a
        // multi-byte sequence.
        const QString mixed =
            before + QStringLiteral("\u00E4\u20AC\U0001F600") + after + QStringLiteral("\u00DF");
        QTest::addRow("multi-byte after %d ASCII", at) << base64(mixed.toUtf8()) << mixed;
        // E2 82 lacks its third byte: one U+FFFD is expected, and the first "b" after it must not
        // be swallowed.
        QTest::addRow("cut sequence after %d ASCII", at)
            << base64(before.toLatin1() + "\xE2\x82" + after.toLatin1())
            << before + QChar(QChar::ReplacementCharacter) + after;
        // 80 and BF are continuation bytes with nothing before them, so each is replaced on its
        // own, two in all.
        QTest::addRow("lone continuation after %d ASCII", at)
            << base64(before.toLatin1() + "\x80\xBF" + after.toLatin1())
            << before + QChar(QChar::ReplacementCharacter) + QChar(QChar::ReplacementCharacter) + after;
    }
    // A line break at every position of a body, inside groups and around the padding.
    const QString plain = QStringLiteral("c3VkbyBzeXN0ZW1jdGwgcmVzdGFydCB2ZWxvcmE=");
    // The body has 40 characters, ten groups for 29 bytes. The loop includes the size itself, so
    // the last rows put the break after the padding.
    for (qsizetype at = 0; at <= plain.size(); ++at) {
        // insert() changes the string it is called on, hence the copy of the constant. The cast
        // makes the argument fit %lld whatever type qsizetype is on the platform.
        QTest::addRow("CR LF at %lld", qlonglong(at))
            << QString(plain).insert(at, QStringLiteral("\r\n")) << "sudo systemctl restart velora";
        QTest::addRow("lone LF at %lld", qlonglong(at))
            << QString(plain).insert(at, u'\n') << "sudo systemctl restart velora";
    }
    // The two signs are still read as the padding of one group, since the break between them is
    // gone before the group is formed.
    QTest::newRow("padding split by a line break") << "YQ=\r\n="
                                                   << "a";
    QTest::newRow("line breaks after padding") << "YQ==\r\n\r\n\n"
                                               << "a";
    QTest::newRow("leftover after a line break") << "YWJj\r\nZA=\r\n"
                                                 << "abc";
    // The fifth character makes no full group, so "YQ==" is still the last complete one and its
    // signs remain padding. In "YQ==YWJj" a whole group follows, and the same signs become values.
    QTest::newRow("leftover of one after padding") << "YQ==Y"
                                                   << "a";
    // Without the break the leftover is "Z==", three characters, and it is dropped whole.
    QTest::newRow("padding sign in the leftover only") << "YWJjZ=\r\n="
                                                       << "abc";
    // 100000 bytes make 133336 Base64 characters. The first row wraps them into 1755 lines, the
    // second leaves them in one, so neither the body's nor the text's line length may be limited.
    const QString longLine(100000, u'x');
    QTest::newRow("one very long line") << base64(longLine.toLatin1()) << longLine;
    QTest::newRow("very long Base64 line") << QString::fromLatin1(longLine.toLatin1().toBase64()) << longLine;
}

void CloudFormatsTest::decode() {
    QFETCH(QString, body);
    QFETCH(QString, text);
    QCOMPARE(UpdateScript::Decode(body), text);
}

// Rows for the rule that LF alone ends a line, CR is removed wherever it stands, and a line with
// nothing left is dropped.
void CloudFormatsTest::split_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QStringList>("lines");

    // An empty text gives no lines, not one empty line.
    QTest::newRow("empty") << "" << QStringList();
    QTest::newRow("one line without LF") << "redis-cli ping" << QStringList{"redis-cli ping"};
    QTest::newRow("LF") << "a\nb\n" << QStringList{"a", "b"};
    QTest::newRow("CR LF") << "a\r\nb\r\n" << QStringList{"a", "b"};
    // The lone CR isn't a line break: "a" and "b" end up in the same command.
    QTest::newRow("lone CR joins") << "a\rb\nc" << QStringList{"ab", "c"};
    // Whether a line is empty is decided after its CRs are gone, so "\r" and "\r\r" vanish like
    // the lines with nothing in them.
    QTest::newRow("empty and CR-only lines dropped") << "\n\na\n\r\n\r\r\nb" << QStringList{"a", "b"};
    // A line of one blank or one tab is not empty and stays, because nothing but CR is removed
    // from a line.
    QTest::newRow("no trimming") << "  x  \n \n\t\n" << QStringList{"  x  ", " ", "\t"};
    QTest::newRow("byte-order mark stays")
        << QStringLiteral("\uFEFFfirst\nsecond") << QStringList{QStringLiteral("\uFEFFfirst"), "second"};
    QTest::newRow("only breaks") << "\r\n\r\n\n\r" << QStringList();
    QTest::newRow("CRs anywhere dropped") << "\ra\rb\r\r\nc\r" << QStringList{"ab", "c"};
    QTest::newRow("CR-only line at the end") << "a\n\r\r" << QStringList{"a"};
    QTest::newRow("no LF at all, CRs inside") << "x\ry" << QStringList{"xy"};
    const QString longLine(100000, u'y');
    // The second line has a CR before its "z", which must join the long run in front of it. The
    // third ends without an LF and must still be delivered.
    QTest::newRow("very long lines") << longLine + "\r\n" + longLine + "\rz\n\n" + longLine
                                     << QStringList{longLine, longLine + u'z', longLine};
}

void CloudFormatsTest::split() {
    QFETCH(QString, text);
    QFETCH(QStringList, lines);
    QCOMPARE(UpdateScript::Split(text), lines);
}

// The whole format at once, as the update run uses it.
void CloudFormatsTest::decodeThenSplit() {
    const QByteArray script = "sudo systemctl stop velora\r\n\r\necho 'grüße'\n  indented # no comment\n";
    // The later break is inserted first, so both positions count in the unbroken Base64: 10 lies
    // inside the third group and 3 inside the first.
    const QString body = QString::fromLatin1(script.toBase64()).insert(10, "\r\n").insert(3, "\n");
    // The blank CR LF line disappears, while the indentation and the text from the number sign on
    // are kept: the split knows nothing of shell comments.
    QCOMPARE(UpdateScript::Split(UpdateScript::Decode(body)),
             (QStringList{"sudo systemctl stop velora", QStringLiteral("echo 'grüße'"),
                          "  indented # no comment"}));
}

// The host header leaves out the port when it is the scheme's default, whereas the connect URL
// spells it out in every row and ends in "/" without path or query. The host keeps its letter case
// in both.
void CloudFormatsTest::urlParts_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<bool>("secure");
    QTest::addColumn<QByteArray>("hostHeader");
    QTest::addColumn<QByteArray>("target");
    QTest::addColumn<QByteArray>("connectUrl");

    QTest::newRow("default http port dropped")
        << "http://Example.COM:80/x" << false << QByteArray("Example.COM") << QByteArray("/x")
        << QByteArray("http://Example.COM:80/");
    QTest::newRow("default https port") << "HTTPS://h/s.txt" << true << QByteArray("h")
                                        << QByteArray("/s.txt") << QByteArray("https://h:443/");
    // 80 is the default for http, not for https, so here it has to stay in the host header.
    QTest::newRow("http port on https")
        << "https://h:80/" << true << QByteArray("h:80") << QByteArray("/") << QByteArray("https://h:80/");
    QTest::newRow("no path") << "http://h" << false << QByteArray("h") << QByteArray("/")
                             << QByteArray("http://h:80/");
    // A request target must begin with a slash, so one is put before the query.
    QTest::newRow("query without path")
        << "http://h?a=1" << false << QByteArray("h") << QByteArray("/?a=1") << QByteArray("http://h:80/");
    // User info reaches to the last "@": with the first one, "w@h" would be left as the host.
    QTest::newRow("user info dropped") << "http://u:p@w@h:81/a" << false << QByteArray("h:81")
                                       << QByteArray("/a") << QByteArray("http://h:81/");
    QTest::newRow("fragment in path")
        << "http://h/a#b" << false << QByteArray("h") << QByteArray("/a") << QByteArray("http://h:80/");
    // A number sign starts a fragment only when no question mark follows it. Here "#b" belongs to
    // the path, and "#d" after the query is cut off.
    QTest::newRow("number sign before the query stays") << "http://h/a#b?c#d" << false << QByteArray("h")
                                                        << QByteArray("/a#b?c") << QByteArray("http://h:80/");
    QTest::newRow("fragment after host")
        << "http://h#x" << false << QByteArray("h") << QByteArray("/") << QByteArray("http://h:80/");
    // Backslashes turn into slashes up to the question mark; the one in the query is left as it
    // is.
    QTest::newRow("backslashes as slashes") << "http:\\\\h\\a\\b?c\\d" << false << QByteArray("h")
                                            << QByteArray("/a/b?c\\d") << QByteArray("http://h:80/");
    // The colons inside the brackets belong to the address. The port is what follows the closing
    // bracket, and the brackets stay in the header.
    QTest::newRow("ipv6 literal") << "http://[::1]:8080/" << false << QByteArray("[::1]:8080")
                                  << QByteArray("/") << QByteArray("http://[::1]:8080/");
    // Four question marks come from four characters: the umlaut, the emoji, the real question mark
    // and the second umlaut. The emoji is two UTF-16 units but yields one sign.
    QTest::newRow("non-ascii as ?") << QStringLiteral("http://h/\u00E4\U0001F600?\u00FC") << false
                                    << QByteArray("h") << QByteArray("/????") << QByteArray("http://h:80/");
    QTest::newRow("hyphens and digits in a host name")
        << "http://cloud-2.Example.com:1880/" << false << QByteArray("cloud-2.Example.com:1880")
        << QByteArray("/") << QByteArray("http://cloud-2.Example.com:1880/");
    QTest::newRow("dotted quad") << "http://127.0.3.5:81/" << false << QByteArray("127.0.3.5:81")
                                 << QByteArray("/") << QByteArray("http://127.0.3.5:81/");
    QTest::newRow("name") << "http://localhost/" << false << QByteArray("localhost") << QByteArray("/")
                          << QByteArray("http://localhost:80/");
    QTest::newRow("ipv4 in an ipv6 literal")
        << "http://[::FFFF:127.0.0.1]/" << false << QByteArray("[::FFFF:127.0.0.1]") << QByteArray("/")
        << QByteArray("http://[::FFFF:127.0.0.1]:80/");
}

void CloudFormatsTest::urlParts() {
    QFETCH(QString, url);
    QFETCH(bool, secure);
    QFETCH(QByteArray, hostHeader);
    QFETCH(QByteArray, target);
    QFETCH(QByteArray, connectUrl);
    const HttpUrl parts = HttpUrl::Parse(url);
    QCOMPARE(parts.secure, secure);
    QCOMPARE(parts.hostHeader, hostHeader);
    QCOMPARE(parts.requestTarget, target);
    QCOMPARE(parts.connectUrl, connectUrl);
}

// Each of these must end in an HttpError rather than in a guessed address.
void CloudFormatsTest::urlRefused_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("bare host and path") << "example.com/script.txt";
    QTest::newRow("scheme-relative") << "//example.com/";
    QTest::newRow("other scheme") << "ftp://example.com/";
    QTest::newRow("no host") << "http:///x";
    // The highest port is 65535.
    QTest::newRow("bad port") << "http://h:99999/";
    QTest::newRow("letters in port") << "http://h:8o/";
    // A line break left in the target would end the request line and let the rest pass as a header
    // line.
    QTest::newRow("line break in path") << "http://h/a\r\nX-Extra: 1";
    QTest::newRow("NUL in query") << QStringLiteral("http://h/?a") + QChar(0);
    // A host libcurl would read as another one: "127.0.0.20?:18000" is 127.0.0.20 port 80, "b?cher"
    // is "b", "%31" is "1".
    QTest::newRow("beyond ascii after an address") << QStringLiteral("http://127.0.0.20\u00E4:18000/x");
    QTest::newRow("beyond ascii in a name") << QStringLiteral("http://b\u00FCcher.example/");
    QTest::newRow("beyond the basic plane") << QStringLiteral("http://h\U0001F600/");
    QTest::newRow("percent in the host") << "http://127.0.0.%31/";
    QTest::newRow("blank in the host") << "http://a b/";
    QTest::newRow("underscore in the host") << "http://a_b/";
    // A host of numbers other than a plain dotted quad: the system's parser reads it as some
    // other address (octal, hexadecimal, short forms), the device address's rule refuses it.
    QTest::newRow("hexadecimal number in the host") << "http://0x7f.0.3.5/";
    QTest::newRow("octal number in the host") << "http://0177.0.0.1/";
    QTest::newRow("short form host") << "http://127.1/";
    QTest::newRow("single number host") << "http://2130706433/";
    // Read as octal, 010 is 8, and read as decimal it is 10, so the text doesn't name one certain
    // address.
    QTest::newRow("leading zero in the host") << "http://127.0.3.010/";
    QTest::newRow("final full stop after an address") << "http://127.0.3.5./";
    QTest::newRow("zone in an ipv6 literal") << "http://[fe80::1%25eth0]/";
    QTest::newRow("letter in an ipv6 literal") << "http://[::g]/";
    QTest::newRow("beyond ascii in an ipv6 literal") << QStringLiteral("http://[::1\u00E4]/");
}

void CloudFormatsTest::urlRefused() {
    QFETCH(QString, url);
    // The type is part of the check: an exception of another type fails the row as well.
    QVERIFY_THROWS_EXCEPTION(HttpError, HttpUrl::Parse(url));
}

// Each row gives the signature's address as text and the target that parsing this text must
// produce, so the two readings of a URL can't drift apart unnoticed.
void CloudFormatsTest::signatureUrl_data() {
    QTest::addColumn<QString>("url");
    QTest::addColumn<QString>("signatureUrl");
    QTest::addColumn<QByteArray>("target"); // what the GET of the signature asks for

    QTest::newRow("path") << "http://h/u.b64"
                          << "http://h/u.b64.sig" << QByteArray("/u.b64.sig");
    QTest::newRow("fragment dropped") << "http://h:8/u.b64#x"
                                      << "http://h:8/u.b64.sig" << QByteArray("/u.b64.sig");
    // The suffix goes on the path, before the question mark; at the end of the text it would
    // change the query's value instead.
    QTest::newRow("query kept") << "https://h/q.b64?f=a"
                                << "https://h/q.b64.sig?f=a" << QByteArray("/q.b64.sig?f=a");
    // The first question mark stands before the number sign, so the query is "f=a", and the "?y"
    // is part of the fragment and goes with it.
    QTest::newRow("query kept, fragment dropped")
        << "https://h/q.b64?f=a#x?y"
        << "https://h/q.b64.sig?f=a" << QByteArray("/q.b64.sig?f=a");
    QTest::newRow("second question mark stays in the query")
        << "http://h/q?a?b"
        << "http://h/q.sig?a?b" << QByteArray("/q.sig?a?b");
    // The GET reads a number sign before the query as part of the path.
    QTest::newRow("number sign before the query") << "http://h/a#b?c#d"
                                                  << "http://h/a#b.sig?c" << QByteArray("/a#b.sig?c");
    // Adding to the path "/" that the GET asks for.
    QTest::newRow("no path") << "http://h"
                             << "http://h/.sig" << QByteArray("/.sig");
    QTest::newRow("root path") << "http://h/"
                               << "http://h/.sig" << QByteArray("/.sig");
    QTest::newRow("no path, query") << "http://h:8?f=a"
                                    << "http://h:8/.sig?f=a" << QByteArray("/.sig?f=a");
    QTest::newRow("no path, fragment") << "http://h#x"
                                       << "http://h/.sig" << QByteArray("/.sig");
    QTest::newRow("folder") << "http://h/dir/"
                            << "http://h/dir/.sig" << QByteArray("/dir/.sig");
    // The user info remains in the address, although neither the target nor the host header
    // carries it.
    QTest::newRow("user info") << "http://u:p@h/u.b64"
                               << "http://u:p@h/u.b64.sig" << QByteArray("/u.b64.sig");
    // The text keeps its backslashes as written; they become slashes only when the address is
    // parsed for the request.
    QTest::newRow("backslashes") << "http:\\\\h\\d\\u.b64"
                                 << "http:\\\\h\\d\\u.b64.sig" << QByteArray("/d/u.b64.sig");
    QTest::newRow("backslashes, no path") << "http:\\\\h"
                                          << "http:\\\\h/.sig" << QByteArray("/.sig");
    QTest::newRow("letter case kept") << "HTTP://H/U.B64"
                                      << "HTTP://H/U.B64.sig" << QByteArray("/U.B64.sig");
}

// The signature lies beside the script: the same host, the same query, ".sig" added to the path.
void CloudFormatsTest::signatureUrl() {
    QFETCH(QString, url);
    QFETCH(QString, signatureUrl);
    QFETCH(QByteArray, target);
    QCOMPARE(UpdateScript::SignatureUrl(url), signatureUrl);
    const HttpUrl script = HttpUrl::Parse(url);
    const HttpUrl signature = HttpUrl::Parse(signatureUrl);
    QCOMPARE(signature.requestTarget, target);
    // The connect URL holds scheme, host and port. Equal values here and in the host header mean
    // that the signature is asked of the same server as the script.
    QCOMPARE(signature.connectUrl, script.connectUrl);
    QCOMPARE(signature.hostHeader, script.hostHeader);
}

// The rows show which source of the charset wins for each kind of type: the parameter, a
// declaration inside the body, or a default.
void CloudFormatsTest::charset_data() {
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QString>("text");

    const QString eAcute = QStringLiteral("\u00E9");
    QTest::newRow("no content type") << QByteArray() << QByteArray("\xE9") << eAcute;
    QTest::newRow("text default latin-1") << QByteArray("text/plain") << QByteArray("\xE9") << eAcute;
    QTest::newRow("charset parameter")
        << QByteArray("text/plain; charset=utf-8") << QByteArray("\xC3\xA9") << eAcute;
    QTest::newRow("quoted, upper case")
        << QByteArray("Text/Plain;Charset=\"UTF-8\"") << QByteArray("\xC3\xA9") << eAcute;
    // 0x80 tells the two charsets apart: it is the euro sign in windows-1252 but a control
    // character in Latin-1.
    QTest::newRow("windows-1252") << QByteArray("text/plain; charset=windows-1252") << QByteArray("\x80")
                                  << QStringLiteral("\u20AC");
    // An unsupported charset is no error: the body falls back to one character per byte.
    QTest::newRow("unsupported: byte = character")
        << QByteArray("text/plain; charset=koi8-r") << QByteArray("\xE9") << eAcute;
    QTest::newRow("octet-stream: byte = character")
        << QByteArray("application/octet-stream") << QByteArray("\xC3\xA9") << QStringLiteral("\u00C3\u00A9");
    QTest::newRow("xml text type is ascii")
        << QByteArray("text/xml") << QByteArray("a\xE9") << QStringLiteral("a?");
    // The header says Latin-1, which would turn C3 A9 into two characters. One character at the
    // end proves that the meta tag was followed.
    QTest::newRow("html meta charset wins")
        << QByteArray("text/html; charset=iso-8859-1") << QByteArray("<meta charset=\"utf-8\">\xC3\xA9")
        << QStringLiteral("<meta charset=\"utf-8\">\u00E9");
    QTest::newRow("html http-equiv") << QByteArray("text/html")
                                     << QByteArray("<META http-equiv=Content-Type content='text/html; "
                                                   "charset=UTF-8'>\xC3\xA9")
                                     << QStringLiteral("<META http-equiv=Content-Type content='text/html; "
                                                       "charset=UTF-8'>\u00E9");
    QTest::newRow("html without meta")
        << QByteArray("text/html") << QByteArray("\xC3\xA9") << QStringLiteral("\u00C3\u00A9");
    // For this type the header's parameter has no say, unlike for text/plain: without a
    // declaration in the body, UTF-8 applies.
    QTest::newRow("xml defaults to utf-8, parameter ignored")
        << QByteArray("application/xml; charset=iso-8859-1") << QByteArray("\xC3\xA9") << eAcute;
    QTest::newRow("xml declaration") << QByteArray("application/xml")
                                     << QByteArray("<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\xE9")
                                     << QStringLiteral(
                                            "<?xml version=\"1.0\" encoding=\"ISO-8859-1\"?>\u00E9");
    // The length is given because the literal contains NULs; without it the array would end after
    // "<". The mark selects little-endian and is itself kept in the text.
    QTest::newRow("+xml with utf-16 mark") << QByteArray("application/atom+xml")
                                           << QByteArray("\xFF\xFE<\0a\0", 6) << QStringLiteral("\uFEFF<a");
    // The update script's Base64 under a UTF-16 charset turns into other characters.
    QTest::newRow("utf-16 garbles base64")
        << QByteArray("text/plain; charset=utf-16") << QByteArray("QUJD") << QStringLiteral("\u5155\u4A44");
    QTest::newRow("utf-16le") << QByteArray("text/plain; charset=UTF-16LE") << QByteArray("A\0\xAC\x20", 4)
                              << QStringLiteral("A\u20AC");
}

void CloudFormatsTest::charset() {
    QFETCH(QByteArray, contentType);
    QFETCH(QByteArray, body);
    QFETCH(QString, text);
    QCOMPARE(BodyCharset::Decode(body, contentType), text);
}

// A body is kept as its bytes only where its text would be those bytes read as Latin-1: then the
// log line and the decoding read the bytes and see what they would have seen in the text.
void CloudFormatsTest::bodyKeptAsBytes_data() {
    QTest::addColumn<QByteArray>("body");
    QTest::addColumn<QByteArray>("contentType");
    QTest::addColumn<bool>("kept");
    const QByteArray base64 = "ZWNobyBlaW5zCmVjaG8gendlaQo=\r\n";
    QTest::newRow("no type") << base64 << QByteArray() << true;
    QTest::newRow("octet-stream") << base64 << QByteArray("application/octet-stream") << true;
    QTest::newRow("text/plain") << base64 << QByteArray("text/plain") << true;
    // ASCII bytes mean the same in UTF-8 and Latin-1, so the declared charset alone doesn't rule
    // out keeping them.
    QTest::newRow("utf-8, ASCII") << base64 << QByteArray("text/plain; charset=UTF-8") << true;
    QTest::newRow("windows-1252, ASCII") << base64 << QByteArray("text/plain; charset=cp1252") << true;
    QTest::newRow("us-ascii, ASCII") << base64 << QByteArray("text/plain; charset=us-ascii") << true;
    QTest::newRow("an unknown charset") << base64 << QByteArray("text/plain; charset=koi8-r") << true;
    // A high byte is no obstacle where the charset is Latin-1 itself, since each byte is then its
    // own character.
    QTest::newRow("latin-1, a high byte") << QByteArray("ZW\xE9Nob") << QByteArray("text/plain") << true;
    // C3 A9 is one character in UTF-8 but two in Latin-1, so bytes and text would differ.
    QTest::newRow("utf-8, a high byte")
        << QByteArray("ZW\xC3\xA9Nob") << QByteArray("text/plain; charset=utf-8") << false;
    QTest::newRow("windows-1252, a high byte")
        << QByteArray("ZW\x80Nob") << QByteArray("text/plain; charset=cp1252") << false;
    QTest::newRow("us-ascii, a high byte")
        << QByteArray("ZW\xE9Nob") << QByteArray("text/plain; charset=ascii") << false;
    QTest::newRow("utf-16") << QByteArray("\xFF\xFEZ\0W\0") << QByteArray("text/plain; charset=utf-16")
                            << false;
    QTest::newRow("utf-8 with a mark in XML")
        << QByteArray("\xEF\xBB\xBFZWNo") << QByteArray("application/xml") << false;
}

void CloudFormatsTest::bodyKeptAsBytes() {
    QFETCH(QByteArray, body);
    QFETCH(QByteArray, contentType);
    QFETCH(bool, kept);
    QCOMPARE(BodyCharset::ReadsAsLatin1(body, contentType), kept);
    const QString text = BodyCharset::Decode(body, contentType);
    // The equality is promised for kept bodies only. The checks after it hold for any bytes and so
    // run for every row.
    if (kept)
        QCOMPARE(text, QString::fromLatin1(body));
    const UpdateScript::Body asBytes = UpdateScript::Body::Bytes(body);
    // The overload for bytes must decode exactly as the one for text does when each byte is
    // widened to the character of the same number.
    QCOMPARE(UpdateScript::Decode(asBytes), UpdateScript::Decode(QString::fromLatin1(body)));
    // AppendTo has to add to what is already in the line, so the comparison includes the words in
    // front.
    QString line = QStringLiteral("Gelesene Daten vom cloudserver: ");
    asBytes.AppendTo(line);
    QCOMPARE(line, QStringLiteral("Gelesene Daten vom cloudserver: ") + QString::fromLatin1(body));
}

// The command lines read from the decoded text's bytes as they are sent are the lines of its UTF-8
// text, and go to the device as the same bytes: each line as its text in the code page, the whole
// command as the list of texts would write it.
void CloudFormatsTest::linesReadFromTheText_data() {
    QTest::addColumn<QByteArray>("text");
    QTest::addColumn<int>("lines");
    QTest::newRow("plain") << QByteArray("echo one\necho two\n") << 2;
    QTest::newRow("CR LF, no final break") << QByteArray("a\r\nb\r\nc") << 3;
    QTest::newRow("lines of CRs and nothing") << QByteArray("\r\n\n\r\r\nx\n\n") << 1;
    // The CR splits the euro sign's three bytes into malformed parts. Removing it from the bytes
    // before decoding would join them into a euro sign that the decoded text never had.
    QTest::newRow("CR inside a sequence") << QByteArray("\xE2\x82\r\xAC\n\xE2\x82\xAC\n") << 2;
    // A sequence cut short by LF must not swallow the LF, or two commands would run together. The
    // last line is a lone lead byte at the very end.
    QTest::newRow("broken by the line's end") << QByteArray("a\xE2\x82\nb\xF0\n\xC3") << 3;
    // The literal is in two parts because "e" is a hexadecimal digit and would otherwise be read
    // as part of the escape before it.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBF"
                                                   "echo\n")
                                     << 1;
    QTest::newRow("outside the code page") << QByteArray("\xF0\x9F\x98\x80 \xE2\x86\x92 \xC3\xA9\n") << 1;
    QTest::newRow("surrogate, overlong, stray") << QByteArray("\xED\xA0\x80|\xC0\x80|\x80\xBF|\xFF\n") << 1;
    // The nine bytes include a NUL, hence the explicit length; it must not end the line.
    QTest::newRow("NUL and controls") << QByteArray("a\0b\x1B[2J\t\n", 9) << 1;
    QTest::newRow("a long line") << QByteArray(300000, 'x') + "\xC3\xA4\n" + QByteArray(70000, 'y') << 2;
    QTest::newRow("empty") << QByteArray() << 0;
}

void CloudFormatsTest::linesReadFromTheText() {
    QFETCH(QByteArray, text);
    QFETCH(int, lines);
    const LineList texts = UpdateScript::Lines(Utf8::Decode(text));
    const Utf8Lines read(text);
    // Both counts are compared with a fixed number, so the two readers can't pass by making the
    // same mistake.
    QCOMPARE(read.Size(), qsizetype(lines));
    QCOMPARE(texts.Size(), qsizetype(lines));
    QCOMPARE(read.ToLineList().ToStringList(), texts.ToStringList());
    qsizetype index = 0;
    // The lines must come in the order of the list, as index simply counts along. AppendAnsi adds
    // to its target, so each line starts with an empty array.
    read.ForEach([&](QByteArrayView line) {
        QByteArray sent;
        Utf8Lines::AppendAnsi(sent, line);
        QCOMPARE(sent, AnsiCodePage::Encode(texts.At(index++).toString()));
    });
    // The whole command, in small pieces and large.
    for (const qsizetype piece : {qsizetype(7), RespWriter::kPiece}) {
        QByteArray fromTexts, fromBytes;
        RespWriter::Write(
            "RPUSH", {u"dcmds"}, texts, [&](const QByteArray& bytes) { fromTexts += bytes; }, piece);
        RespWriter::Write(
            "RPUSH", {u"dcmds"}, read, [&](const QByteArray& bytes) { fromBytes += bytes; }, piece);
        QCOMPARE(fromBytes, fromTexts);
    }
}

// A main function with no GUI is enough, as nothing here needs a window system. The class is
// declared in a source file, so moc's output has to be included after it.
QTEST_GUILESS_MAIN(CloudFormatsTest)
#include "CloudFormatsTest.moc"
