// The velora-fleet executable as a user runs it: a portable copy reads the window's settings file
// beside it and leaves the window's keys alone, wrong usage ends with status 2, and SIGINT during
// the transfers ends with 130, a report, and no device holding half a list.
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

QString Device(int n) {
    return QStringLiteral("%1.%2").arg(QLatin1String(Loopback::FleetProgramTestNet)).arg(n);
}
const QByteArray kScriptServer = QByteArray(Loopback::FleetProgramTestNet) + ".100";
const QByteArray kScriptTarget = "/update.b64";

QByteArray Ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

QStringList ScriptLines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("echo step %1").arg(i);
    return lines;
}

std::unique_ptr<RedisServerFixture> StartDevice(const QString& address) {
    auto device = std::make_unique<RedisServerFixture>(address, UpdateRun::kDevicePort);
    QString error;
    if (!device->Start(&error))
        qFatal("%s", qPrintable(error));
    device->Set("firmware", "2.4.0");
    device->Set("rpi-timestamp", QByteArray::number(QDateTime::currentSecsSinceEpoch() - 4 * 3600));
    device->Push("dcmds", {"old"});
    return device;
}

// A portable copy of the program, beside the window's settings file, as an unpacked folder has it.
struct Copy {
    QTemporaryDir dir;
    QString program;

    Copy() {
        program = dir.filePath(QFileInfo(QStringLiteral(VELORA_FLEET_EXE)).fileName());
        if (!QFile::copy(QStringLiteral(VELORA_FLEET_EXE), program))
            qFatal("cannot copy %s", VELORA_FLEET_EXE);
    }
    QString Beside(const QString& name) const { return dir.filePath(name); }
    QString Settings() const { return Beside(QStringLiteral(VELORA_WINDOW_NAME ".cfg")); }
    QString Log() const { return Beside(QStringLiteral(VELORA_WINDOW_NAME ".log")); }
};

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    return file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size();
}

QByteArray ReadFile(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class FleetProgramTest : public QObject {
    Q_OBJECT
private slots:
    void usage_data();
    void usage();
    void dryRunReadsTheWindowsSettings();
    void sigintLeavesNoHalfList();
};

void FleetProgramTest::usage_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<int>("status");
    QTest::addColumn<QByteArray>("says");
    QTest::newRow("help") << QStringList{"--help"} << 0 << QByteArray("Usage: velora-fleet");
    QTest::newRow("version") << QStringList{"--version"} << 0 << QByteArray("velora-fleet " VELORA_VERSION);
    QTest::newRow("unknown option") << QStringList{"--fast", "a.lan"} << 2
                                    << QByteArray("Try 'velora-fleet --help'");
    QTest::newRow("no device") << QStringList{} << 2 << QByteArray("no device given");
    QTest::newRow("missing list") << QStringList{"--devices", "no-such-list.txt"} << 2
                                  << QByteArray("cannot read no-such-list.txt");
}

void FleetProgramTest::usage() {
    QFETCH(QStringList, arguments);
    QFETCH(int, status);
    QFETCH(QByteArray, says);
    Copy copy;
    QProcess fleet;
    fleet.setWorkingDirectory(copy.dir.path());
    fleet.start(copy.program, arguments);
    QVERIFY(fleet.waitForFinished(60000));
    QCOMPARE(fleet.exitCode(), status);
    QVERIFY2((fleet.readAllStandardOutput() + fleet.readAllStandardError()).contains(says), says.constData());
}

void FleetProgramTest::dryRunReadsTheWindowsSettings() {
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptLines(3).join(QStringLiteral("\n")).toUtf8().toBase64()));
    const auto device = StartDevice(Device(1));
    Copy copy;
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
    QCOMPARE(device->List("dcmds"), QList<QByteArray>{"old"});
    QVERIFY(!device->Get("rpi-timestamp-set").has_value());
    // The window's keys stay as they were: the file is not written at all.
    QCOMPARE(ReadFile(copy.Settings()), settings);
    QVERIFY(ReadFile(copy.Log()).contains(Device(1).toLatin1() + ": Lese velora Timestamp"));
    const QJsonObject report = QJsonDocument::fromJson(ReadFile(copy.Beside("report.json"))).object();
    QCOMPARE(
        report.value(QStringLiteral("devices")).toArray().first().toObject().value(QStringLiteral("result")),
        QJsonValue(QStringLiteral("ready")));
}

void FleetProgramTest::sigintLeavesNoHalfList() {
#ifdef _WIN32
    QSKIP("SIGINT is POSIX; Windows sends a console control event, which Wine cannot send to a process "
          "started without a console of its own");
#else
    const QStringList lines = ScriptLines(200000);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(lines.join(QStringLiteral("\n")).toUtf8().toBase64()));
    std::vector<std::unique_ptr<RedisServerFixture>> devices;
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
    QVERIFY(fleet.waitForStarted());
    QByteArray output;
    QDeadlineTimer deadline(120000);
    while (!output.contains("Update transfered.") && !deadline.hasExpired() &&
           fleet.state() == QProcess::Running) {
        fleet.waitForReadyRead(1000);
        output += fleet.readAllStandardOutput();
    }
    QVERIFY2(output.contains("Update transfered."), output.constData());
    QCOMPARE(::kill(pid_t(fleet.processId()), SIGINT), 0);
    QVERIFY(fleet.waitForFinished(60000));
    output += fleet.readAllStandardOutput();
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QCOMPARE(fleet.exitCode(), 130);
    QVERIFY(output.contains("Interrupted: no further device starts"));

    QList<QByteArray> whole{"#1"};
    for (const QString& line : lines)
        whole << line.toUtf8();
    for (const auto& device : devices) {
        const QList<QByteArray> list = device->List("dcmds");
        QVERIFY(list == whole || list == QList<QByteArray>{"old"});
    }
    const QJsonObject report = QJsonDocument::fromJson(ReadFile(copy.Beside("report.json"))).object();
    QVERIFY(report.value(QStringLiteral("interrupted")).toBool());
    QCOMPARE(
        report.value(QStringLiteral("devices")).toArray().last().toObject().value(QStringLiteral("result")),
        QJsonValue(QStringLiteral("not started")));
#endif
}

QTEST_GUILESS_MAIN(FleetProgramTest)
#include "FleetProgramTest.moc"
