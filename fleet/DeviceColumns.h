// What velora-fleet tells of each device, declared once: the closing table and the JSON report both
// read this list, so a new fact about a device (a duration, the attempts) is one row here.
#pragma once

#include "fleet/DeviceRecord.h"

#include <QJsonObject>
#include <QJsonValue>
#include <QString>

#include <functional>
#include <vector>

struct DeviceColumn {
    QString heading;                                  // the closing table's heading; empty: the report only
    QString key;                                      // the report's key; empty: the table only
    std::function<QString(const DeviceRecord&)> cell; // the table's text
    std::function<QJsonValue(const DeviceRecord&)> value; // the report's value
    int maxWidth = 24; // the table's column at most this wide (the last one is never cut)
};

namespace DeviceColumns {

// In the table's order; the report's keys are sorted by name.
const std::vector<DeviceColumn>& All();

// One device in the report.
QJsonObject ReportObject(const DeviceRecord& device);

// UTC, ISO 8601 with milliseconds; empty for an invalid time.
QString IsoTime(const QDateTime& utc);

} // namespace DeviceColumns
