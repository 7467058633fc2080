// What the platform layer gives: date and time of activity-log lines and of the banner clock under
// different regional settings, UTC to local wall-clock time in zones with and without daylight
// saving, the names of the files beside the executable, and the activity log's form of outside text.
#include "platform/ExecutablePaths.h"
#include "platform/LocalTime.h"
#include "platform/RegionalSettings.h"
#include "platform/Text.h"

#include <QtTest>

#include <ctime>

// Checks regional date and time formats, zone conversion, control-character display and file-name
// derivation by feeding tables of inputs to the platform functions and comparing exact results. Qt
// Test calls a slot once for each row that its twin ending in _data adds, and the slot fetches the
// columns by name, so names and types must agree in both. A slot without such a twin runs once.
// The rows share nothing but the process's time zone, which main() sets before the first slot runs
// and which the date-times without a stated zone are built in.
class PlatformTest : public QObject {
    Q_OBJECT
private slots:
    void logStamp_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("expected");
        const QDate may29(2019, 5, 29);
        // The 999 milliseconds must be cut off, not rounded: the stamp ends in 07, not 08.
        QTest::newRow("de afternoon")
            << "de_DE" << QDateTime(may29, QTime(14, 3, 7, 999)) << "29.05.2019 14:03:07";
        QTest::newRow("de morning") << "de_DE" << QDateTime(QDate(2019, 1, 2), QTime(4, 5, 6))
                                    << "02.01.2019 04:05:06";
        QTest::newRow("us afternoon")
            << "en_US" << QDateTime(may29, QTime(14, 3, 7)) << "5/29/2019 2:03:07 PM";
        QTest::newRow("us noon") << "en_US" << QDateTime(may29, QTime(12, 0, 0)) << "5/29/2019 12:00:00 PM";
        // One millisecond past midnight still prints a time, 12:00:00 AM. Only exactly
        // 00:00:00.000 drops it, as the two midnight rows below show, so the decision has to look
        // at the milliseconds although they are never printed.
        QTest::newRow("us after midnight")
            << "en_US" << QDateTime(may29, QTime(0, 0, 0, 1)) << "5/29/2019 12:00:00 AM";
        QTest::newRow("ja: a letter after the hour is no separator")
            << "ja_JP" << QDateTime(may29, QTime(14, 3, 7)) << "2019/05/29 14:03:07";
        // The day-period text stands before the hour here, unlike the trailing PM of en_US, so its
        // place must come from the locale.
        QTest::newRow("ko: a letter after the hour is no separator")
            << "ko_KR" << QDateTime(may29, QTime(14, 3, 7)) << "2019. 5. 29. 오후 2:03:07";
        QTest::newRow("de midnight") << "de_DE" << QDateTime(may29, QTime(0, 0)) << "29.05.2019";
        QTest::newRow("us midnight") << "en_US" << QDateTime(may29, QTime(0, 0)) << "5/29/2019";
        QTest::newRow("fi dots") << "fi_FI" << QDateTime(may29, QTime(14, 3, 7)) << "29.5.2019 14.03.07";
    }

    void logStamp() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, local);
        QTEST(RegionalSettings::FromLocale(QLocale(locale)).FormatDateTime(local), "expected");
    }

    // Every locale Qt knows: the separator never is a letter (ja_JP's "時", ko_KR's "시" after the
    // hour), and it stands between hours, minutes and seconds.
    void everyLocaleSeparatesTheTime_data() {
        QTest::addColumn<QLocale>("locale");
        for (const QLocale& locale :
             QLocale::matchingLocales(QLocale::AnyLanguage, QLocale::AnyScript, QLocale::AnyTerritory))
            QTest::newRow(qPrintable(locale.bcp47Name())) << locale;
    }

    void everyLocaleSeparatesTheTime() {
        QFETCH(QLocale, locale);
        const RegionalSettings r = RegionalSettings::FromLocale(locale);
        // The size is compared first because a failing QCOMPARE leaves the function, so the index
        // on the next line never meets an empty string.
        QCOMPARE(r.timeSeparator.size(), 1);
        QVERIFY2(!r.timeSeparator[0].isLetter(), qPrintable(r.timeSeparator));
        // Two in the afternoon is 14 on a 24-hour clock, and 02 or 2 on a 12-hour one. Taking the
        // form from the settings under test lets one check serve all locales.
        const QString hour = !r.twelveHour ? "14" : r.leadingZeroHour ? "02" : "2";
        const QString stamp = r.FormatDateTime(QDateTime(QDate(2019, 5, 29), QTime(14, 3, 7)));
        // Looks for the time inside the stamp, such as 14.03.07 for fi_FI, because date order and
        // the place of the day-period text differ between locales.
        QVERIFY2(stamp.contains(hour + r.timeSeparator + "03" + r.timeSeparator + "07"), qPrintable(stamp));
    }

    void bannerTime_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("de") << "de_DE"
                            << "29.05.2019 14:03";
        // Same text as the German row: day order, full stops and the 24-hour clock are fixed in
        // the banner, and only the time separator follows the locale.
        QTest::newRow("us") << "en_US"
                            << "29.05.2019 14:03";
        QTest::newRow("time separator full stop") << "fi_FI"
                                                  << "29.05.2019 14.03";
    }

    void bannerTime() {
        QFETCH(QString, locale);
        // The 59 seconds must be dropped without rounding up, so the minute stays 03.
        const QDateTime local(QDate(2019, 5, 29), QTime(14, 3, 59));
        QTEST(RegionalSettings::FromLocale(QLocale(locale)).FormatBannerTime(local), "expected");
    }

    void utcToLocal_data();
    void utcToLocal();
    void utcToLocalUsesSystemZone();
    void changeExtension_data();
    void changeExtension();
    void visibleControls_data();
    void visibleControls();
};

void PlatformTest::visibleControls_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain, umlauts, tab and line breaks stay")
        << QStringLiteral("Öffne 1.2.3.4\t\r\n") << QStringLiteral("Öffne 1.2.3.4\t\r\n");
    QTest::newRow("screen wipe, title, bell")
        << QStringLiteral("\x1b[2J\x1b]0;x\x07v") << QStringLiteral("\\x1b[2J\\x1b]0;x\\x07v");
    // The length 6 is needed: without it fromUtf16 stops at the embedded NUL and the text would be
    // just "a".
    QTest::newRow("NUL, DEL and a C1 control")
        << QString::fromUtf16(u"a\u0000b\u007f\u009bc", 6) << QStringLiteral("a\\x00b\\x7f\\x9bc");
    // U+00A0 is the first character after the C1 range, which ends at U+009F, so this row pins the
    // upper bound of what is escaped.
    QTest::newRow("beyond C1 stays") << QString::fromUtf16(u"\u00a0\u20ac")
                                     << QString::fromUtf16(u"\u00a0\u20ac");
}

void PlatformTest::visibleControls() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(Text::VisibleControls(text), shown);
}

void PlatformTest::utcToLocal_data() {
    QTest::addColumn<QByteArray>("zone");
    QTest::addColumn<QDateTime>("utc");
    QTest::addColumn<QDateTime>("local"); // date and time fields only

    // Builds both columns as UTC, even the local one, so that the fields stay exactly as written
    // and are not shifted or found missing in the system zone.
    auto at = [](int y, int mo, int d, int h, int mi, int s = 0, int ms = 0) {
        return QDateTime(QDate(y, mo, d), QTime(h, mi, s, ms), Qt::UTC);
    };
    // One hour east of UTC with one hour of daylight saving, changes at 01:00 UTC.
    QTest::newRow("Berlin winter") << QByteArray("Europe/Berlin") << at(2024, 1, 15, 12, 0)
                                   << at(2024, 1, 15, 13, 0);
    QTest::newRow("Berlin before DST start")
        << QByteArray("Europe/Berlin") << at(2024, 3, 31, 0, 59, 59, 999) << at(2024, 3, 31, 1, 59, 59, 999);
    // One millisecond after the row above, the offset goes from one hour to two: 01:00 UTC shows
    // as 03:00, and no local time from 02:00 up to 03:00 exists that day.
    QTest::newRow("Berlin DST start")
        << QByteArray("Europe/Berlin") << at(2024, 3, 31, 1, 0) << at(2024, 3, 31, 3, 0);
    QTest::newRow("Berlin summer") << QByteArray("Europe/Berlin") << at(2019, 5, 29, 12, 3)
                                   << at(2019, 5, 29, 14, 3);
    QTest::newRow("Berlin before DST end")
        << QByteArray("Europe/Berlin") << at(2024, 10, 27, 0, 30) << at(2024, 10, 27, 2, 30);
    // 00:30 UTC plus two hours and 01:30 UTC plus one hour both show 02:30. The fields cannot tell
    // this row from the one above; only the comparison of instants in utcToLocal() can.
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
    // The repeated hour again, now across a date change: 15:30 plus eleven hours and 16:30 plus
    // ten both give 02:30 on the 7th.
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
    // The last second a signed 32-bit count since 1970 can hold.
    QTest::newRow("2038") << QByteArray("Europe/Berlin") << at(2038, 1, 19, 3, 14, 7)
                          << at(2038, 1, 19, 4, 14, 7);
}

void PlatformTest::utcToLocal() {
    QFETCH(QByteArray, zone);
    QFETCH(QDateTime, utc);
    QFETCH(QDateTime, local);

    const QTimeZone tz(zone);
    // A system without data for the zone fails here with the zone's name, not later with a
    // puzzling time.
    QVERIFY2(tz.isValid(), zone.constData());
    const QDateTime result = LocalTime::UtcToLocal(utc, tz);
    // Date and time are compared on their own because comparing whole QDateTime values compares
    // instants. For Berlin winter the expected 13:00 is marked UTC, an hour away from the correct
    // result.
    QCOMPARE(result.date(), local.date());
    QCOMPARE(result.time(), local.time());
    // The same instant, only seen on another clock.
    QCOMPARE(result.toMSecsSinceEpoch(), utc.toMSecsSinceEpoch());
}

void PlatformTest::utcToLocalUsesSystemZone() {
    // A UTC value's fields count, not its Qt::TimeSpec: the clock check's date-times carry no zone.
    const QDateTime fields(QDate(2024, 3, 31), QTime(1, 0));
    // Read as Berlin time, 01:00 would be 00:00 UTC and come back as 01:00. Read as UTC it falls
    // on the start of daylight saving and gives 03:00, so the two readings cannot be confused.
    const QDateTime result = LocalTime::UtcToLocal(fields);
    QCOMPARE(result.date(), QDate(2024, 3, 31));
    QCOMPARE(result.time(), QTime(3, 0)); // main() runs this test under TZ=Europe/Berlin
}

void PlatformTest::changeExtension_data() {
    QTest::addColumn<QString>("path");
    QTest::addColumn<QString>("ext");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no extension") << "/opt/VeloraUpdater"
                                  << ".cfg"
                                  << "/opt/VeloraUpdater.cfg";
    // A dot before the last path separator belongs to a folder, so the extension is appended and
    // v1.2 stays whole.
    QTest::newRow("dot in folder") << "/opt/v1.2/VeloraUpdater"
                                   << ".cfg"
                                   << "/opt/v1.2/VeloraUpdater.cfg";
    QTest::newRow("Windows executable") << "C:\\Tools\\VeloraUpdater.exe"
                                        << ".cfg"
                                        << "C:\\Tools\\VeloraUpdater.cfg";
    QTest::newRow("log") << "C:\\Tools\\VeloraUpdater.exe"
                         << ".log"
                         << "C:\\Tools\\VeloraUpdater.log";
    // The backslash counts as a separator on every system the test runs on, not just on Windows.
    QTest::newRow("dot in Windows folder") << "C:\\v1.2\\VeloraUpdater"
                                           << ".cfg"
                                           << "C:\\v1.2\\VeloraUpdater.cfg";
    QTest::newRow("last dot counts") << "/opt/Velora.Updater.bin"
                                     << ".cfg"
                                     << "/opt/Velora.Updater.cfg";
    // A colon ends the search for a dot as a slash does: ".b" lies before it, so nothing is
    // replaced.
    QTest::newRow("colon after dot") << "a.b:c"
                                     << ".cfg"
                                     << "a.b:c.cfg";
    // A lone final dot counts as an empty extension and is replaced, so no double dot appears.
    QTest::newRow("trailing dot") << "/opt/VeloraUpdater."
                                  << ".cfg"
                                  << "/opt/VeloraUpdater.cfg";
    QTest::newRow("renamed copy") << "/opt/MyUpdater.exe"
                                  << ".cfg"
                                  << "/opt/MyUpdater.cfg";
}

void PlatformTest::changeExtension() {
    QFETCH(QString, path);
    QFETCH(QString, ext);
    QFETCH(QString, expected);
    QCOMPARE(ChangeExtension(path, ext), expected);
}

// Written out in place of a QTEST_MAIN macro because the zone must be set before the application
// object and the test exist. The exit code is qExec's result, zero when nothing failed.
int main(int argc, char** argv) {
    // Before anything asks for the system zone.
    qputenv("TZ", "Europe/Berlin");
    // Makes the C library take up the changed TZ, for code that reads local time through it.
    tzset();
    QCoreApplication app(argc, argv);
    PlatformTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "PlatformTest.moc"
