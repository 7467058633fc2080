// The JUnit XML of a fleet run (--junit): one test case per device, in the Jenkins/Ant form that CI
// systems show (Jenkins, GitLab, the GitHub Actions reporters).
#pragma once

#include "fleet/DeviceRecord.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <vector>

struct FleetJunitFacts {
    QString suite = QStringLiteral("velora-fleet"); // the suite's name and every case's classname
    QDateTime started;   // UTC; the suite's timestamp and the start of its time; invalid: no timestamp
    bool dryRun = false; // which result passes: ready in a dry run, prepared in a real one
    QString hostname;    // empty: left out
};

namespace FleetJunit {

// The document's bytes: indented XML 1.0, UTF-8. Well-formed whatever the records hold: characters
// XML cannot carry are shown instead (C0 controls but tab, LF and CR as \xHH, the rest as U+FFFD).
QByteArray Xml(const FleetJunitFacts& facts, const std::vector<DeviceRecord>& devices);

} // namespace FleetJunit
