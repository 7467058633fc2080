// The rule for a host text, with no lookup: which texts are an address, which a name the resolver
// may take, and which neither.
#include "platform/Ipv4.h"

#include <QtTest>

class Ipv4Test : public QObject {
    Q_OBJECT

private slots:
    void hostTexts_data();
    void hostTexts();
};

// Four decimal numbers without leading zeros are an address, a text the resolver or a browser
// would read as some other number (octal, hexadecimal, short) or that holds white space or control
// characters is refused, anything else is a name.
void Ipv4Test::hostTexts_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("expected");

    QTest::newRow("dotted quad") << "127.0.0.1"
                                 << "address:127.0.0.1";
    QTest::newRow("zero alone") << "127.0.0.0"
                                << "address:127.0.0.0";
    QTest::newRow("highest") << "255.255.255.255"
                             << "address:255.255.255.255";
    // Read as decimal here, as octal by a browser and the system's parser: two hosts for one text.
    QTest::newRow("leading zero") << "127.0.3.010"
                                  << "refused";
    QTest::newRow("leading zeros everywhere") << "127.000.000.010"
                                              << "refused";
    QTest::newRow("zero twice") << "127.00.3.5"
                                << "refused";
    QTest::newRow("final line break") << "127.0.0.10\n"
                                      << "refused";
    QTest::newRow("octal if read by the resolver") << "0127.0.7.1"
                                                   << "refused";
    QTest::newRow("number past 255") << "127.0.0.256"
                                     << "refused";
    QTest::newRow("three numbers") << "127.0.1"
                                   << "refused";
    QTest::newRow("one number") << "2130706433"
                                << "refused";
    QTest::newRow("final full stop") << "127.0.0.1."
                                     << "refused";
    QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                 << "refused";
    QTest::newRow("hexadecimal number") << "0x7F000001"
                                        << "refused";
    QTest::newRow("leading space") << " 127.0.0.1"
                                   << "refused";
    QTest::newRow("name with final space") << "localhost "
                                           << "refused";
    QTest::newRow("name with tab") << "local\thost"
                                   << "refused";
    QTest::newRow("name with line break") << "localhost\r\n"
                                          << "refused";
    QTest::newRow("name with NUL") << QStringLiteral("localhost") + QChar(0) + QStringLiteral("x")
                                   << "refused";
    QTest::newRow("name with DEL") << "local\x7fhost"
                                   << "refused";
    QTest::newRow("no-break space") << QStringLiteral("local\u00A0host") << "refused";
    QTest::newRow("IPv6") << "::1"
                          << "refused";
    QTest::newRow("empty") << ""
                           << "refused";
    QTest::newRow("name") << "localhost"
                          << "name";
    QTest::newRow("name with digits") << "velora-2.local"
                                      << "name";
    QTest::newRow("name starting with digits") << "1und1.example"
                                               << "name";
}

void Ipv4Test::hostTexts() {
    QFETCH(QString, text);
    QFETCH(QString, expected);

    const std::optional<QString> quad = Ipv4::DottedQuad(text);
    const QString kind = quad                     ? QStringLiteral("address:") + *quad
                         : Ipv4::IsHostName(text) ? QStringLiteral("name")
                                                  : QStringLiteral("refused");
    QCOMPARE(kind, expected);
}

QTEST_GUILESS_MAIN(Ipv4Test)
#include "Ipv4Test.moc"
