// Date and time of activity-log lines and of the banner clock under different regional settings.
#include "RegionalSettings.h"

#include <QtTest>

// Checks the text made from fixed local times under locales named in the data rows, so the results
// don't hang on the machine's own regional settings; Qt Test runs each slot once per row of its
// _data partner.
class TRegionalTest : public QObject {
    Q_OBJECT
private slots:
    void logStamp_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QDateTime>("local");
        QTest::addColumn<QString>("expected");
        const QDate may29(2019, 5, 29);
        // The 999 milliseconds must be cut off, not rounded up to 14:03:08.
        QTest::newRow("de afternoon") << "de_DE" << QDateTime(may29, QTime(14, 3, 7, 999)) << "29.05.2019 14:03:07";
        QTest::newRow("de morning") << "de_DE" << QDateTime(QDate(2019, 1, 2), QTime(4, 5, 6)) << "02.01.2019 04:05:06";
        QTest::newRow("us afternoon") << "en_US" << QDateTime(may29, QTime(14, 3, 7)) << "5/29/2019 2:03:07 PM";
        QTest::newRow("us noon") << "en_US" << QDateTime(may29, QTime(12, 0, 0)) << "5/29/2019 12:00:00 PM";
        // One millisecond past midnight still prints a time, so the midnight case below can't be
        // decided from the displayed seconds.
        QTest::newRow("us after midnight") << "en_US" << QDateTime(may29, QTime(0, 0, 0, 1))
                                           << "5/29/2019 12:00:00 AM";
        // At exactly 00:00:00.000 the stamp is the date alone, without a trailing space.
        QTest::newRow("de midnight") << "de_DE" << QDateTime(may29, QTime(0, 0)) << "29.05.2019";
        QTest::newRow("us midnight") << "en_US" << QDateTime(may29, QTime(0, 0)) << "5/29/2019";
        QTest::newRow("fi dots") << "fi_FI" << QDateTime(may29, QTime(14, 3, 7)) << "29.5.2019 14.03.07";
    }

    void logStamp() {
        QFETCH(QString, locale);
        QFETCH(QDateTime, local);
        QTEST(TRegionalSettings::FromLocale(QLocale(locale)).FormatDateTime(local), "expected");
    }

    void bannerTime_data() {
        QTest::addColumn<QString>("locale");
        QTest::addColumn<QString>("expected");
        QTest::newRow("de") << "de_DE" << "29.05.2019 14:03";
        // Day order and 24-hour clock stay the same even for en_US; only the time separator
        // follows the locale.
        QTest::newRow("us") << "en_US" << "29.05.2019 14:03";
        QTest::newRow("time separator full stop") << "fi_FI" << "29.05.2019 14.03";
    }

    void bannerTime() {
        QFETCH(QString, locale);
        // The 59 seconds show that the banner drops seconds instead of rounding to 14:04.
        const QDateTime local(QDate(2019, 5, 29), QTime(14, 3, 59));
        QTEST(TRegionalSettings::FromLocale(QLocale(locale)).FormatBannerTime(local), "expected");
    }
};

QTEST_GUILESS_MAIN(TRegionalTest)
#include "test_regional.moc"
