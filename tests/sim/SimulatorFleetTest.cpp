// velora-sim --devices: a fleet whose last devices fail, each in its own way. What the ready file
// names is what serves: every device's key store (or the lack of one), the lookup's answers, the
// count of script downloads; stopping, or a start that fails, leaves no key store behind; and the
// options a fleet refuses.
#include "cloud/ScriptSignature.h"
#include "device/RedisClient.h"
#include "loopback/Addresses.h"
#include "sim/HostAddress.h"
#include "sim/SilentListener.h"
#include "sim/SimError.h"
#include "sim/Simulator.h"

#include <httplib.h>

#include <QtTest>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kCloud = QString::fromLatin1(Loopback::SimFleetTestCloud);
const QString kNetwork = QString::fromLatin1(Loopback::SimFleetTestFirst).section(u'.', 0, 2) + u'.';

// The address of the test block's device with this last number.
QString Address(int host) {
    return kNetwork + QString::number(host);
}

// velora-sim's command line from its options written with single spaces.
QStringList Arguments(const QString& options) {
    return (QStringLiteral("velora-sim ") + options).split(u' ');
}

// A fleet's command line, its cloud on the test block too; the built-in sample script is the
// executable's, so the script comes from a file in dir.
QStringList FleetArguments(int devices, int bad, int firstHost, const QTemporaryDir& dir,
                           const QString& readyFile) {
    return Arguments(QStringLiteral("--devices %1 --bad %2 --first-address %3 --cloud-address %4 "
                                    "--script-address %4 --script %5 --ready-file %6")
                         .arg(QString::number(devices), QString::number(bad), Address(firstHost), kCloud,
                              dir.filePath(QStringLiteral("script.txt")), dir.filePath(readyFile)));
}

std::string Get(const QString& host, quint16 port, const QString& path) {
    httplib::Client client(host.toStdString(), port);
    client.set_read_timeout(30); // the simulator's threads may wait long on a busy machine
    const httplib::Result result = client.Get(path.toStdString());
    return result && result->status == 200 ? result->body : std::string("(no answer)");
}

} // namespace

class SimulatorFleetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readyFile();
    void keyStores_data();
    void keyStores();
    void lookup_data();
    void lookup();
    void scriptDownloads();
    void stopEndsEveryKeyStore();
    void failedStartLeavesNoKeyStore();
    void options_data();
    void options();

private:
    QStringList m_ready; // the ready file's lines
    QTemporaryDir m_dir;
    std::unique_ptr<Simulator> m_simulator;
};

// Eight devices, the last five failing: one of each kind, after three working ones that cover the
// three firmwares and clock offsets.
void SimulatorFleetTest::initTestCase() {
    QFile script(m_dir.filePath(QStringLiteral("script.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("echo prepared\n");
    script.close();
    m_simulator = std::make_unique<Simulator>(
        SimOptions::Parse(FleetArguments(8, 5, 1, m_dir, QStringLiteral("ready"))));
    m_simulator->Start();
    QFile ready(m_dir.filePath(QStringLiteral("ready")));
    QVERIFY(ready.open(QIODevice::ReadOnly));
    m_ready = QString::fromUtf8(ready.readAll()).split(u'\n', Qt::SkipEmptyParts);
}

void SimulatorFleetTest::readyFile() {
    const QStringList devices = m_ready.filter(QRegularExpression(QStringLiteral("^device=")));
    const QStringList expected{
        QStringLiteral("device=%1 VEL-0001 ok").arg(Address(1)),
        QStringLiteral("device=%1 VEL-0002 ok").arg(Address(2)),
        QStringLiteral("device=%1 VEL-0003 ok").arg(Address(3)),
        QStringLiteral("device=%1 VEL-0004 no-connection").arg(Address(4)),
        QStringLiteral("device=%1 VEL-0005 firmware").arg(Address(5)),
        QStringLiteral("device=%1 VEL-0006 no-clock").arg(Address(6)),
        QStringLiteral("device=%1 VEL-0007 silent").arg(Address(7)),
        QStringLiteral("device=%1 VEL-0008 unknown-serial").arg(Address(8)),
    };
    QCOMPARE(devices, expected);
    for (const QString& line : {QStringLiteral("devices=8"), QStringLiteral("updateurl=:8080/update"),
                                QStringLiteral("firmwares=2.3.0;2.3.5;2.4.0"), QStringLiteral("lookup=on"),
                                QStringLiteral("lookupurl=http://%1:1880/api1").arg(kCloud)})
        QVERIFY2(m_ready.contains(line), qPrintable(line));
    const QStringList cloudServer =
        m_ready.filter(QRegularExpression(QStringLiteral("^cloudserver=http://%1:[0-9]+/update\\.b64$")
                                              .arg(QRegularExpression::escape(kCloud))));
    QCOMPARE(cloudServer.size(), 1);
    const QStringList key = m_ready.filter(QRegularExpression(QStringLiteral("^scriptkey=")));
    QCOMPARE(key.size(), 1);
    QVERIFY(
        ScriptSignature::ParseBase64(key[0].section(u'=', 1).toLatin1(), ScriptSignature::PublicKeyBytes));

    // The person's summary: one line for each device.
    const QStringList summary = m_simulator->Summary();
    for (int device = 1; device <= 8; ++device)
        QCOMPARE(summary.filter(QStringLiteral("VEL-000%1 ").arg(device)).size(), 1);
}

void SimulatorFleetTest::keyStores_data() {
    QTest::addColumn<int>("host");
    QTest::addColumn<QString>("firmware");
    QTest::addColumn<bool>("hasClock");
    QTest::addColumn<int>("clockOffset");
    QTest::addColumn<QString>("failure"); // how reading the key store fails; empty: it answers

    const QString none;
    QTest::newRow("ok, 3 h behind") << 1 << QStringLiteral("2.3.0") << true << -3 * 3600 << none;
    QTest::newRow("ok, in step") << 2 << QStringLiteral("2.3.5") << true << 0 << none;
    QTest::newRow("ok, 30 min behind") << 3 << QStringLiteral("2.4.0") << true << -30 * 60 << none;
    QTest::newRow("no-connection")
        << 4 << none << false << 0
        << QStringLiteral("Cannot connect to %1: Connection refused").arg(Address(4));
    QTest::newRow("firmware") << 5 << QStringLiteral("1.0.0") << true << 0 << none;
    QTest::newRow("no-clock") << 6 << QStringLiteral("2.4.0") << false << 0 << none;
    QTest::newRow("silent") << 7 << none << false << 0 << QStringLiteral("Reply time-out");
    QTest::newRow("unknown-serial") << 8 << QStringLiteral("2.3.5") << true << 0 << none;
}

void SimulatorFleetTest::keyStores() {
    QFETCH(int, host);
    QFETCH(QString, firmware);
    QFETCH(bool, hasClock);
    QFETCH(int, clockOffset);
    QFETCH(QString, failure);

    // The silent port is given a short read; every other device all the time a busy machine needs.
    const bool silent = failure == QStringLiteral("Reply time-out");
    TRedisClient client(Address(host), Loopback::KeyStorePort, 10000ms, silent ? 1000ms : 10000ms);
    try {
        client.Connect();
        const TRedisNullable<QString> firmwareValue = client.GET(QStringLiteral("firmware"));
        const TRedisNullable<QString> clock = client.GET(QStringLiteral("rpi-timestamp"));
        QVERIFY2(failure.isEmpty(), "the key store answered");
        QCOMPARE(firmwareValue.Value(), firmware);
        QCOMPARE(clock.HasValue(), hasClock);
        // Written at the start and at each poll of the event loop, which a test slot holds up:
        // minutes apart from the other offsets, never seconds.
        if (hasClock)
            QVERIFY(qAbs(clock.Value().toLongLong() - (QDateTime::currentSecsSinceEpoch() + clockOffset)) <
                    300);
    } catch (const ERedisException& error) {
        QCOMPARE(error.Message(), failure);
    }
}

void SimulatorFleetTest::lookup_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("answer");
    for (int device = 1; device <= 7; ++device)
        QTest::addRow("VEL-000%d", device) << QStringLiteral("VEL-000%1").arg(device) << Address(device);
    QTest::newRow("unknown-serial") << QStringLiteral("VEL-0008") << QStringLiteral("unknown");
    QTest::newRow("no such device") << QStringLiteral("VEL-0009") << QStringLiteral("unknown");
}

void SimulatorFleetTest::lookup() {
    QFETCH(QString, serial);
    QFETCH(QString, answer);
    const std::string body =
        Get(kCloud, Loopback::LookupPort, QStringLiteral("/api1?serial=%1&f=LocalIP").arg(serial));
    QCOMPARE(QString::fromStdString(body), answer);
}

// Only a GET of the script counts: neither its signature nor a HEAD.
void SimulatorFleetTest::scriptDownloads() {
    const QUrl script(
        m_ready.filter(QRegularExpression(QStringLiteral("^cloudserver="))).value(0).section(u'=', 1));
    const quint16 port = static_cast<quint16>(script.port());
    QCOMPARE(m_simulator->ScriptDownloads(), 0);
    QVERIFY(Get(kCloud, port, script.path()) != "(no answer)");
    QVERIFY(Get(kCloud, port, script.path() + QStringLiteral(".sig")) != "(no answer)");
    httplib::Client client(kCloud.toStdString(), port);
    client.set_read_timeout(30);
    QVERIFY(client.Head(script.path().toStdString()));
    QVERIFY(Get(kCloud, port, script.path()) != "(no answer)");
    QCOMPARE(m_simulator->ScriptDownloads(), 2);
}

void SimulatorFleetTest::stopEndsEveryKeyStore() {
    m_simulator->Stop();
    for (int device = 1; device <= 8; ++device)
        QVERIFY2(HostAddress::PortIsFree(Address(device), Loopback::KeyStorePort),
                 qPrintable(Address(device)));
}

// The third device's port is taken: its redis-server ends at once, and the start stops the others.
void SimulatorFleetTest::failedStartLeavesNoKeyStore() {
    SilentListener taken;
    taken.Start(Address(13), Loopback::KeyStorePort);
    Simulator simulator(SimOptions::Parse(FleetArguments(4, 0, 11, m_dir, QStringLiteral("failed"))));
    try {
        simulator.Start();
        QFAIL("the fleet started on a taken port");
    } catch (const VeloraError& error) {
        QVERIFY2(error.Message().contains(QStringLiteral("%1:6379").arg(Address(13))),
                 qPrintable(error.Message()));
    }
    for (const int device : {11, 12, 14})
        QVERIFY2(HostAddress::PortIsFree(Address(device), Loopback::KeyStorePort),
                 qPrintable(Address(device)));
    QVERIFY(!QFile::exists(m_dir.filePath(QStringLiteral("failed"))));
}

void SimulatorFleetTest::options_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QString>("error"); // empty: accepted

    const QString past = kNetwork + QStringLiteral("255");
    const QString leadingZero = kNetwork + QStringLiteral("01");
    QTest::newRow("250 devices up to .254, all bad")
        << Arguments(QStringLiteral("--devices 250 --bad 250 --first-address ") + Address(5)) << QString();
    QTest::newRow("no devices") << Arguments(QStringLiteral("--devices 0"))
                                << QStringLiteral("--devices needs a whole number from 1 to 250, not \"0\"");
    QTest::newRow("251 devices") << Arguments(QStringLiteral("--devices 251"))
                                 << QStringLiteral(
                                        "--devices needs a whole number from 1 to 250, not \"251\"");
    QTest::newRow("more bad than devices")
        << Arguments(QStringLiteral("--devices 6 --bad 7"))
        << QStringLiteral("--bad needs a whole number from 0 to 6, not \"7\"");
    QTest::newRow("past .254") << Arguments(QStringLiteral("--devices 6 --first-address ") + Address(250))
                               << QStringLiteral(
                                      "--first-address %1 with 6 device(s) spans %1 .. %2: the last "
                                      "number of every device's address must stay within 1 .. 254")
                                      .arg(Address(250), past);
    QTest::newRow("from .0") << Arguments(QStringLiteral("--devices 1 --first-address ") + Address(0))
                             << QStringLiteral("--first-address %1 with 1 device(s) spans %1 .. %1: the last "
                                               "number of every device's address must stay within 1 .. 254")
                                    .arg(Address(0));
    QTest::newRow("leading zero") << Arguments(QStringLiteral("--devices 2 --first-address ") + leadingZero)
                                  << QStringLiteral(
                                         "--first-address needs a loopback address (127.x.x.x, four "
                                         "numbers without leading zeros), not \"%1\"")
                                         .arg(leadingZero);
    QTest::newRow("--bad alone") << Arguments(QStringLiteral("--bad 1"))
                                 << QStringLiteral("--bad needs --devices");
    QTest::newRow("one device's serial")
        << Arguments(QStringLiteral("--devices 2 --serial VEL-0001"))
        << QStringLiteral("--serial is the one device's: a fleet (--devices) gives each device its own");
}

void SimulatorFleetTest::options() {
    QFETCH(QStringList, arguments);
    QFETCH(QString, error);
    try {
        const SimOptions options = SimOptions::Parse(arguments);
        QVERIFY2(error.isEmpty(), "accepted");
        QCOMPARE(options.devices, arguments[2].toInt());
    } catch (const SimError& refused) {
        QCOMPARE(refused.Message(), error);
    }
}

QTEST_GUILESS_MAIN(SimulatorFleetTest)
#include "SimulatorFleetTest.moc"
