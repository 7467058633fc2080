// Windows-1252 both ways: every byte back to itself, the characters without a place as "?", and
// the runs the encoder copies in bulk broken at every offset.
#include "platform/Windows1252.h"
#include "platform/AnsiCodePage.h"

#include <QtTest>

#ifdef _WIN32
#include <windows.h>
#endif

// Checks two converters against each other: Windows1252, which has fixed tables of its own, and
// AnsiCodePage, which follows the system. The encode rows hold for Windows1252 everywhere and for
// AnsiCodePage except on Windows, where the systemCodePage rows take over because the results
// differ, for instance two "?" for a surrogate pair instead of one. Each data method fills the
// rows its test fetches by column name, so names and types must match on both sides.
class Windows1252Test : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void encode_data();
    void encode();
    void appendKeepsWhatIsThere();
#ifdef _WIN32
    void systemCodePage_data();
    void systemCodePage();
#endif
};

void Windows1252Test::everyByteRoundTrips() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
    // Byte 0x81 has no character in the code page and decodes to U+0081, which must encode back to
    // 0x81. U+0080 gets no such way back, since byte 0x80 is the euro sign.
    const QString text = Windows1252::Decode(all);
    QCOMPARE(text.size(), 256);
    QCOMPARE(text[0x80], QChar(0x20AC));
    QCOMPARE(text[0x81], QChar(0x0081));
    QCOMPARE(text[0x9F], QChar(0x0178));
    QCOMPARE(Windows1252::Encode(text), all);
    QCOMPARE(Windows1252::Encode(text.repeated(3)), all.repeated(3));
}

void Windows1252Test::encode_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");

    QTest::newRow("empty") << QString() << QByteArray();
    QTest::newRow("C1 controls without a place") << QStringLiteral("\u0080\u0082\u009F") << QByteArray("???");
    QTest::newRow("beyond Latin-1") << QStringLiteral("\u0100\u2713\u4E2D\uFFFF") << QByteArray("????");
    QTest::newRow("surrogate pair is one character") << QStringLiteral("a\U0001F600b") << QByteArray("a?b");
    QTest::newRow("lone surrogates") << QString(QChar(0xDC00)) + QChar(0xD800) + u'x' + QChar(0xD800)
                                     << QByteArray("??x?");
    // With at = 2 the euro row expects E9 E9 80 and then 17 times k, so the special character ends
    // one run and the next starts right behind it.
    for (int at = 0; at <= 33; ++at) {
        const QString run(at, u'\u00E9');
        QTest::addRow("euro after %d Latin-1", at) << run + QStringLiteral("\u20AC") + QString(17, u'k')
                                                   << QByteArray(at, '\xE9') + '\x80' + QByteArray(17, 'k');
        QTest::addRow("C1 after %d Latin-1", at)
            << run + QChar(0x0085) + run << QByteArray(at, '\xE9') + '?' + QByteArray(at, '\xE9');
        QTest::addRow("pair after %d ASCII", at)
            << QString(at, u'a') + QStringLiteral("\U0001F600") + QString(at, u'b')
            << QByteArray(at, 'a') + '?' + QByteArray(at, 'b');
    }
}

void Windows1252Test::encode() {
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(Windows1252::Encode(text), bytes);
#ifndef _WIN32
    // The stand-in for the system's code page; Windows' own is tested below.
    QCOMPARE(AnsiCodePage::Encode(text), bytes);
#endif
}

void Windows1252Test::appendKeepsWhatIsThere() {
    QByteArray out("head:");
    AnsiCodePage::AppendEncoded(out, QStringLiteral("gr\u00FC\u00DFe \u20AC"));
    // An empty view between two real ones must add nothing and leave the earlier bytes alone.
    AnsiCodePage::AppendEncoded(out, QStringView());
    AnsiCodePage::AppendEncoded(out, QStringLiteral("\U0001F600."));
#ifdef _WIN32
    const QByteArray pair = "??"; // Windows converts each half on its own
#else
    const QByteArray pair = "?";
#endif
    // The literal is split after \xDF because the escape would otherwise take the following e as
    // another hex digit.
    QCOMPARE(out, QByteArray("head:gr\xFC\xDF"
                             "e \x80") +
                      pair + '.');
}

#ifdef _WIN32
// Windows' own conversion (GetACP, WideCharToMultiByte without flags): best fits where it has one.
void Windows1252Test::systemCodePage_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QByteArray>("bytes");
    QTest::newRow("ASCII") << QStringLiteral("echo ok") << QByteArray("echo ok");
    QTest::newRow("in the code page") << QStringLiteral("\u00E4\u20AC\u00DF") << QByteArray("\xE4\x80\xDF");
    QTest::newRow("best fit") << QStringLiteral("\u0100\u0101") << QByteArray("Aa");
    QTest::newRow("no best fit") << QStringLiteral("\u2713\u4E2D") << QByteArray("??");
    QTest::newRow("surrogate pair") << QStringLiteral("a\U0001F600b") << QByteArray("a??b");
}

void Windows1252Test::systemCodePage() {
    // Best fits such as U+0100 to "A" belong to the code page in use, so the expected bytes hold
    // under 1252 only.
    if (GetACP() != 1252)
        QSKIP("these rows are for a system whose ANSI code page is 1252");
    QFETCH(QString, text);
    QFETCH(QByteArray, bytes);
    QCOMPARE(AnsiCodePage::Encode(text), bytes);
    QByteArray appended("x");
    AnsiCodePage::AppendEncoded(appended, text);
    QCOMPARE(appended, 'x' + bytes);
    QCOMPARE(AnsiCodePage::Decode("\xE4\x80\x81"), QStringLiteral("\u00E4\u20AC\u0081"));
}
#endif

QTEST_GUILESS_MAIN(Windows1252Test)
#include "Windows1252Test.moc"
