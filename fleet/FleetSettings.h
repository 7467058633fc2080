// The settings a fleet run reads, found where the window finds them: VeloraUpdater's settings file
// (portable beside it, or the user's own with the distributor's defaults), or a file given with
// --settings; the command line's keys win. The activity log is the window's, wherever it lies.
#pragma once

#include "fleet/FleetOptions.h"

#include <QHash>
#include <QString>

struct FleetSettings {
    QHash<QString, QString> values; // firmwares, cloudserver, updateurl, scriptkey
    QString source;                 // the file they came from, for messages
    QString defaultsFile;           // the distributor's defaults beneath it, when read
    QString logFile;
    bool logCreateFolder = false;

    // windowExecutable: VeloraUpdater's executable, beside velora-fleet, whose placement rules hold.
    // Raises FileReadError when --settings names a file that cannot be read, UsageError for an
    // updateurl that would put the update page on another host than the device.
    static FleetSettings Load(const FleetOptions& options, const QString& windowExecutable);

    static const QStringList& Keys();
};
