#include "platform/RegionalSettings.h"

#include <QRegularExpression>

namespace {

QString WidenYear(QString pattern) {
    static const QRegularExpression shortYear(QStringLiteral("(?<!y)yy(?!y)"));
    return pattern.replace(shortYear, QStringLiteral("yyyy"));
}

// Long time formats may carry a time-zone marker, which the Windows long time never has.
QString StripZone(QString pattern) {
    static const QRegularExpression zone(QStringLiteral("\\s*t+\\s*"));
    return pattern.replace(zone, QString()).trimmed();
}

// A plain scan: the log reads the settings at every line, and a pattern compiled each time cost a
// third of a line's time.
qsizetype IndexOfEither(const QString& text, QChar a, QChar b) {
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == a || text[i] == b)
            return i;
    }
    return -1;
}

QString TwoDigits(int n) {
    return QStringLiteral("%1").arg(n, 2, 10, QLatin1Char('0'));
}

} // namespace

RegionalSettings RegionalSettings::FromLocale(const QLocale& locale) {
    RegionalSettings r;
    r.shortDatePattern = WidenYear(locale.dateFormat(QLocale::ShortFormat));

    const QString time = StripZone(locale.timeFormat(QLocale::LongFormat));
    const qsizetype hourAt = IndexOfEither(time, u'h', u'H');
    const qsizetype markerAt = IndexOfEither(time, u'a', u'A');
    r.timeSeparator = QStringLiteral(":");
    if (hourAt >= 0) {
        qsizetype end = hourAt;
        while (end < time.size() && (time[end] == u'h' || time[end] == u'H'))
            ++end;
        r.leadingZeroHour = end - hourAt >= 2;
        // A letter after the hours is a unit word (ja "H時m分", ko "h시 m분"), not a separator.
        if (end < time.size() && time[end] != u'm' && !time[end].isLetter())
            r.timeSeparator = time.mid(end, 1);
    }
    r.twelveHour = markerAt >= 0;
    r.designatorFirst = r.twelveHour && hourAt >= 0 && markerAt < hourAt;
    r.amDesignator = locale.amText();
    r.pmDesignator = locale.pmText();
    return r;
}

RegionalSettings RegionalSettings::Current() {
    return FromLocale(QLocale::system());
}

QString RegionalSettings::FormatDateTime(const QDateTime& local) const {
    QString text = local.date().toString(shortDatePattern);
    const QTime t = local.time();
    if (t == QTime(0, 0, 0, 0))
        return text;

    int hour = t.hour();
    if (twelveHour) {
        hour %= 12;
        if (hour == 0)
            hour = 12;
    }
    QString clock = (leadingZeroHour ? TwoDigits(hour) : QString::number(hour)) + timeSeparator +
                    TwoDigits(t.minute()) + timeSeparator + TwoDigits(t.second());
    if (twelveHour) {
        const QString& designator = t.hour() < 12 ? amDesignator : pmDesignator;
        clock = designatorFirst ? designator + u' ' + clock : clock + u' ' + designator;
    }
    return text + u' ' + clock;
}

QString RegionalSettings::FormatBannerTime(const QDateTime& local) const {
    const QDate d = local.date();
    const QTime t = local.time();
    return TwoDigits(d.day()) + u'.' + TwoDigits(d.month()) + u'.' +
           QStringLiteral("%1").arg(d.year(), 4, 10, QLatin1Char('0')) + u' ' + TwoDigits(t.hour()) +
           timeSeparator + TwoDigits(t.minute());
}
