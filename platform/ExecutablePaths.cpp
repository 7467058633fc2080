// Qt hands out paths with "/" on every platform, so the slash ends a file name everywhere, beside the
// backslash and the drive colon of Windows.
#include "platform/ExecutablePaths.h"

#include <QDir>
#include <QFileInfo>
#include <QStandardPaths>
#include <QTemporaryFile>

QString ChangeExtension(const QString& path, const QString& ext) {
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return path + ext;
    for (qsizetype i = dot + 1; i < path.size(); ++i) {
        if (path[i] == u'\\' || path[i] == u':' || path[i] == u'/')
            return path + ext;
    }
    return path.left(dot) + ext;
}

bool FolderIsWritable(const QString& folder) {
    // The probe is removed when it goes out of scope.
    QTemporaryFile probe(QDir(folder).filePath(QStringLiteral(".write-probe-XXXXXX")));
    return probe.open();
}

QString InstalledMark(const QString& executablePath) {
    return ChangeExtension(executablePath, QStringLiteral(".installed"));
}

FilePlaces PlaceFiles(const QString& executablePath) {
    FilePlaces places;
    places.settings = ChangeExtension(executablePath, QStringLiteral(".cfg"));
    places.log = ChangeExtension(executablePath, QStringLiteral(".log"));
    // Root may write a package's folder too: only the mark tells an installed copy from a portable one
    // whoever runs it. Without it, a folder the user cannot write is the sign of an installed copy.
    const bool marked = QFileInfo(InstalledMark(executablePath)).isFile();
    if (!marked && FolderIsWritable(QFileInfo(executablePath).absolutePath()))
        return places;

    const QString configFolder = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
    const QString dataFolder = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation);
    if (configFolder.isEmpty() || dataFolder.isEmpty()) {
        // Without a home there is nowhere else to go. Unmarked, the files stay beside the executable
        // and a write fails there as it would have; marked, that folder holds the distributor's
        // defaults, so the user's files have no name: reads find nothing of theirs, writes fail (no
        // folder can be made for an empty name).
        if (marked) {
            places.defaults = places.settings;
            places.settings.clear();
            places.log.clear();
            places.installed = true;
        }
        return places;
    }
    places.defaults = places.settings;
    places.settings = QDir(configFolder).filePath(QFileInfo(places.settings).fileName());
    places.log = QDir(dataFolder).filePath(QFileInfo(places.log).fileName());
    places.installed = true;
    return places;
}
