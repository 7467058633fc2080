// velora-fleet's command line: the devices, the settings overrides and how the run goes.
#pragma once

#include "platform/VeloraError.h"

#include <QHash>
#include <QString>
#include <QStringList>

// A command line that cannot be run: exit status 2, the text and a hint at --help.
class UsageError : public VeloraError {
public:
    using VeloraError::VeloraError;
};

struct FleetOptions {
    static constexpr int kDefaultJobs = 16;
    static constexpr int kMaxJobs = 256;
    // No device text comes near this length; a longer one is a mistake, not a device.
    static constexpr int kMaxEntryLength = 255;
    static constexpr int kMaxDevices = 10000;
    static constexpr qint64 kMaxDeviceFileBytes = qint64(1) << 20;
    static constexpr int kDefaultRetries = 2;
    static constexpr int kMaxRetries = 10;
    static constexpr int kDefaultRetryPauseSeconds = 5;
    static constexpr int kMaxRetryPauseSeconds = 3600;
    // A report of kMaxDevices devices with long error texts stays far below this.
    static constexpr qint64 kMaxReportBytes = qint64(64) << 20;
    // The report's form: a reader of an older form finds every key it knew, with the same meaning.
    static constexpr int kReportSchemaVersion = 3;

    QStringList entries;     // the device texts as given, arguments first, then the files' lines
    QStringList deviceFiles; // the --devices files, as given
    QString settingsFile;
    QHash<QString, QString> overrides; // settings keys given on the command line
    int jobs = kDefaultJobs;
    QString reportFile; // empty: none; "-": standard output
    QString junitFile;  // empty: none
    QString rerunFile;  // the earlier report whose devices that did not succeed run again
    // The addresses the earlier report has as its run's success, each with the entry that had it:
    // whatever entry names one of them now, the device is not contacted again.
    QHash<QString, QString> rerunDone;
    QString rerunDoneResult; // "prepared", or "ready" for a dry run's report
    QStringList excludes;
    int retries = kDefaultRetries;
    int retryPauseSeconds = kDefaultRetryPauseSeconds;
    bool requirePage = false;
    bool open = false;
    bool dryRun = false;
    bool help = false;
    bool version = false;

    // Raises UsageError; reads the --devices files (FileReadError when one cannot be read).
    static FleetOptions Parse(const QStringList& arguments);

    // The lines of a device list: one device per line, "#" starts a comment, blank lines ignored.
    // Raises UsageError for text that is not UTF-8 and for a line longer than any device.
    static QStringList DeviceLines(const QByteArray& bytes, const QString& fileName);

    // What an earlier report leaves to run: the entries whose result was neither its run's success
    // ("prepared", or "ready" for a dry run) nor "skipped", in its order, and the addresses of the
    // devices that succeeded. Raises UsageError for anything but a report of ours.
    struct Rerun {
        QStringList entries;
        QHash<QString, QString> done; // address -> the entry that had it
        QString doneResult;           // "prepared", or "ready" for a dry run's report
    };
    static Rerun RerunEntries(const QByteArray& bytes, const QString& fileName);

    // Why a text cannot name a device (empty: it can): empty, longer than any device, or holding a
    // character no address, name or serial has (a control character, an unpaired surrogate).
    static QString EntryProblem(const QString& text);

    static QString HelpText();
};
