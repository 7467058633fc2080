// velora-fleet's run against real key stores on several loopback addresses, a loopback script
// server and lookup service: each device gets its own result and the others finish, the script is
// fetched once, a dry run changes nothing, Ctrl+C never leaves half a list, and the report and the
// activity log tell what happened to which device.
#include "fleet/Fleet.h"
#include "FakeDevices.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"
#include "settings/IniFile.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#ifndef _WIN32
#include <signal.h>
#endif

namespace {

// The fleet's own block of loopback addresses: devices on .1 .. .9, the servers on .100 and up.
QString Device(int n) {
    return QStringLiteral("%1.%2").arg(QLatin1String(Loopback::FleetTestNet)).arg(n);
}
const QByteArray kScriptServer = QByteArray(Loopback::FleetTestNet) + ".100";
const QByteArray kLookupServer = QByteArray(Loopback::FleetTestNet) + ".101";
const QByteArray kScriptTarget = "/velora/update.b64";
const QString kUpdateUrl = QStringLiteral(":8080/update");

QStringList ScriptLines(int count) {
    QStringList lines;
    for (int i = 1; i <= count; ++i)
        lines << QStringLiteral("echo step %1").arg(i);
    return lines;
}

QByteArray ScriptBody(const QStringList& lines) {
    return (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8().toBase64();
}

QByteArray Ok(const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " +
           QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

int ScriptDownloads(const RawHttpServer& server) {
    int count = 0;
    for (const QByteArray& request : server.Requests())
        if (request.startsWith("GET " + kScriptTarget + " "))
            ++count;
    return count;
}

// A key store holding what a Velora holds: firmware, its clock (seconds behind the PC's), and an
// old command list that the run must either replace whole or leave.
std::unique_ptr<RedisServerFixture> StartDevice(const QString& address, const QByteArray& firmware,
                                                qint64 lagSeconds) {
    auto device = std::make_unique<RedisServerFixture>(address, UpdateRun::kDevicePort);
    QString error;
    if (!device->Start(&error))
        qFatal("%s", qPrintable(error));
    device->Set("firmware", firmware);
    device->Set("rpi-timestamp", QByteArray::number(QDateTime::currentSecsSinceEpoch() - lagSeconds));
    device->Push("dcmds", {"old"});
    return device;
}

// One fleet run in-process, with the console's lines kept.
struct Rig {
    QTemporaryDir dir;
    FleetOptions options;
    FleetSettings settings;
    FleetSeams seams;
    Interrupt interrupt{false};
    QByteArray output;
    std::mutex outputMutex;
    std::function<void(const QByteArray&)> onOutput;

    Rig(const QStringList& entries, const QString& cloudserver) {
        options.entries = entries;
        options.reportFile = dir.filePath(QStringLiteral("report.json"));
        settings.values = {{QStringLiteral("firmwares"), QStringLiteral("2.3.0;2.4.0")},
                           {QStringLiteral("cloudserver"), cloudserver},
                           {QStringLiteral("updateurl"), kUpdateUrl},
                           {QStringLiteral("scriptkey"), QString()}};
        settings.logFile = dir.filePath(QStringLiteral("VeloraUpdater.log"));
        // Where nothing answers, unless the test starts a lookup service.
        seams.lookupServiceBase =
            QStringLiteral("http://") + QString::fromLatin1(kLookupServer) + QStringLiteral(":9");
        // The wait's 191 steps in about a second.
        seams.waitStepMilliseconds = [](int milliseconds) { return milliseconds / 200; };
        // A pause between tries of 5 s in 100 ms.
        seams.retryPauseMilliseconds = [](int milliseconds) { return milliseconds / 50; };
        seams.openUrl = [](const QString&) {};
        seams.drawMilliseconds = 20;
    }

    int Run() {
        FleetConsole console(FleetConsole::Mode::Plain, [this](const QByteArray& bytes) {
            {
                const std::lock_guard<std::mutex> lock(outputMutex);
                output += bytes;
            }
            if (onOutput)
                onOutput(bytes);
        });
        FleetLog log(settings.logFile, false);
        Fleet fleet(options, settings, seams, interrupt, console, log);
        return fleet.Run();
    }

    QJsonObject Report() const {
        QFile file(options.reportFile);
        if (!file.open(QIODevice::ReadOnly))
            return {};
        return QJsonDocument::fromJson(file.readAll()).object();
    }

    QJsonObject ReportFor(const QString& entry) const {
        for (const QJsonValue device : Report().value(QStringLiteral("devices")).toArray())
            if (device.toObject().value(QStringLiteral("entry")).toString() == entry)
                return device.toObject();
        return {};
    }

    // The log's texts without their numbers and time stamps, in order.
    QStringList LogTexts() const {
        TIniFile log(settings.logFile);
        QStringList texts;
        for (int n = 1;; ++n) {
            const QString line =
                log.ReadString(QStringLiteral("LOG"), QString::number(n), QStringLiteral("\x01"));
            if (line == u"\x01")
                return texts;
            texts << line.mid(line.indexOf(QStringLiteral(": ")) + 2);
        }
    }
};

// What a device's run writes to the log, each text headed by its address.
QStringList PreparedLog(const QString& address, const QByteArray& firmware) {
    const QString p = address + QStringLiteral(": ");
    return {p + QStringLiteral("Verbinde zum Velora ") + address,
            p + QStringLiteral("Lese velora Firmware"),
            p + QStringLiteral("Aktuelle velora Firmware: ") + QString::fromLatin1(firmware),
            p + QStringLiteral("Lese velora Timestamp"),
            p + QStringLiteral("Sende Update-Befehle an den velora"),
            p + QStringLiteral("Update erfolgreich. Warte bis installiert"),
            p + QStringLiteral("Öffne ") + address + kUpdateUrl};
}

QStringList WithPrefix(const QStringList& texts, const QString& address) {
    QStringList found;
    for (const QString& text : texts)
        if (text.startsWith(address + QStringLiteral(": ")))
            found << text;
    return found;
}

// The whole list, "#1" first: what a device takes.
QList<QByteArray> WholeList(const QStringList& lines) {
    QList<QByteArray> list{"#1"};
    for (const QString& line : lines)
        list << line.toUtf8();
    return list;
}

} // namespace

class FleetTest : public QObject {
    Q_OBJECT
private slots:
    void mixedFleetEachGetsItsOwnResult();
    void dryRunChangesNothing();
    void failedDownloadContactsNoDevice_data();
    void failedDownloadContactsNoDevice();
    void interruptLeavesNoHalfList();
    void oneDeviceUnderManyNamesRunsOnce();
    void interruptBeforeAnyDevice_data();
    void interruptBeforeAnyDevice();
    void stalledDevicesHoldUpNoOther();
    void controlCodesReachNoLogRaw();
    void retriesOnlyWhatARetryMends();
    void failedTryTellsWhatItWrote();
    void updatePageAskedAfterTheWait();
};

void FleetTest::mixedFleetEachGetsItsOwnResult() {
    const QStringList lines = ScriptLines(50);
    RawHttpServer script(kScriptServer);
    script.SetReply(RawHttpServer::TextResponse("404 Not Found", "not here"));
    script.SetReplyFor(kScriptTarget, Ok(ScriptBody(lines)));
    RawHttpServer lookup(kLookupServer);
    lookup.SetReply(Ok("unknown"));
    lookup.SetReplyFor("/api1?serial=VEL-0007&f=LocalIP", Ok(Device(6).toLatin1()));
    // A device that takes the connection and never says a word.
    RawHttpServer silent(Device(5).toLatin1(), UpdateRun::kDevicePort);
    silent.SetReply(QByteArray(), RawHttpServer::AfterReply::Hang);

    const auto lagging = StartDevice(Device(1), "2.4.0", 3 * 3600);
    const auto inTime = StartDevice(Device(2), "2.3.0", 60);
    const auto oldFirmware = StartDevice(Device(4), "1.0.0", 0);
    const auto lookedUp = StartDevice(Device(6), "2.4.0", 0);

    const QString refused = QStringLiteral("%1.01").arg(
        QLatin1String(Loopback::FleetTestNet)); // a leading zero: refused, never connected
    Rig rig({Device(1), Device(2), Device(3), Device(4), Device(5), QStringLiteral("VEL-0007"),
             QStringLiteral("VEL-0404"), refused, QStringLiteral("address:") + Device(2)},
            script.Base() + QString::fromLatin1(kScriptTarget));
    rig.seams.lookupServiceBase = lookup.Base();

    QCOMPARE(rig.Run(), Fleet::kExitFailed);
    QCOMPARE(ScriptDownloads(script), 1);

    // Each device its own result, error and state.
    const struct {
        QString entry;
        QString result;
        QString error;
    } expected[] = {
        {Device(1), QStringLiteral("prepared"), QString()},
        {Device(2), QStringLiteral("prepared"), QString()},
        {Device(3), QStringLiteral("failed"), QStringLiteral("No connection to Velora!")},
        {Device(4), QStringLiteral("failed"),
         QStringLiteral("Firmware of your Velora is not supported for this update!")},
        {Device(5), QStringLiteral("failed"), QStringLiteral("Error: IP-address is no Velora!")},
        {QStringLiteral("VEL-0007"), QStringLiteral("prepared"), QString()},
        {QStringLiteral("VEL-0404"), QStringLiteral("failed"),
         QStringLiteral("No IP-address found for serial \"VEL-0404\"!")},
        {refused, QStringLiteral("failed"), QStringLiteral("No connection to Velora!")},
        {QStringLiteral("address:") + Device(2), QStringLiteral("skipped"),
         QStringLiteral("the same device as \"%1\"").arg(Device(2))},
    };
    for (const auto& e : expected) {
        const QJsonObject device = rig.ReportFor(e.entry);
        QVERIFY2(!device.isEmpty(), qPrintable(e.entry));
        QCOMPARE(device.value(QStringLiteral("result")).toString(), e.result);
        QCOMPARE(device.value(QStringLiteral("error")).toString(), e.error);
    }

    // The prepared ones hold the whole list; the report says what the key stores hold.
    for (RedisServerFixture* device : {lagging.get(), inTime.get(), lookedUp.get()}) {
        QCOMPARE(device->List("dcmds"), WholeList(lines));
    }
    const QJsonObject first = rig.ReportFor(Device(1));
    QCOMPARE(first.value(QStringLiteral("linesSent")).toInt(), int(lagging->List("dcmds").size()));
    QCOMPARE(first.value(QStringLiteral("firmware")).toString(), QStringLiteral("2.4.0"));
    QCOMPARE(first.value(QStringLiteral("updatePage")).toString(),
             QStringLiteral("http://") + Device(1) + kUpdateUrl);
    // Only the lagging clock was pushed.
    QVERIFY(lagging->Get("rpi-timestamp-set").has_value());
    QVERIFY(first.value(QStringLiteral("clockPushed")).toBool());
    QVERIFY(!inTime->Get("rpi-timestamp-set").has_value());
    QVERIFY(!rig.ReportFor(Device(2)).value(QStringLiteral("clockPushed")).toBool());
    QCOMPARE(rig.ReportFor(QStringLiteral("VEL-0007")).value(QStringLiteral("address")).toString(),
             Device(6));
    // The device with the old firmware keeps its old list, as the window leaves it.
    QCOMPARE(oldFirmware->List("dcmds"), QList<QByteArray>{"old"});

    // The silent device held up no one: the others were done before it gave up.
    const QDateTime silentEnd = QDateTime::fromString(
        rig.ReportFor(Device(5)).value(QStringLiteral("finished")).toString(), Qt::ISODateWithMs);
    for (const QString& entry : {Device(1), Device(2), QStringLiteral("VEL-0007")})
        QVERIFY(QDateTime::fromString(rig.ReportFor(entry).value(QStringLiteral("finished")).toString(),
                                      Qt::ISODateWithMs) < silentEnd);

    // One log: the download once, then each device's lines headed by its address, in run order.
    const QStringList log = rig.LogTexts();
    QCOMPARE(log.value(0), QStringLiteral("Download Patch-Datei von ") +
                               rig.settings.values.value(QStringLiteral("cloudserver")));
    QVERIFY(log.value(1).startsWith(QStringLiteral("Gelesene Daten vom cloudserver: ")));
    QCOMPARE(WithPrefix(log, Device(1)), PreparedLog(Device(1), "2.4.0"));
    QCOMPARE(WithPrefix(log, Device(6)), PreparedLog(Device(6), "2.4.0"));
    QCOMPARE(WithPrefix(log, Device(4)).last(),
             Device(4) + QStringLiteral(
                             ": Die Firmware des Velora kann mit diesem Update nicht aktualisiert werden!"));

    // Plain output: a line per event, each naming its device; the closing table has every device.
    QVERIFY(rig.output.contains((Device(6) + QStringLiteral(" (VEL-0007): prepared: http://") + Device(6) +
                                 QStringLiteral(":8080/update"))
                                    .toUtf8()));
    QVERIFY(rig.output.contains((Device(3) + QStringLiteral(": failed: No connection to Velora!")).toUtf8()));
}

void FleetTest::dryRunChangesNothing() {
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptBody(ScriptLines(5))));
    const auto lagging = StartDevice(Device(1), "2.4.0", 3 * 3600);
    const auto inTime = StartDevice(Device(2), "2.4.0", 0);
    Rig rig({Device(1), Device(2)}, script.Base() + QString::fromLatin1(kScriptTarget));
    rig.options.dryRun = true;

    QCOMPARE(rig.Run(), Fleet::kExitPrepared);
    QCOMPARE(ScriptDownloads(script), 1);
    for (RedisServerFixture* device : {lagging.get(), inTime.get()}) {
        QCOMPARE(device->List("dcmds"), QList<QByteArray>{"old"});
        QVERIFY(!device->Get("rpi-timestamp-set").has_value());
    }
    const QJsonObject first = rig.ReportFor(Device(1));
    QCOMPARE(first.value(QStringLiteral("result")).toString(), QStringLiteral("ready"));
    QCOMPARE(first.value(QStringLiteral("clock")).toString(), QStringLiteral("would push"));
    QCOMPARE(first.value(QStringLiteral("linesSent")).toInt(), 0);
    QVERIFY(rig.Report().value(QStringLiteral("dryRun")).toBool());
    // The log tells the run up to the clock, and no transfer.
    QVERIFY(!rig.LogTexts().join(u'\n').contains(QStringLiteral("Sende Update-Befehle")));
}

void FleetTest::failedDownloadContactsNoDevice_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QString>("error");
    QTest::newRow("404") << RawHttpServer::TextResponse("404 Not Found", "gone")
                         << QStringLiteral("Error: Update could not be downloaded!");
    QTest::newRow("empty body") << Ok(QByteArray()) << QStringLiteral("Cannot download Update!");
}

void FleetTest::failedDownloadContactsNoDevice() {
    QFETCH(QByteArray, reply);
    QFETCH(QString, error);
    RawHttpServer script(kScriptServer);
    script.SetReply(reply);
    const auto device = StartDevice(Device(1), "2.4.0", 3 * 3600);
    const auto connections = [&] {
        const QByteArray info = device->Command({"INFO", "stats"});
        const qsizetype at = info.indexOf("total_connections_received:");
        return info.mid(at).split('\r').value(0);
    };
    const QByteArray before = connections();
    Rig rig({Device(1), QStringLiteral("VEL-0001")}, script.Base() + QString::fromLatin1(kScriptTarget));

    QCOMPARE(rig.Run(), Fleet::kExitFailed);
    QCOMPARE(connections(), before);
    QCOMPARE(device->List("dcmds"), QList<QByteArray>{"old"});
    QCOMPARE(rig.Report().value(QStringLiteral("downloadError")).toString(), error);
    QCOMPARE(rig.ReportFor(Device(1)).value(QStringLiteral("result")).toString(),
             QStringLiteral("not started"));
}

void FleetTest::interruptLeavesNoHalfList() {
    // Long enough that the transfers overlap: Ctrl+C comes when the first one is done.
    const QStringList lines = ScriptLines(200000);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptBody(lines)));
    std::vector<std::unique_ptr<RedisServerFixture>> devices;
    QStringList entries;
    for (int n = 1; n <= 4; ++n) {
        devices.push_back(StartDevice(Device(n), "2.4.0", 0));
        entries << Device(n);
    }
    entries << Device(7) << Device(8); // their turn comes after Ctrl+C
    Rig rig(entries, script.Base() + QString::fromLatin1(kScriptTarget));
    rig.options.jobs = 4;
    rig.seams.waitStepMilliseconds = [](int milliseconds) { return milliseconds; }; // the real wait
    rig.onOutput = [&rig](const QByteArray& bytes) {
        if (bytes.contains("Update transfered. Preparing update, please wait..."))
            rig.interrupt.Request();
    };

    QCOMPARE(rig.Run(), Fleet::kExitInterrupted);
    const QList<QByteArray> whole = WholeList(lines);
    int sent = 0;
    for (size_t n = 0; n < devices.size(); ++n) {
        const QList<QByteArray> list = devices[n]->List("dcmds");
        QVERIFY2(list == whole || list == QList<QByteArray>{"old"}, qPrintable(Device(int(n) + 1)));
        const QJsonObject report = rig.ReportFor(Device(int(n) + 1));
        QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
        QCOMPARE(report.value(QStringLiteral("transferred")).toBool(), list == whole);
        sent += list == whole ? 1 : 0;
    }
    QVERIFY(sent >= 1);
    QCOMPARE(rig.ReportFor(Device(7)).value(QStringLiteral("result")).toString(),
             QStringLiteral("not started"));
    QVERIFY(rig.Report().value(QStringLiteral("interrupted")).toBool());
    QVERIFY(rig.output.contains("Interrupted: no further device starts"));
    QVERIFY(rig.output.contains("interrupted: wait abandoned"));
}

// The key store's count of a command it has run.
int Calls(RedisServerFixture& device, const QByteArray& command) {
    const QByteArray stats = device.Command({"INFO", "commandstats"});
    const qsizetype at = stats.indexOf("cmdstat_" + command + ":calls=");
    return at < 0 ? 0 : stats.mid(at).split('=').value(1).split(',').value(0).toInt();
}

// An address, a host name resolving to it, a serial whose lookup answers that name or address: one
// device, which runs once; the others are skipped as it (no failure), and nothing else reaches it,
// not even from a rerun of the report, whatever entry names it there.
void FleetTest::oneDeviceUnderManyNamesRunsOnce() {
    const QStringList lines = ScriptLines(20000);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptBody(lines)));
    RawHttpServer lookup(kLookupServer);
    lookup.SetReply(Ok("unknown"));
    lookup.SetReplyFor("/api1?serial=VEL-0001&f=LocalIP", Ok(Device(1).toLatin1()));
    lookup.SetReplyFor("/api1?serial=VEL-0002&f=LocalIP", Ok("h2.velora.test"));
    const auto first = StartDevice(Device(1), "2.4.0", 0);
    const auto second = StartDevice(Device(2), "2.4.0", 0);
    Rig rig({QStringLiteral("h1.velora.test"), Device(1), QStringLiteral("VEL-0001"),
             QStringLiteral("VEL-0002"), QStringLiteral("address:H2.velora.TEST")},
            script.Base() + QString::fromLatin1(kScriptTarget));
    rig.seams.lookupServiceBase = lookup.Base();
    rig.seams.resolve = [](const QString& host) -> std::optional<QString> {
        if (host.compare(u"h1.velora.test", Qt::CaseInsensitive) == 0)
            return Device(1);
        if (host.compare(u"h2.velora.test", Qt::CaseInsensitive) == 0)
            return Device(2);
        return std::nullopt;
    };

    QCOMPARE(rig.Run(), Fleet::kExitPrepared); // every device prepared; the duplicates are no failure
    const struct {
        QString entry;
        QString result;
        QString error;
        QString address;
    } expected[] = {
        {QStringLiteral("h1.velora.test"), QStringLiteral("prepared"), QString(), Device(1)},
        {Device(1), QStringLiteral("skipped"), QStringLiteral("the same device as \"h1.velora.test\""),
         Device(1)},
        {QStringLiteral("VEL-0001"), QStringLiteral("skipped"),
         QStringLiteral("the same device as \"h1.velora.test\""), Device(1)},
        {QStringLiteral("VEL-0002"), QStringLiteral("prepared"), QString(), Device(2)},
        {QStringLiteral("address:H2.velora.TEST"), QStringLiteral("skipped"),
         QStringLiteral("the same device as \"VEL-0002\""), Device(2)},
    };
    for (const auto& e : expected) {
        const QJsonObject device = rig.ReportFor(e.entry);
        QVERIFY2(!device.isEmpty(), qPrintable(e.entry));
        QCOMPARE(device.value(QStringLiteral("result")).toString(), e.result);
        QCOMPARE(device.value(QStringLiteral("error")).toString(), e.error);
        QCOMPARE(device.value(QStringLiteral("address")).toString(), e.address);
    }
    // Each device took one transfer, whole, "#1" once at its head.
    for (RedisServerFixture* device : {first.get(), second.get()}) {
        QCOMPARE(Calls(*device, "lpush"), 1);
        QCOMPARE(Calls(*device, "del"), 1);
        QCOMPARE(device->List("dcmds"), WholeList(lines));
    }
    // The name's run connected to the address it resolved to, and its page is that address's.
    QCOMPARE(rig.ReportFor(QStringLiteral("h1.velora.test")).value(QStringLiteral("updatePage")).toString(),
             QStringLiteral("http://") + Device(1) + kUpdateUrl);
    QCOMPARE(WithPrefix(rig.LogTexts(), Device(1))
                 .count(QStringLiteral("%1: Verbinde zum Velora %1").arg(Device(1))),
             1);

    // Reruns: of this report (the skipped entries are not taken; one given again resolves to a
    // prepared device), and of the same report as an older velora-fleet wrote it, with the duplicates
    // "failed" (each taken, each resolving to a prepared device). Neither reaches a device.
    QFile written(rig.options.reportFile);
    QVERIFY(written.open(QIODevice::ReadOnly));
    const QByteArray report = written.readAll();
    const QString older = rig.dir.filePath(QStringLiteral("older.json"));
    QFile olderFile(older);
    QVERIFY(olderFile.open(QIODevice::WriteOnly));
    olderFile.write(QByteArray(report).replace("\"skipped\"", "\"failed\""));
    olderFile.close();
    const int reads[] = {Calls(*first, "get"), Calls(*second, "get")};
    const struct {
        QStringList arguments;
        QStringList entries;
    } reruns[] = {
        {{QStringLiteral("--rerun"), rig.options.reportFile, QStringLiteral("VEL-0001")},
         {QStringLiteral("VEL-0001")}},
        {{QStringLiteral("--rerun"), older},
         {Device(1), QStringLiteral("VEL-0001"), QStringLiteral("address:H2.velora.TEST")}},
    };
    for (const auto& rerun : reruns) {
        Rig again(QStringList(), rig.settings.values.value(QStringLiteral("cloudserver")));
        const QString reportFile = again.options.reportFile;
        again.options = FleetOptions::Parse(rerun.arguments);
        again.options.reportFile = reportFile;
        QCOMPARE(again.options.entries, rerun.entries);
        again.seams.lookupServiceBase = lookup.Base();
        again.seams.resolve = rig.seams.resolve;
        QCOMPARE(again.Run(), Fleet::kExitPrepared);
        for (const QString& entry : rerun.entries) {
            const QJsonObject device = again.ReportFor(entry);
            QCOMPARE(device.value(QStringLiteral("result")).toString(), QStringLiteral("skipped"));
            QVERIFY2(
                device.value(QStringLiteral("error")).toString().startsWith(u"prepared in the earlier run"),
                qPrintable(device.value(QStringLiteral("error")).toString()));
        }
    }
    for (RedisServerFixture* device : {first.get(), second.get()}) {
        QCOMPARE(Calls(*device, "del"), 1);
        QCOMPARE(Calls(*device, "lpush"), 1);
    }
    QCOMPARE(Calls(*first, "get"), reads[0]);
    QCOMPARE(Calls(*second, "get"), reads[1]);
}

// Ctrl+C while the script trickles in, or while a serial's lookup gets no answer: nothing has
// reached a device, so the run stops at once, every device not started, the report written.
void FleetTest::interruptBeforeAnyDevice_data() {
    QTest::addColumn<bool>("duringDownload");
    QTest::newRow("download") << true;
    QTest::newRow("lookup") << false;
}

void FleetTest::interruptBeforeAnyDevice() {
    QFETCH(bool, duringDownload);
    // Without the call-off, the trickling script would still come whole, and the silent lookup end
    // with its stall limit as "No connection to Cloudserver!".
    const QByteArray reply = Ok(ScriptBody(ScriptLines(5)));
    RawHttpServer script(kScriptServer);
    script.SetReply(reply);
    if (duringDownload)
        script.SetTrickle(reply.size() - 40, std::chrono::milliseconds(100));
    RawHttpServer lookup(kLookupServer);
    lookup.SetReply(QByteArray(), RawHttpServer::AfterReply::Hang);
    const auto device = StartDevice(Device(1), "2.4.0", 0);
    Rig rig({Device(1), QStringLiteral("VEL-0001")}, script.Base() + QString::fromLatin1(kScriptTarget));
    rig.seams.lookupServiceBase = lookup.Base();
    rig.seams.http.minAverageBytesPerSecond = 0;
    std::atomic<bool> requested{false};
    rig.onOutput = [&](const QByteArray& bytes) {
        const QByteArray cue = duringDownload ? "Download" : "looking up the address";
        if (bytes.contains(cue) && !requested.exchange(true)) {
            std::thread([&rig] {
                std::this_thread::sleep_for(std::chrono::milliseconds(300));
                rig.interrupt.Request();
            }).detach();
        }
    };

    QCOMPARE(rig.Run(), Fleet::kExitInterrupted);
    QCOMPARE(rig.ReportFor(Device(1)).value(QStringLiteral("result")).toString(),
             QStringLiteral("not started"));
    QCOMPARE(rig.ReportFor(QStringLiteral("VEL-0001")).value(QStringLiteral("result")).toString(),
             QStringLiteral("not started"));
    QVERIFY(rig.Report().value(QStringLiteral("interrupted")).toBool());
    QCOMPARE(rig.Report().value(QStringLiteral("download")).toString(),
             duringDownload ? QStringLiteral("failed") : QStringLiteral("ok"));
    // No device was contacted: the key store was asked nothing.
    QCOMPARE(Calls(*device, "get"), 0);
    QCOMPARE(device->List("dcmds"), QList<QByteArray>{"old"});
}

// Devices that take the connection, answer firmware and clock, and read nothing of the transfer,
// listed before the good ones and more than the transfers at once: each gives its turn up when it
// stalls, so the good devices are prepared while the stalled ones still wait for their limit.
void FleetTest::stalledDevicesHoldUpNoOther() {
    const QStringList lines = ScriptLines(50);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptBody(lines)));
    const FakeDevices stalling({Device(11).toLatin1(), Device(12).toLatin1(), Device(13).toLatin1()},
                               FakeDevices::Behaviour::StopsAtTransfer);
    const auto good1 = StartDevice(Device(1), "2.4.0", 0);
    const auto good2 = StartDevice(Device(2), "2.4.0", 0);
    Rig rig({Device(11), Device(12), Device(13), Device(1), Device(2)},
            script.Base() + QString::fromLatin1(kScriptTarget));
    rig.seams.transfersAtOnce = 2;
    rig.seams.transferStallMilliseconds = 300;

    QCOMPARE(rig.Run(), Fleet::kExitFailed);
    QDateTime stalledEnd;
    for (const int n : {11, 12, 13}) {
        const QJsonObject report = rig.ReportFor(Device(n));
        QCOMPARE(report.value(QStringLiteral("error")).toString(),
                 QStringLiteral("Error: Cannot transfer update to your Velora!"));
        const QDateTime end =
            QDateTime::fromString(report.value(QStringLiteral("finished")).toString(), Qt::ISODateWithMs);
        if (!stalledEnd.isValid() || end < stalledEnd)
            stalledEnd = end;
    }
    for (const int n : {1, 2}) {
        const QJsonObject report = rig.ReportFor(Device(n));
        QCOMPARE(report.value(QStringLiteral("result")).toString(), QStringLiteral("prepared"));
        QVERIFY2(QDateTime::fromString(report.value(QStringLiteral("finished")).toString(),
                                       Qt::ISODateWithMs) < stalledEnd,
                 qPrintable(Device(n)));
    }
    QCOMPARE(good1->List("dcmds"), WholeList(lines));
    QCOMPARE(good2->List("dcmds"), WholeList(lines));
    QVERIFY(rig.output.contains("its turn to transfer goes to the next device"));
}

// A firmware text and a lookup reply holding a screen wipe, a title sequence, a bell and NUL: the
// activity log shows each as an escape, and no byte of it is a control character but CR and LF.
void FleetTest::controlCodesReachNoLogRaw() {
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(ScriptBody(ScriptLines(3))));
    RawHttpServer lookup(kLookupServer);
    lookup.SetReply(Ok("\x1b[2J\x1b]0;owned\x07" + Device(9).toLatin1()));
    const auto device = StartDevice(Device(1), QByteArray("\x1b[2J\x1b]0;t\x07") + '\0' + "2.4.0", 0);
    Rig rig({Device(1), QStringLiteral("VEL-0009")}, script.Base() + QString::fromLatin1(kScriptTarget));
    rig.seams.lookupServiceBase = lookup.Base();

    QCOMPARE(rig.Run(), Fleet::kExitFailed);
    QFile file(rig.settings.logFile);
    QVERIFY(file.open(QIODevice::ReadOnly));
    const QByteArray bytes = file.readAll();
    for (const char c : bytes)
        QVERIFY2(uchar(c) >= 0x20 || c == '\r' || c == '\n' || c == '\t',
                 qPrintable(QString::number(uchar(c))));
    const QString log = rig.LogTexts().join(u'\n');
    QVERIFY2(log.contains(QStringLiteral("Aktuelle velora Firmware: \\x1b[2J\\x1b]0;t\\x07\\x002.4.0")),
             qPrintable(log));
    QVERIFY2(log.contains(QStringLiteral("Verbinde zum Velora \\x1b[2J\\x1b]0;owned\\x07") + Device(9)),
             qPrintable(log));
}

namespace {

QStringList Texts(const QJsonValue& array) {
    QStringList texts;
    for (const QJsonValue value : array.toArray())
        texts << value.toString();
    return texts;
}

} // namespace

// Each device breaks off at another command, with no further try: the report, the closing table and
// the JUnit text tell what reached it and why it failed, where the box's texts are alike.
void FleetTest::failedTryTellsWhatItWrote() {
    RawHttpServer script(kScriptServer);
    script.SetReplyFor(kScriptTarget, Ok(ScriptBody(ScriptLines(5))));
    using B = FakeDevices::Behaviour;
    const struct {
        B behaviour;
        QString cause;
        bool clockPushSent;
        QString list;
        QStringList cells; // the closing table's CLOCK, LINES and RESULT
    } cases[] = {
        {B::ClosesAtOnce, "network", false, "untouched", {"-", "-", "failed (network)"}},
        {B::HasNoClock, "refused", false, "untouched", {"-", "-", "failed (refused)"}},
        {B::ClosesAtClockPush,
         "after a write",
         true,
         "untouched",
         {"push sent", "-", "failed (after a write)"}},
        {B::ClosesAtDel, "after a write", false, "deleted", {"in time", "deleted", "failed (after a write)"}},
        {B::RefusesRpush,
         "after a write",
         false,
         "deleted",
         {"in time", "deleted", "failed (after a write)"}},
        {B::ClosesInRpush,
         "after a write",
         false,
         "partly written",
         {"in time", "partly", "failed (after a write)"}},
        {B::RefusesLpush,
         "after a write",
         false,
         "partly written",
         {"in time", "partly", "failed (after a write)"}},
    };
    std::vector<std::unique_ptr<FakeDevices>> devices;
    QStringList entries;
    for (size_t n = 0; n < std::size(cases); ++n) {
        entries << Device(int(n) + 1);
        devices.push_back(
            std::make_unique<FakeDevices>(QList<QByteArray>{entries.last().toLatin1()}, cases[n].behaviour));
    }
    Rig rig(entries, script.Base() + QString::fromLatin1(kScriptTarget));
    rig.options.retries = 0;
    rig.options.junitFile = rig.dir.filePath(QStringLiteral("junit.xml"));
    QCOMPARE(rig.Run(), Fleet::kExitFailed);
    QFile junitFile(rig.options.junitFile);
    QVERIFY(junitFile.open(QIODevice::ReadOnly));
    const QString junit = QString::fromUtf8(junitFile.readAll());
    const QStringList output = QString::fromUtf8(rig.output).split(u'\n');
    for (size_t n = 0; n < std::size(cases); ++n) {
        const auto& c = cases[n];
        const QString& entry = entries[qsizetype(n)];
        const QJsonObject device = rig.ReportFor(entry);
        QCOMPARE(device.value(QStringLiteral("result")).toString(), QStringLiteral("failed"));
        QCOMPARE(device.value(QStringLiteral("failureCause")).toString(), c.cause);
        QCOMPARE(device.value(QStringLiteral("clockPushSent")).toBool(), c.clockPushSent);
        QCOMPARE(device.value(QStringLiteral("commandList")).toString(), c.list);
        QCOMPARE(device.value(QStringLiteral("transferred")).toBool(), false);
        QCOMPARE(device.value(QStringLiteral("attempts")).toInt(), 1);
        QVERIFY2(junit.contains(QStringLiteral("cause: ") + c.cause), qPrintable(entry));
        // The table's row: DEVICE FIRMWARE CLOCK LINES TRIES PAGE RESULT, then the error.
        const auto row = std::find_if(output.begin(), output.end(), [&entry](const QString& line) {
            return line.startsWith(entry + u' ');
        });
        QVERIFY2(row != output.end(), qPrintable(entry));
        const QStringList cells = row->split(QRegularExpression(QStringLiteral(" {2,}")));
        QCOMPARE((QStringList{cells.value(2), cells.value(3), cells.value(6)}), c.cells);
    }
}

// Another try only for a network failure before any write: a device that comes up after its first
// try is prepared by its second, one that closes every connection and one where nothing listens
// fail after three, a serial whose lookup gets no answer too; a refusal fails at once.
void FleetTest::retriesOnlyWhatARetryMends() {
    const QStringList lines = ScriptLines(20);
    RawHttpServer script(kScriptServer);
    script.SetReplyFor(kScriptTarget, Ok(ScriptBody(lines)));
    FakeDevices closing({Device(2).toLatin1()}, FakeDevices::Behaviour::ClosesAtOnce);
    const auto oldFirmware = StartDevice(Device(3), "1.0.0", 0);
    auto noClock = std::make_unique<RedisServerFixture>(Device(4), UpdateRun::kDevicePort);
    QVERIFY(noClock->Start());
    noClock->Set("firmware", "2.4.0");

    Rig rig({Device(1), Device(2), Device(3), Device(4), Device(5), QStringLiteral("VEL-0009")},
            script.Base() + QString::fromLatin1(kScriptTarget));
    // Device 1's key store starts once its first try has failed, before the pause ends, on a thread
    // that lives to the test's end (the fixture's server ends with the thread that started it).
    struct LateStart {
        std::mutex mutex;
        std::condition_variable changed;
        bool asked = false;
        bool started = false;
        bool done = false;
        std::unique_ptr<RedisServerFixture> device;
        std::thread thread;
        ~LateStart() {
            {
                const std::lock_guard<std::mutex> lock(mutex);
                done = true;
            }
            changed.notify_all();
            thread.join();
        }
    } late;
    late.thread = std::thread([&late] {
        std::unique_lock<std::mutex> lock(late.mutex);
        late.changed.wait(lock, [&late] { return late.asked || late.done; });
        if (late.asked)
            late.device = StartDevice(Device(1), "2.4.0", 0);
        late.started = true;
        late.changed.notify_all();
        late.changed.wait(lock, [&late] { return late.done; });
        late.device.reset();
    });
    const QByteArray firstFailed = (Device(1) + QStringLiteral(": attempt 1/3 failed")).toUtf8();
    rig.onOutput = [&](const QByteArray& bytes) {
        if (!bytes.contains(firstFailed))
            return;
        std::unique_lock<std::mutex> lock(late.mutex);
        late.asked = true;
        late.changed.notify_all();
        late.changed.wait(lock, [&late] { return late.started; });
    };
    const int status = rig.Run();
    QCOMPARE(status, Fleet::kExitFailed);

    const struct {
        QString entry;
        QString result;
        int attempts;
        QString error; // of each failed try
    } expected[] = {
        {Device(1), QStringLiteral("prepared"), 2, QStringLiteral("No connection to Velora!")},
        {Device(2), QStringLiteral("failed"), 3, QStringLiteral("Error: IP-address is no Velora!")},
        {Device(3), QStringLiteral("failed"), 1,
         QStringLiteral("Firmware of your Velora is not supported for this update!")},
        {Device(4), QStringLiteral("failed"), 1, QStringLiteral("Error: IP-address is no Velora!")},
        {Device(5), QStringLiteral("failed"), 3, QStringLiteral("No connection to Velora!")},
        {QStringLiteral("VEL-0009"), QStringLiteral("failed"), 3,
         QStringLiteral("No connection to Cloudserver!")},
    };
    for (const auto& e : expected) {
        const QJsonObject device = rig.ReportFor(e.entry);
        QCOMPARE(device.value(QStringLiteral("result")).toString(), e.result);
        QCOMPARE(device.value(QStringLiteral("attempts")).toInt(), e.attempts);
        const int failures = e.result == u"prepared" ? e.attempts - 1 : e.attempts;
        QCOMPARE(Texts(device.value(QStringLiteral("attemptErrors"))), QStringList(failures, e.error));
    }
    QCOMPARE(closing.Connections(), 3);
    QVERIFY(late.device);
    QCOMPARE(late.device->List("dcmds"), WholeList(lines));
    QCOMPARE(oldFirmware->List("dcmds"), QList<QByteArray>{"old"});

    // The second try's lines follow the first's in the log; the board said why it waited.
    const QStringList log = WithPrefix(rig.LogTexts(), Device(1));
    QCOMPARE(log.count(Device(1) + QStringLiteral(": Verbinde zum Velora ") + Device(1)), 2);
    QVERIFY(log.contains(Device(1) + QStringLiteral(": attempt 2 of 3")));
    QVERIFY(rig.output.contains(
        (Device(5) + QStringLiteral(": attempt 2/3 failed: No connection to Velora!; again in 5 s"))
            .toUtf8()));

    // --retries 0: one try.
    Rig once({Device(5)}, script.Base() + QString::fromLatin1(kScriptTarget));
    once.options.retries = 0;
    QCOMPARE(once.Run(), Fleet::kExitFailed);
    QCOMPARE(once.ReportFor(Device(5)).value(QStringLiteral("attempts")).toInt(), 1);

    // Ctrl+C during a pause (an hour long here) starts no further try and ends the pause at once.
    Rig paused({Device(5)}, script.Base() + QString::fromLatin1(kScriptTarget));
    paused.options.retryPauseSeconds = 3600;
    paused.seams.retryPauseMilliseconds = [](int milliseconds) { return milliseconds; };
    paused.onOutput = [&paused](const QByteArray& bytes) {
        if (bytes.contains("attempt 1/3 failed"))
            paused.interrupt.Request();
    };
    QCOMPARE(paused.Run(), Fleet::kExitInterrupted);
    const QJsonObject interrupted = paused.ReportFor(Device(5));
    QCOMPARE(interrupted.value(QStringLiteral("result")).toString(), QStringLiteral("interrupted"));
    QCOMPARE(interrupted.value(QStringLiteral("attempts")).toInt(), 1);
    QCOMPARE(
        interrupted.value(QStringLiteral("error")).toString(),
        QStringLiteral("interrupted before attempt 2, nothing written; the last: No connection to Velora!"));
}

// After the wait the update page is asked: its answer is reported; --open opens only a page that
// answered, and --require-page fails a device whose page did not.
void FleetTest::updatePageAskedAfterTheWait() {
    const QStringList lines = ScriptLines(5);
    RawHttpServer script(kScriptServer);
    script.SetReplyFor(kScriptTarget, Ok(ScriptBody(lines)));
    const auto served = StartDevice(Device(1), "2.4.0", 0);
    const auto missing = StartDevice(Device(2), "2.4.0", 0);
    const auto absent = StartDevice(Device(3), "2.4.0", 0);
    RawHttpServer page(Device(1).toLatin1(), 8080);
    page.SetReply(Ok("<html>update</html>"));
    RawHttpServer notFound(Device(2).toLatin1(), 8080);
    notFound.SetReply(RawHttpServer::TextResponse("404 Not Found", "no page"));

    for (const bool requirePage : {false, true}) {
        Rig rig({Device(1), Device(2), Device(3)}, script.Base() + QString::fromLatin1(kScriptTarget));
        rig.options.open = true;
        rig.options.requirePage = requirePage;
        std::mutex openedMutex;
        QStringList opened;
        rig.seams.openUrl = [&](const QString& url) {
            const std::lock_guard<std::mutex> lock(openedMutex);
            opened << url;
        };
        QCOMPARE(rig.Run(), requirePage ? Fleet::kExitFailed : Fleet::kExitPrepared);
        QCOMPARE(opened, QStringList{QStringLiteral("http://") + Device(1) + kUpdateUrl});

        const QJsonObject ok = rig.ReportFor(Device(1)).value(QStringLiteral("pageCheck")).toObject();
        QCOMPARE(ok.value(QStringLiteral("status")).toInt(), 200);
        QVERIFY(ok.value(QStringLiteral("ok")).toBool());
        QVERIFY(ok.value(QStringLiteral("text")).toString().startsWith(QStringLiteral("200 in ")));
        const QJsonObject gone = rig.ReportFor(Device(2)).value(QStringLiteral("pageCheck")).toObject();
        QCOMPARE(gone.value(QStringLiteral("status")).toInt(), 404);
        QVERIFY(gone.value(QStringLiteral("answered")).toBool());
        QVERIFY(!gone.value(QStringLiteral("ok")).toBool());
        const QJsonObject none = rig.ReportFor(Device(3)).value(QStringLiteral("pageCheck")).toObject();
        QVERIFY(!none.value(QStringLiteral("answered")).toBool());
        QVERIFY(none.value(QStringLiteral("status")).isNull());
        QCOMPARE(none.value(QStringLiteral("text")).toString(),
                 QStringLiteral("no answer: connection refused"));

        QCOMPARE(rig.ReportFor(Device(1)).value(QStringLiteral("result")).toString(),
                 QStringLiteral("prepared"));
        for (const QString& device : {Device(2), Device(3)}) {
            const QJsonObject report = rig.ReportFor(device);
            QCOMPARE(report.value(QStringLiteral("result")).toString(),
                     requirePage ? QStringLiteral("failed") : QStringLiteral("prepared"));
            // The list went whole either way.
            QVERIFY(report.value(QStringLiteral("transferred")).toBool());
        }
        QVERIFY(rig.output.contains((Device(3) + QStringLiteral(": update page http://") + Device(3) +
                                     kUpdateUrl + QStringLiteral(": no answer: connection refused"))
                                        .toUtf8()));
    }
    QCOMPARE(page.Requests().size(), 2);
    QVERIFY(page.Requests().first().startsWith("GET /update HTTP/1.1\r\n"));
}

QTEST_GUILESS_MAIN(FleetTest)
#include "FleetTest.moc"
