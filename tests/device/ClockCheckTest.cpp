// The clock check's pure parts: reading the device's clock text, UTC to local wall-clock time in
// zones with and without daylight saving, and the PC clock.
#include "ClockCheck.h"

#include <QtTest>

#include <cstdlib>
#include <ctime>

class ClockCheckTest : public QObject {
    Q_OBJECT

private slots:
    void readDeviceSeconds_data();
    void readDeviceSeconds();
    void utcToLocal_data();
    void utcToLocal();
    void utcToLocalUsesSystemZone();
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
    QTest::newRow("lowest") << "-2147483648" << qint32(-2147483647 - 1);
    QTest::newRow("beyond 32 bits") << "2147483648" << 0;
    QTest::newRow("far beyond 32 bits") << "99999999999999999999" << 0;
    QTest::newRow("below 32 bits") << "-2147483649" << 0;
    QTest::newRow("dollar hex") << "$5CEE7A54" << 0x5CEE7A54;
    QTest::newRow("0x hex") << "0x5cee7a54" << 0x5CEE7A54;
    QTest::newRow("0X hex") << "0X1F" << 31;
    QTest::newRow("x hex") << "x1f" << 31;
    QTest::newRow("X hex") << "X1F" << 31;
    QTest::newRow("hex top bit is negative") << "$FFFFFFFF" << -1;
    QTest::newRow("hex 80000000") << "0x80000000" << qint32(-2147483647 - 1);
    QTest::newRow("hex 7FFFFFFF") << "$7FFFFFFF" << 2147483647;
    QTest::newRow("signed hex") << "-$10" << -16;
    QTest::newRow("blanks then hex") << "  0x10" << 16;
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
    QTest::newRow("non-ASCII digits") << QStringLiteral("\u0661\u0662") << 0;
}

void ClockCheckTest::readDeviceSeconds() {
    QFETCH(QString, text);
    QFETCH(qint32, seconds);
    QCOMPARE(ClockCheck::ReadDeviceSeconds(text), seconds);
}

void ClockCheckTest::utcToLocal_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QDateTime>("local"); // date and time fields only

    auto at = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    // One hour east of UTC with one hour of daylight saving, changes at 01:00 UTC.
    QTest::newRow("Berlin winter") << QByteArray("Europe/Berlin") << at(2024, 1, 15, 12, 0)
                                   << at(2024, 1, 15, 13, 0);
    QTest::newRow("Berlin before DST start")
        << QByteArray("Europe/Berlin") << at(2024, 3, 31, 0, 59, 59, 999) << at(2024, 3, 31, 1, 59, 59, 999);
    QTest::newRow("Berlin DST start")
        << QByteArray("Europe/Berlin") << at(2024, 3, 31, 1, 0) << at(2024, 3, 31, 3, 0);
    QTest::newRow("Berlin summer") << QByteArray("Europe/Berlin") << at(2019, 5, 29, 12, 3)
                                   << at(2019, 5, 29, 14, 3);
    QTest::newRow("Berlin before DST end")
        << QByteArray("Europe/Berlin") << at(2024, 10, 27, 0, 30) << at(2024, 10, 27, 2, 30);
    QTest::newRow("Berlin DST end") << QByteArray("Europe/Berlin") << at(2024, 10, 27, 1, 30)
                                    << at(2024, 10, 27, 2, 30);
    QTest::newRow("Berlin day boundary")
        << QByteArray("Europe/Berlin") << at(2023, 12, 31, 23, 30) << at(2024, 1, 1, 0, 30);
    // Southern hemisphere: daylight saving from October to April, across the turn of the year.
    QTest::newRow("Sydney January") << QByteArray("Australia/Sydney") << at(2024, 1, 1, 0, 0)
                                    << at(2024, 1, 1, 11, 0);
    QTest::newRow("Sydney July") << QByteArray("Australia/Sydney") << at(2024, 7, 1, 0, 0)
                                 << at(2024, 7, 1, 10, 0);
    QTest::newRow("Sydney before DST end")
        << QByteArray("Australia/Sydney") << at(2024, 4, 6, 15, 30) << at(2024, 4, 7, 2, 30);
    QTest::newRow("Sydney DST end") << QByteArray("Australia/Sydney") << at(2024, 4, 6, 16, 30)
                                    << at(2024, 4, 7, 2, 30);
    QTest::newRow("Sydney before DST start")
        << QByteArray("Australia/Sydney") << at(2024, 10, 5, 15, 59) << at(2024, 10, 6, 1, 59);
    QTest::newRow("Sydney DST start")
        << QByteArray("Australia/Sydney") << at(2024, 10, 5, 16, 0) << at(2024, 10, 6, 3, 0);
    QTest::newRow("Tokyo has no DST")
        << QByteArray("Asia/Tokyo") << at(2024, 7, 1, 20, 0) << at(2024, 7, 2, 5, 0);
    QTest::newRow("1970") << QByteArray("Europe/Berlin") << at(1970, 1, 1, 0, 0, 1)
                          << at(1970, 1, 1, 1, 0, 1);
    QTest::newRow("2038") << QByteArray("Europe/Berlin") << at(2038, 1, 19, 3, 14, 7)
                          << at(2038, 1, 19, 4, 14, 7);
}

void ClockCheckTest::utcToLocal() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QDateTime, local);

    const QTimeZone tz(zone);
    QVERIFY2(tz.isValid(), zone.constData());
    const QDateTime result = ClockCheck::UtcToLocal(utc, tz);
    QCOMPARE(result.date(), local.date());
    QCOMPARE(result.time(), local.time());
    // The same instant, only seen on another clock.
    QCOMPARE(result.toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
}

void ClockCheckTest::utcToLocalUsesSystemZone() {
    // A UTC value's fields count, not its Qt::TimeSpec: the clock check's date-times carry no zone.
    const QDateTime fields(QDate(2024, 3, 31), QTime(1, 0));
    const QDateTime result = ClockCheck::UtcToLocal(fields);
    QCOMPARE(result.date(), QDate(2024, 3, 31));
    QCOMPARE(result.time(), QTime(3, 0)); // main() runs this test under TZ=Europe/Berlin
}

int main(int argc, char** argv) {
    // Before anything asks for the system zone.
    qputenv("TZ", "Europe/Berlin");
    tzset();
    QCoreApplication app(argc, argv);
    ClockCheckTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ClockCheckTest.moc"
