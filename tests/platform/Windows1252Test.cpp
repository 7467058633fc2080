// Windows-1252 both ways: every byte back to itself, the characters without a place as "?", and
// the runs the encoder copies in bulk broken at every offset.
#include "platform/Windows1252.h"
#include "platform/AnsiCodePage.h"

#include <QtTest>

class Windows1252Test : public QObject {
    Q_OBJECT

private slots:
    void everyByteRoundTrips();
    void encode_data();
    void encode();
    void appendKeepsWhatIsThere();
};

void Windows1252Test::everyByteRoundTrips() {
    QByteArray all;
    for (int b = 0; b < 256; ++b)
        all += char(b);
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
    QCOMPARE(AnsiCodePage::Encode(text), bytes);
}

void Windows1252Test::appendKeepsWhatIsThere() {
    QByteArray out("head:");
    AnsiCodePage::AppendEncoded(out, QStringLiteral("gr\u00FC\u00DFe \u20AC"));
    AnsiCodePage::AppendEncoded(out, QStringView());
    AnsiCodePage::AppendEncoded(out, QStringLiteral("\U0001F600."));
    QCOMPARE(out, QByteArray("head:gr\xFC\xDF"
                             "e \x80?."));
}

QTEST_GUILESS_MAIN(Windows1252Test)
#include "Windows1252Test.moc"
