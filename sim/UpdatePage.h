// UpdatePage: the device's update page, which the program opens in the browser at the end of a run:
// what the device received and when. A plain-text form serves scripts and tests.
#pragma once

#include "sim/DeviceJournal.h"

#include <QByteArray>
#include <QString>

struct DeviceFacts {
    QString address;
    QString serial;
    QString firmware;
    qint64 deviceSeconds = 0;
};

namespace UpdatePage {

QByteArray Html(const DeviceFacts& facts, const QList<JournalEntry>& entries);
// One line per entry: "command", batch, ISO time and the line; or "clock", 0, ISO time and the value;
// separated by tabs.
QByteArray Text(const QList<JournalEntry>& entries);

} // namespace UpdatePage
