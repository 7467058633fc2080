// The JSON report of a fleet run (--report): the run's own facts, then each device as
// DeviceColumns declares it.
#pragma once

#include "fleet/DeviceRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

struct FleetReportFacts {
    QDateTime started; // UTC
    QDateTime finished;
    bool dryRun = false;
    bool interrupted = false;
    QString cloudserver;
    bool signatureChecked = false;
    bool downloadOk = false;
    QString downloadError; // empty: none
    qint64 scriptLines = 0;
    QString activityLog;
    QString rerunOf; // the report whose devices ran again; empty: none
    int retries = 0;
    int retryPauseSeconds = 0;
    bool requirePage = false;
};

namespace FleetReport {

// The report's bytes: indented JSON, UTF-8.
QByteArray Json(const FleetReportFacts& facts, const std::vector<DeviceRecord>& devices);

} // namespace FleetReport
