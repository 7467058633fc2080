// TUpdatePage: the device's update page, which the program opens in the browser at the end of a run:
// what the device received and when. A plain-text form serves scripts and tests.
#pragma once

#include "DeviceJournal.h"

#include <QByteArray>
#include <QString>

struct TDeviceFacts {
    QString address;
    QString serial;
    QString firmware;
    qint64 deviceSeconds = 0;
};

class TUpdatePage {
public:
    static QByteArray Html(const TDeviceFacts& facts, const QList<TJournalEntry>& entries);
    // One line per entry: "command", batch, ISO time and the line; or "clock", 0, ISO time and the value;
    // separated by tabs.
    static QByteArray Text(const QList<TJournalEntry>& entries);
};
