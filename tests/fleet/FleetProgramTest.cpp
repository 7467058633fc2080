// The velora-fleet executable as a user runs it: a portable copy reads the window's settings file
// beside it and leaves the window's keys alone, wrong usage ends with status 2, and SIGINT during
// the transfers ends with 130, a report, and no device holding half a list.
#include "FakeDevices.h"
#include "ProgramCopy.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <memory>

#ifndef _WIN32
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The tests' devices use n of 1 to 4, 9, 99 and 110 to 169. 100 belongs to the script server
// below, so a new test must not use it for a device.
QString Device(int n) {
    return QStringLiteral("%1.%2").arg(QLatin1String(Loopback::FleetProgramTestNet)).arg(n);
}
const QByteArray kScriptServer = QByteArray(Loopback::FleetProgramTestNet) + ".100";
// Appended straight to script.Base(), so the leading slash is what separates host and path.
const QByteArray kScriptTarget = "/update.b64";

// The window's program as it lies beside velora-fleet, with the same extension.
QString WindowProgram() {
    // With a program named "x.exe" the suffix is "exe" and the result ends in ".exe". Without a
    // suffix nothing is appended, so the name gets no trailing dot.
    const QString suffix = QFileInfo(QStringLiteral(VELORA_FLEET_EXE)).suffix();
    return QStringLiteral(VELORA_WINDOW_NAME) + (suffix.isEmpty() ? QString() : u'.' + suffix);
}

// Counts from 1, so ScriptLines(3) gives "echo step 1" to "echo step 3". Callers join the lines
// with "\n" and encode them as Base64 before the script server serves them.
QStringList ScriptLines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("echo step %1").arg(i);
    return lines;
}

} // namespace

// Qt Test calls each slot ending in _data first to fill a table, then runs the slot of the same
// name once per row. Every test makes its own Copy, so settings, logs and reports of one run do
// not reach the next. Several tests bind the same loopback addresses, which works because the
// slots run one after another in a single process.
class FleetProgramTest : public QObject {
    Q_OBJECT
private slots:
    void usage_data();
    void usage();
    void dryRunReadsTheWindowsSettings();
    void sigintLeavesNoHalfList();
    void reportRefusedAtStart_data();
    void reportRefusedAtStart();
    void devicesRefusedAtStart_data();
    void devicesRefusedAtStart();
    void reportDestinations_data();
    void reportDestinations();
    void lowFileLimit();
    void triesReportedAndRerun();
};

// Each row holds the arguments, the exit status and a piece of text the program must print. The
// values after newRow must come in the order of the columns, with exactly their types, because
// QFETCH looks them up by name and type.
void FleetProgramTest::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: velora-fleet");
    // The two literals are joined by the compiler, so VELORA_VERSION has to be a string literal
    // itself.
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("velora-fleet " VELORA_VERSION);
    QTest::newRow("unknown option") << QStringList{"--fast", "a.lan"} << 2
                                    << QByteArray("Try 'velora-fleet --help'");
    QTest::newRow("no device") << QStringList{} << 2 << QByteArray("no device given");
    // The relative name is looked up in the copy's folder, which usage() makes the working
    // directory and where it creates no such file.
    QTest::newRow("missing list") << QStringList{"--devices", "no-such-list.txt"} << 2
                                  << QByteArray("cannot read no-such-list.txt");
}

void FleetProgramTest::usage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    Copy copy;
    // Declared after the copy and so destroyed before it: if a check returns early, the QProcess
    // destructor kills a program still running before the copy goes away.
    QProcess fleet;
    fleet.setWorkingDirectory(copy.dir.path());
    fleet.start(copy.program, arguments);
    // False on a timeout and also when the program could not be started. The exit code means
    // something only after this has passed.
    QVERIFY(fleet.waitForFinished(60000));
    QCOMPARE(fleet.exitCode(), status);
    // Both streams are searched together, so a row says what is printed but not on which stream.
    QVERIFY2((fleet.readAllStandardOutput() + fleet.readAllStandardError()).contains(says), says.constData());
}

// The command line gives no firmware, script address or update path. The device can therefore be
// reported as ready only if the program found those values in the settings file by itself.
void FleetProgramTest::dryRunReadsTheWindowsSettings() {
    RawHttpServer script(kScriptServer);
    // Three script lines lead to the "4 lines" expected below: the list a device receives has one
    // more entry, "#1", in front, as the expected list in sigintLeavesNoHalfList() shows.
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    const auto device = StartDevice(Device(1));
    Copy copy;
    // IP names an address where nothing is started, while the command line names Device(1), so the
    // two can be told apart. The CRLF line ends matter too: the file is compared byte for byte
    // after the run, and a rewrite with other line ends would show.
    const QByteArray settings = "[CFG]\r\nSERIAL=VEL-0001\r\nIP=" + Device(99).toLatin1() +
                                "\r\nfirmwares=2.4.0\r\ncloudserver=" + script.Base().toLatin1() +
                                kScriptTarget + "\r\nupdateurl=:8080/update\r\n";
    QVERIFY(WriteFile(copy.Settings(), settings));
    QProcess fleet;
    fleet.start(copy.program, {QStringLiteral("--dry-run"), QStringLiteral("--report"),
                               copy.Beside("report.json"), Device(1)});
    QVERIFY(fleet.waitForFinished(60000));
    const QByteArray output = fleet.readAllStandardOutput();
    QVERIFY2(fleet.exitCode() == 0, output.constData());
    // A pipe gets a plain line per event, and the closing table.
    QVERIFY(output.contains(Device(1).toLatin1() + ": ready: 4 lines would be sent and the clock pushed"));
    QVERIFY(output.contains("DEVICE"));
    // The list still has its one entry from before the run and the timestamp key was not set, so
    // the dry run sent neither lines nor clock.
    QCOMPARE(device->List("dcmds"), QList<QByteArray>{"old"});
    QVERIFY(!device->Get("rpi-timestamp-set").has_value());
    // The window's keys stay as they were: the file is not written at all.
    QCOMPARE(ReadFile(copy.Settings()), settings);
    QVERIFY(ReadFile(copy.Log()).contains(Device(1).toLatin1() + ": Lese velora Timestamp"));
    // A missing or malformed report does not crash the test: fromJson() then gives a null
    // document, the array is empty, first() yields an undefined value, and the comparison fails.
    const QJsonObject report = QJsonDocument::fromJson(ReadFile(copy.Beside("report.json"))).object();
    QCOMPARE(
        report.value(QStringLiteral("devices")).toArray().first().toObject().value(QStringLiteral("result")),
        QJsonValue(QStringLiteral("ready")));
}

// Waits until the output shows a transfer under way, sends the signal, and then looks at three
// places: the exit status, the lists on the devices, and the report.
void FleetProgramTest::sigintLeavesNoHalfList() {
#ifdef _WIN32
    QSKIP("SIGINT is POSIX; Windows sends a console control event, which Wine cannot send to a process "
          "started without a console of its own");
#else
    // So many lines keep the transfers going for a while, which gives the signal a chance to
    // arrive in the middle of them. The checks on the lists hold wherever it lands.
    const QStringList lines = ScriptLines(200000);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(lines.join(QStringLiteral("\n")).toUtf8().toBase64()));
    // Keeps the device servers alive until the end of the test, since their lists are read after
    // the program has ended.
    std::vector<std::unique_ptr<RedisServerFixture>> devices;
    // Three jobs for four devices: the first three take every job, and the fourth has to wait.
    // With --jobs 4 the last device could start before the signal, and the "not started" check at
    // the end would fail.
    QStringList arguments{QStringLiteral("--firmwares"),   QStringLiteral("2.4.0"),
                          QStringLiteral("--cloudserver"), script.Base() + QString::fromLatin1(kScriptTarget),
                          QStringLiteral("--updateurl"),   QStringLiteral(":8080/update"),
                          QStringLiteral("--jobs"),        QStringLiteral("3")};
    for (int n = 1; n <= 3; ++n) {
        devices.push_back(StartDevice(Device(n)));
        arguments << Device(n);
    }
    arguments << Device(9); // its turn comes after the signal
    Copy copy;
    arguments << QStringLiteral("--report") << copy.Beside("report.json");
    QProcess fleet;
    fleet.start(copy.program, arguments);
    // The process id needed for kill() exists only once the program has started.
    QVERIFY(fleet.waitForStarted());
    QByteArray output;
    QDeadlineTimer deadline(120000);
    // Output is collected and searched as a whole, because one message may arrive split over two
    // reads. Each wait lasts at most a second, so the deadline and an early end of the program are
    // noticed even when nothing is printed.
    while (!output.contains("Update transfered.") && !deadline.hasExpired() &&
           fleet.state() == QProcess::Running) {
        fleet.waitForReadyRead(1000);
        output += fleet.readAllStandardOutput();
    }
    // The loop also ends on the deadline or when the program stops, so the text has to be checked
    // again here. The output collected so far becomes the failure message.
    QVERIFY2(output.contains("Update transfered."), output.constData());
    QCOMPARE(::kill(pid_t(fleet.processId()), SIGINT), 0);
    QVERIFY(fleet.waitForFinished(60000));
    output += fleet.readAllStandardOutput();
    // A process killed by the signal would be reported as CrashExit. NormalExit shows that the
    // program handled SIGINT and ended by itself with 130, which is 128 plus the signal number 2.
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fleet.exitCode(), 130);
    QVERIFY(output.contains("Interrupted: no further device starts"));

    // A complete list is "#1" followed by the 200000 script lines, 200001 entries in all.
    QList<QByteArray> whole{"#1"};
    for (const QString& line : lines)
        whole << line.toUtf8();
    // Which of the two states a device is in depends on timing, so both are accepted. Anything
    // between them, such as "#1" with some of the lines, fails.
    for (const auto& device : devices) {
        const QList<QByteArray> list = device->List("dcmds");
        QVERIFY(list == whole || list == QList<QByteArray>{"old"});
    }
    const QJsonObject report = QJsonDocument::fromJson(ReadFile(copy.Beside("report.json"))).object();
    QVERIFY(report.value(QStringLiteral("interrupted")).toBool());
    // The last entry belongs to Device(9), the last one on the command line.
    QCOMPARE(
        report.value(QStringLiteral("devices")).toArray().last().toObject().value(QStringLiteral("result")),
        QJsonValue(QStringLiteral("not started")));
#endif
}

// A report that would overwrite the run's own inputs or log, a program, or could not be written at
// all, is wrong usage: refused before the script server or any device is contacted, the file
// untouched. The JUnit file follows the same rule.
void FleetProgramTest::reportRefusedAtStart_data() {
    // The option and the report name are passed to the program as two arguments. The bare literals
    // in the rows become QString, so the expected text has to be written as a QByteArray to match
    // its column.
    QTest::addColumn<QString>("option");
    QTest::addColumn<QString>("report"); // relative to the copy's folder
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("the device list") << "--report"
                                     << "devices.txt" << QByteArray("would overwrite the run's device list");
    // The spelling differs from "devices.txt" but leads to the same file, so comparing the two
    // names as text would not catch it. The path resolves because the test creates "sub".
    QTest::newRow("the device list by another name")
        << "--report"
        << "./sub/../devices.txt" << QByteArray("would overwrite the run's device list");
    QTest::newRow("the settings file")
        << "--report"
        << "settings.cfg" << QByteArray("would overwrite the run's settings file");
    QTest::newRow("the activity log")
        << "--report" << VELORA_WINDOW_NAME ".log" << QByteArray("would overwrite the run's activity log");
    QTest::newRow("a folder") << "--report"
                              << "sub" << QByteArray("it is a folder");
    QTest::newRow("a missing folder") << "--report"
                                      << "none/report.json" << QByteArray("its folder does not exist");
    QTest::newRow("no name") << "--report"
                             << "" << QByteArray("--report needs a file name");
    // No output replaces a program: neither this one nor the window beside it (a stand-in with the
    // window's name and this one's permissions; on Windows the system knows a program by its .exe).
    const QByteArray program("it is executable (a program is never overwritten)");
    QTest::newRow("velora-fleet itself")
        << "--report" << QFileInfo(QStringLiteral(VELORA_FLEET_EXE)).fileName() << program;
    QTest::newRow("the window beside it") << "--report" << WindowProgram() << program;
    QTest::newRow("the window beside it, as JUnit") << "--junit" << WindowProgram() << program;
    // What would fail only at the end, when the devices were changed: the report lost, no rerun.
    QTest::newRow("a read-only report") << "--report"
                                        << "read-only.json" << QByteArray("it is read-only");
#ifndef _WIN32
    // The link exists but what it points to does not: lost.xml leads to none/report.xml, and there
    // is no folder "none". The message has to name the target, since the link's own folder is
    // there.
    QTest::newRow("a link into a missing folder")
        << "--junit"
        << "lost.xml" << QByteArray("none/report.xml, whose folder does not exist");
#endif
}

// Sets up a run that has all it needs, with a working script server, a device, a list and
// settings, so that the report's name is the one thing left to refuse. Every row uses the same set
// of files.
void FleetProgramTest::reportRefusedAtStart() {
    QFETCH(QString, option);
    QFETCH(QString, report);
    QFETCH(QByteArray, says);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    const auto device = StartDevice(Device(1));
    Copy copy;
    QVERIFY(QDir(copy.dir.path()).mkdir(QStringLiteral("sub")));
    const QByteArray list = Device(1).toLatin1() + "\n";
    const QByteArray settings = "[CFG]\r\nfirmwares=2.4.0\r\ncloudserver=" + script.Base().toLatin1() +
                                kScriptTarget + "\r\nupdateurl=:8080/update\r\n";
    const QByteArray log = "[LOG]\r\n1=earlier run\r\n";
    QVERIFY(WriteFile(copy.Beside("devices.txt"), list));
    QVERIFY(WriteFile(copy.Beside("settings.cfg"), settings));
    QVERIFY(WriteFile(copy.Log(), log));
    const QString window = copy.Beside(WindowProgram());
    QVERIFY(WriteFile(window, "#!/bin/sh\n"));
    // The content alone does not make the file a program on POSIX. It needs the execute bits,
    // taken here from the copied program.
    QVERIFY(QFile::setPermissions(window, QFile::permissions(copy.program)));
    QVERIFY(WriteFile(copy.Beside("read-only.json"), "{}"));
    QVERIFY(QFile::setPermissions(copy.Beside("read-only.json"),
                                  QFileDevice::ReadOwner | QFileDevice::ReadGroup));
#ifndef _WIN32
    // A symbolic link can be made before its target exists, which is what the "lost.xml" row
    // needs.
    QVERIFY(QFile::link(copy.Beside("none/report.xml"), copy.Beside("lost.xml")));
    // Permission bits do not stop root from writing, so this row cannot hold there. The other rows
    // still run as root.
    if (report == u"read-only.json" && ::geteuid() == 0)
        QSKIP("root writes a read-only file: there is nothing to refuse");
#endif
    const QString target = copy.Beside(report);
    // Stays empty for rows whose target is no regular file: the folder, the missing folder, and
    // the link, which isFile() follows to nothing. The last check of the test is then left out.
    const QByteArray before = QFileInfo(target).isFile() ? ReadFile(target) : QByteArray();
    QProcess fleet;
    fleet.setWorkingDirectory(copy.dir.path());
    fleet.start(copy.program,
                {QStringLiteral("--dry-run"), QStringLiteral("--devices"), QStringLiteral("devices.txt"),
                 QStringLiteral("--settings"), QStringLiteral("settings.cfg"), option, report});
    QVERIFY(fleet.waitForFinished(60000));
    const QByteArray errors = fleet.readAllStandardError();
    QCOMPARE(fleet.exitCode(), 2);
    QVERIFY2(errors.contains(says), errors.constData());
    // The server is up and would have answered, so an empty list of requests shows that the
    // program stopped before the download.
    QVERIFY(script.Requests().isEmpty());
    // List, settings and log are compared in every row and not just in the row that aims at them.
    // A refused run must not add a line to the log either.
    QCOMPARE(ReadFile(copy.Beside("devices.txt")), list);
    QCOMPARE(ReadFile(copy.Beside("settings.cfg")), settings);
    QCOMPARE(ReadFile(copy.Log()), log);
    if (!before.isEmpty())
        QCOMPARE(ReadFile(target), before);
}

// A device list that is one of the run's own files names no devices (the settings' "[CFG]" would
// be looked up as a serial): wrong usage, refused before anything is contacted.
void FleetProgramTest::devicesRefusedAtStart_data() {
    // Each row names one of the run's own files as the device list, together with whatever options
    // give that file its role.
    QTest::addColumn<QString>("devices");     // relative to the copy's folder
    QTest::addColumn<QStringList>("options"); // besides --devices and the settings' overrides
    QTest::addColumn<bool>("installed");      // the copy marked as installed, its files elsewhere
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("the window's settings file")
        << VELORA_WINDOW_NAME ".cfg" << QStringList() << false
        << QByteArray("--devices " VELORA_WINDOW_NAME ".cfg is the run's settings file ");
    QTest::newRow("the settings file given, by another name")
        << "./sub/../settings.cfg" << QStringList{"--settings", "settings.cfg"} << false
        << QByteArray("is the run's settings file settings.cfg, not a device list");
    // The same file name as in the first row, but with the copy marked as installed the file
    // beside the program counts as the defaults and not as the settings. The message has to follow
    // that role.
    QTest::newRow("the distributor's defaults")
        << VELORA_WINDOW_NAME ".cfg" << QStringList() << true << QByteArray("is the run's defaults file ");
    QTest::newRow("the activity log")
        << VELORA_WINDOW_NAME ".log" << QStringList() << false << QByteArray("is the run's activity log ");
    // The file is passed twice, as the report to rerun and as the device list. It is a proper
    // report, so the refusal comes from the second use.
    QTest::newRow("the earlier report") << "old.json" << QStringList{"--rerun", "old.json"} << false
                                        << QByteArray("is the run's earlier report old.json");
}

void FleetProgramTest::devicesRefusedAtStart() {
    QFETCH(QString, devices);
    QFETCH(QStringList, options);
    QFETCH(bool, installed);
    QFETCH(QByteArray, says);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    Copy copy;
    QTemporaryDir home;
    QVERIFY(QDir(copy.dir.path()).mkdir(QStringLiteral("sub")));
    // No cloudserver here, because the command line passes it.
    const QByteArray settings = "[CFG]\r\nfirmwares=2.4.0\r\nupdateurl=:8080/update\r\n";
    QVERIFY(WriteFile(copy.Settings(), settings));
    QVERIFY(WriteFile(copy.Beside("settings.cfg"), settings));
    QVERIFY(WriteFile(copy.Log(), "[LOG]\r\n1=earlier run\r\n"));
    // Raw string pieces around the address give {"program": "velora-fleet", "devices": [{"entry":
    // "...", "result": "failed"}]}, an earlier report with one failed device.
    QVERIFY(WriteFile(copy.Beside("old.json"), R"({"program": "velora-fleet", "devices": [{"entry": ")" +
                                                   Device(2).toLatin1() + R"(", "result": "failed"}]})"));
    if (installed)
        QVERIFY(WriteFile(copy.Beside(VELORA_WINDOW_NAME ".installed"), ""));
    // An installed copy's own settings and log lie in the user's folders: here the test's.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), home.filePath(QStringLiteral("data")));
    QProcess fleet;
    fleet.setProcessEnvironment(environment);
    fleet.setWorkingDirectory(copy.dir.path());
    // Settings enough for a run: taken as a list, the file's lines would go to the download and on.
    fleet.start(copy.program, QStringList{QStringLiteral("--dry-run"), QStringLiteral("--cloudserver"),
                                          script.Base() + QString::fromLatin1(kScriptTarget),
                                          QStringLiteral("--devices"), devices} +
                                  options);
    QVERIFY(fleet.waitForFinished(60000));
    const QByteArray errors = fleet.readAllStandardError();
    QVERIFY2(fleet.exitCode() == 2, errors.constData());
    QVERIFY2(errors.contains(says), errors.constData());
    QVERIFY(script.Requests().isEmpty());
    QCOMPARE(ReadFile(copy.Settings()), settings);
}

// Standard output ("-" or /dev/stdout, here a pipe) gets the report alone, the lines and the table
// going to standard error; a device is written where it is, and one that takes nothing fails the
// report, not the program.
void FleetProgramTest::reportDestinations_data() {
    // onStdout says where the JSON is expected. /dev/full accepts being opened but fails writes as
    // if the disk were full, hence its status 1, while /dev/null takes everything and the run
    // succeeds.
    QTest::addColumn<QString>("report");
    QTest::addColumn<int>("status");
    QTest::addColumn<bool>("onStdout");
    QTest::newRow("-") << "-" << 0 << true;
    QTest::newRow("/dev/stdout") << "/dev/stdout" << 0 << true;
    QTest::newRow("/dev/null") << "/dev/null" << 0 << false;
    QTest::newRow("/dev/full") << "/dev/full" << 1 << false;
}

void FleetProgramTest::reportDestinations() {
#ifdef _WIN32
    QSKIP("the device files are POSIX");
#else
    QFETCH(QString, report);
    QFETCH(int, status);
    QFETCH(bool, onStdout);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    const auto device = StartDevice(Device(1));
    Copy copy;
    QProcess fleet;
    // All settings come from the command line, as this test writes no settings file.
    fleet.start(copy.program,
                {QStringLiteral("--dry-run"), QStringLiteral("--firmwares"), QStringLiteral("2.4.0"),
                 QStringLiteral("--cloudserver"), script.Base() + QString::fromLatin1(kScriptTarget),
                 QStringLiteral("--report"), report, Device(1)});
    QVERIFY(fleet.waitForFinished(60000));
    // The streams are read separately, because which of them carries the report and which the
    // table is the point of the test.
    const QByteArray output = fleet.readAllStandardOutput();
    const QByteArray errors = fleet.readAllStandardError();
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QVERIFY2(fleet.exitCode() == status, (output + errors).constData());
    if (onStdout) {
        // The whole of standard output is parsed. A progress line or table before or after the
        // object would be a parse error, so NoError shows that the report is there alone.
        QJsonParseError parsed;
        const QJsonObject json = QJsonDocument::fromJson(output, &parsed).object();
        QVERIFY2(parsed.error == QJsonParseError::NoError, output.constData());
        QCOMPARE(json.value(QStringLiteral("devices"))
                     .toArray()
                     .first()
                     .toObject()
                     .value(QStringLiteral("result")),
                 QJsonValue(QStringLiteral("ready")));
        QVERIFY(errors.contains("DEVICE"));
    } else {
        QVERIFY(output.contains("DEVICE"));
    }
    if (status != 0)
        QVERIFY2(errors.contains("cannot write " + report.toLatin1()) ||
                     output.contains("cannot write " + report.toLatin1()),
                 (output + errors).constData());
    // After the run the path must still be a character device. A program that wrote a temporary
    // file and renamed it over the target would leave a regular file there. "-" is no path and
    // /dev/stdout is the pipe here, so neither is checked.
    struct stat info {};
    if (report.startsWith(u"/dev/") && report != u"/dev/stdout") {
        QCOMPARE(::stat(QFile::encodeName(report).constData(), &info), 0);
        QVERIFY(S_ISCHR(info.st_mode));
    }
#endif
}

// Under a limit of 64 open files, 256 devices at once cannot all hold a connection: the program
// runs fewer at once and says so, and no device fails for it. The devices hold each connection a
// while before answering, so that many are under way together.
void FleetProgramTest::lowFileLimit() {
#ifdef _WIN32
    QSKIP("ulimit is POSIX");
#else
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    QList<QByteArray> addresses;
    // Sixty devices, 110 to 169. One connection to each, on top of the files a process has open
    // anyway, comes close to or over the limit of 64.
    for (int n = 110; n < 170; ++n)
        addresses << Device(n).toLatin1();
    const FakeDevices devices(addresses, FakeDevices::Behaviour::AnswersSlowly,
                              std::chrono::milliseconds(500));
    Copy copy;
    // bash -c takes the first word after the command text as $0 and the rest as "$@", so $0 is the
    // copied program. The limit set by ulimit carries over through exec, which replaces the shell,
    // so the exit code and both streams are the program's own.
    QStringList arguments{QStringLiteral("-c"),
                          QStringLiteral("ulimit -n 64 && exec \"$0\" \"$@\""),
                          copy.program,
                          QStringLiteral("--dry-run"),
                          QStringLiteral("--jobs"),
                          QStringLiteral("256"),
                          QStringLiteral("--firmwares"),
                          QStringLiteral("2.4.0"),
                          QStringLiteral("--cloudserver"),
                          script.Base() + QString::fromLatin1(kScriptTarget),
                          QStringLiteral("--report"),
                          copy.Beside("report.json")};
    for (const QByteArray& address : addresses)
        arguments << QString::fromLatin1(address);
    QProcess fleet;
    fleet.start(QStringLiteral("bash"), arguments);
    QVERIFY(fleet.waitForFinished(120000));
    const QByteArray output = fleet.readAllStandardOutput();
    const QByteArray errors = fleet.readAllStandardError();
    // Sixty devices print a lot, so a failure shows the last 3000 bytes.
    QVERIFY2(fleet.exitCode() == 0, (output + errors).right(3000).constData());
    // The number of devices the program settles on stands before this text and is left open. The
    // test fixes the requested 256 and the limit of 64.
    QVERIFY2(errors.contains("devices at once, not 256: the limit of 64 open files"), errors.constData());
    const QJsonArray report = QJsonDocument::fromJson(ReadFile(copy.Beside("report.json")))
                                  .object()
                                  .value(QStringLiteral("devices"))
                                  .toArray();
    // Without this check an empty or unreadable report would pass, as the loop below would have
    // nothing to compare.
    QCOMPARE(report.size(), addresses.size());
    for (const QJsonValue device : report)
        QCOMPARE(device.toObject().value(QStringLiteral("result")).toString(), QStringLiteral("ready"));
#endif
}

// A dry run over devices that close every connection, refuse, or are not up yet: the report and
// the JUnit file tell each device's tries and result; a rerun of that report takes the devices
// that were not ready, less one excluded, and names the report it reran.
void FleetProgramTest::triesReportedAndRerun() {
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    // Four devices, each with its own outcome: 1 is ready, 2 closes every connection, 3 has
    // firmware 1.0.0 where 2.4.0 is accepted, and at 4 nothing is started until the second run.
    const auto ready = StartDevice(Device(1));
    FakeDevices closing({Device(2).toLatin1()}, FakeDevices::Behaviour::ClosesAtOnce);
    auto oldFirmware = StartDevice(Device(3));
    oldFirmware->Set("firmware", "1.0.0");
    Copy copy;
    // Shared by both runs, so they differ just in the options added to it.
    const QStringList settings{
        QStringLiteral("--firmwares"),   QStringLiteral("2.4.0"),
        QStringLiteral("--cloudserver"), script.Base() + QString::fromLatin1(kScriptTarget),
        QStringLiteral("--updateurl"),   QStringLiteral(":8080/update")};
    QProcess fleet;
    fleet.start(copy.program,
                settings + QStringList{QStringLiteral("--dry-run"), QStringLiteral("--retry-pause=0"),
                                       QStringLiteral("--report"), copy.Beside("first.json"),
                                       QStringLiteral("--junit"), copy.Beside("first.xml"), Device(1),
                                       Device(2), Device(3), Device(4)});
    QVERIFY(fleet.waitForFinished(60000));
    QCOMPARE(fleet.exitCode(), 1);
    // Three tries with one connection each. The count is kept by the fake device and so confirms
    // the attempts in the report independently.
    QCOMPARE(closing.Connections(), 3);

    const QJsonObject first = QJsonDocument::fromJson(ReadFile(copy.Beside("first.json"))).object();
    QCOMPARE(first.value(QStringLiteral("schemaVersion")).toInt(), 3);
    const QJsonArray devices = first.value(QStringLiteral("devices")).toArray();
    QCOMPARE(devices.size(), 4);
    // In the order of the command line. Connection failures, devices 2 and 4, are tried three
    // times. The wrong firmware on device 3 is final after one try, as another would find the same
    // version.
    const struct {
        const char* result;
        int attempts;
    } expected[] = {{"ready", 1}, {"failed", 3}, {"failed", 1}, {"failed", 3}};
    for (int n = 0; n < 4; ++n) {
        const QJsonObject device = devices[n].toObject();
        QCOMPARE(device.value(QStringLiteral("result")).toString(), QString::fromLatin1(expected[n].result));
        QCOMPARE(device.value(QStringLiteral("attempts")).toInt(), expected[n].attempts);
    }

    // The JUnit file: a reader of the format finds each device, its failure and the counts.
    const QByteArray junit = ReadFile(copy.Beside("first.xml"));
    QXmlStreamReader xml(junit);
    QStringList cases;
    int failures = 0;
    QString suiteFailures;
    // Collects the names of the test cases and counts the failure elements, to compare them with
    // the total the suite states. Devices 2, 3 and 4 failed, so both must be 3.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        if (xml.name() == u"testsuite")
            suiteFailures = xml.attributes().value(QStringLiteral("failures")).toString();
        else if (xml.name() == u"testcase")
            cases << xml.attributes().value(QStringLiteral("name")).toString();
        else if (xml.name() == u"failure")
            ++failures;
    }
    // atEnd() is also true after a parse error, so a broken file ends the loop quietly and has to
    // be asked for here.
    QVERIFY2(!xml.hasError(), qPrintable(xml.errorString()));
    QCOMPARE(cases, (QStringList{Device(1), Device(2), Device(3), Device(4)}));
    QCOMPARE(failures, 3);
    QCOMPARE(suiteFailures, QStringLiteral("3"));
#ifndef _WIN32
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    QVERIFY2(!xmllint.isEmpty(), "xmllint not found: install libxml2-utils (scripts/setup does)");
    QProcess check;
    // Validates the file against the JUnit schema, which catches wrong nesting or attributes that
    // the reader above would pass over.
    check.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                          QStringLiteral(VELORA_JUNIT_XSD), copy.Beside("first.xml")});
    QVERIFY(check.waitForFinished(30000));
    QVERIFY2(check.exitCode() == 0, check.readAllStandardError().constData());
#endif

    // The device that was not up is now; the one with the old firmware is left out.
    const auto late = StartDevice(Device(4));
    // The same QProcess can be started again because its first run has finished. Device 2 still
    // closes its connections, so this run ends with 1 as well.
    fleet.start(copy.program,
                settings + QStringList{QStringLiteral("--dry-run"), QStringLiteral("--retries=0"),
                                       QStringLiteral("--rerun"), copy.Beside("first.json"),
                                       QStringLiteral("--exclude"), Device(3), QStringLiteral("--report"),
                                       copy.Beside("second.json")});
    QVERIFY(fleet.waitForFinished(60000));
    QCOMPARE(fleet.exitCode(), 1);
    const QJsonObject second = QJsonDocument::fromJson(ReadFile(copy.Beside("second.json"))).object();
    QCOMPARE(second.value(QStringLiteral("rerunOf")).toString(), copy.Beside("first.json"));
    QStringList reran;
    for (const QJsonValue device : second.value(QStringLiteral("devices")).toArray())
        reran << device.toObject().value(QStringLiteral("entry")).toString() + u' ' +
                     device.toObject().value(QStringLiteral("result")).toString();
    // Device 1 was ready in the first report and device 3 is excluded, which leaves 2 and 4, in
    // the order of that report.
    QCOMPARE(reran,
             (QStringList{Device(2) + QStringLiteral(" failed"), Device(4) + QStringLiteral(" ready")}));
    // The three connections of the first run and one from this run without retries.
    QCOMPARE(closing.Connections(), 4);
    QCOMPARE(ready->List("dcmds"), QList<QByteArray>{"old"});
}

// Runs the tests under a QCoreApplication, so no display is needed. The .moc file is included
// below because a class with Q_OBJECT is defined in this source file and not in a header.
QTEST_GUILESS_MAIN(FleetProgramTest)
#include "FleetProgramTest.moc"
