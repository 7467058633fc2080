// The clock rules: reading the device's clock text.
#include "device/ClockCheck.h"

#include <QtTest>

// Checks how ReadDeviceSeconds turns a text into a signed 32-bit number, one table row per text.
// Qt Test calls readDeviceSeconds_data to fill the table, then readDeviceSeconds once for each
// row. A text that cannot be read gives 0, the same result as a real "0", so the result alone does
// not tell the two apart.
class ClockCheckTest : public QObject {
    Q_OBJECT

private slots:
    void readDeviceSeconds_data();
    void readDeviceSeconds();
};

void ClockCheckTest::readDeviceSeconds_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<qint32>("seconds");

    QTest::newRow("decimal") << "1559131380" << 1559131380;
    QTest::newRow("leading blanks") << "   1559131380" << 1559131380;
    QTest::newRow("leading zeros") << "0000000000042" << 42;
    QTest::newRow("plus") << "+17" << 17;
    QTest::newRow("minus") << "-17" << -17;
    QTest::newRow("zero") << "0" << 0;
    QTest::newRow("highest") << "2147483647" << 2147483647;
    // Written as a subtraction because 2147483648 does not fit a 32-bit int, so its negated
    // literal would have a wider type.
    QTest::newRow("lowest") << "-2147483648" << qint32(-2147483647 - 1);
    QTest::newRow("beyond 32 bits") << "2147483648" << 0;
    QTest::newRow("far beyond 32 bits") << "99999999999999999999" << 0;
    QTest::newRow("below 32 bits") << "-2147483649" << 0;
    QTest::newRow("dollar hex") << "$5CEE7A54" << 0x5CEE7A54;
    QTest::newRow("0x hex") << "0x5cee7a54" << 0x5CEE7A54;
    QTest::newRow("0X hex") << "0X1F" << 31;
    QTest::newRow("x hex") << "x1f" << 31;
    QTest::newRow("X hex") << "X1F" << 31;
    // Eight hex digits are taken as a bit pattern: FFFFFFFF is -1, whereas decimal 2147483648 is
    // out of range and gives 0.
    QTest::newRow("hex top bit is negative") << "$FFFFFFFF" << -1;
    QTest::newRow("hex 80000000") << "0x80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex 7FFFFFFF") << "$7FFFFFFF" << 2147483647;
    QTest::newRow("signed hex") << "-$10" << -16;
    QTest::newRow("blanks then hex") << "  0x10" << 16;
    // The digits count, not just the value: this would be 16, yet nine digits are refused.
    QTest::newRow("nine hex digits") << "$000000010" << 0;
    QTest::newRow("hex without digits") << "0x" << 0;
    QTest::newRow("dollar alone") << "$" << 0;
    QTest::newRow("bad hex digit") << "$12G" << 0;
    QTest::newRow("empty") << "" << 0;
    QTest::newRow("blanks only") << "   " << 0;
    QTest::newRow("sign only") << "-" << 0;
    QTest::newRow("fraction") << "1.5" << 0;
    QTest::newRow("trailing blank") << "1559131380 " << 0;
    QTest::newRow("leading tab") << "\t1559131380" << 0;
    QTest::newRow("blank after sign") << "- 5" << 0;
    QTest::newRow("two signs") << "+-5" << 0;
    QTest::newRow("letters") << "abc" << 0;
    // Arabic-Indic one and two: a Unicode-aware digit test would read 12.
    QTest::newRow("non-ASCII digits") << QStringLiteral("\u0661\u0662") << 0;
}

void ClockCheckTest::readDeviceSeconds() {
    QFETCH(QString, text);
    QFETCH(qint32, seconds);
    QCOMPARE(ClockCheck::ReadDeviceSeconds(text), seconds);
}

QTEST_GUILESS_MAIN(ClockCheckTest)
#include "ClockCheckTest.moc"
