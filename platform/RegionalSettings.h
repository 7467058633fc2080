// The user's regional date and time conventions, read from a QLocale in the shape the activity log
// and the banner clock need (short date pattern, time separator, clock convention, designators).
#pragma once

#include <QDateTime>
#include <QLocale>
#include <QString>

struct RegionalSettings {
    QString shortDatePattern; // QDate::toString pattern, year always four digits
    QString timeSeparator;
    bool leadingZeroHour = true;
    bool twelveHour = false;
    bool designatorFirst = false;
    QString amDesignator;
    QString pmDesignator;

    // Mapping from a locale (Qt's CLDR data, which stands in for the Windows regional settings):
    // - short date: the locale's short date format with a two-digit year widened to four digits,
    //   as Windows' own short date patterns of these locales have it (de_DE "dd.MM.yyyy",
    //   en_US "M/d/yyyy");
    // - time: the locale's long time format; the separator is the character after the hours (":"
    //   when that is a letter, as ja_JP's "時" and ko_KR's "시" are), a doubled hour letter asks for
    //   a leading zero, an AM/PM marker means a 12-hour clock, and the marker's place before or
    //   after the hours decides where the designator goes;
    // - designators: QLocale::amText and pmText.
    static RegionalSettings FromLocale(const QLocale& locale);

    // The user's settings as they are now: the system locale is asked anew on every call, so a
    // change of the regional settings is seen without a restart.
    static RegionalSettings Current();

    // Date in the short pattern, then, unless the time is midnight to the millisecond, a blank and
    // the long time (never milliseconds).
    QString FormatDateTime(const QDateTime& local) const;

    // "dd.mm.yyyy hh:nn", the colon standing for the regional time separator.
    QString FormatBannerTime(const QDateTime& local) const;
};
