// velora-sim --devices: a fleet whose last devices fail, each in its own way, after working devices
// that are flaky or lack or delay their page. What the ready file names is what serves: every
// device's key store (or the lack of one), its update page, the lookup's answers, the count of
// script downloads; stopping, or a start that fails, leaves no key store behind; and the options a
// fleet refuses.
#include "cloud/ScriptSignature.h"
#include "device/RedisClient.h"
#include "loopback/Addresses.h"
#include "sim/HostAddress.h"
#include "sim/SilentListener.h"
#include "sim/SimError.h"
#include "sim/Simulator.h"

#include <httplib.h>

#include <QtTest>

#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>

using namespace std::chrono_literals;

namespace {

const QString kCloud = QString::fromLatin1(Loopback::SimFleetTestCloud);
const QString kNetwork = QString::fromLatin1(Loopback::SimFleetTestFirst).section(u'.', 0, 2) + u'.';

// The address of the test block's device with this last number.
QString Address(int host) {
    return kNetwork + QString::number(host);
}

QString Serial(int device) {
    return QStringLiteral("VEL-%1").arg(device, 4, 10, QLatin1Char('0'));
}

// velora-sim's command line from its options written with single spaces.
QStringList Arguments(const QString& options) {
    return (QStringLiteral("velora-sim ") + options).split(u' ');
}

// A fleet's command line, its cloud on the test block too, with more options after; the built-in
// sample script is the executable's, so the script comes from a file in dir.
QStringList FleetArguments(int devices, int bad, int firstHost, const QTemporaryDir& dir,
                           const QString& readyFile, const QString& more = {}) {
    return Arguments(QStringLiteral("--devices %1 --bad %2 --first-address %3 --cloud-address %4 "
                                    "--script-address %4 --script %5 --ready-file %6%7")
                         .arg(QString::number(devices), QString::number(bad), Address(firstHost), kCloud,
                              dir.filePath(QStringLiteral("script.txt")), dir.filePath(readyFile),
                              more.isEmpty() ? more : u' ' + more));
}

std::string Get(const QString& host, quint16 port, const QString& path) {
    httplib::Client client(host.toStdString(), port);
    client.set_read_timeout(30); // the simulator's threads may wait long on a busy machine
    const httplib::Result result = client.Get(path.toStdString());
    return result && result->status == 200 ? result->body : std::string("(no answer)");
}

// What host's key store port sends back to request, up to the end of a line or the close; empty when
// it closes (or resets) the connection without a byte.
QByteArray Exchange(const QString& host, const QByteArray& request) {
    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(Loopback::KeyStorePort);
    inet_pton(AF_INET, host.toLatin1().constData(), &where.sin_addr);
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const timeval limit{30, 0};
    setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    if (connect(fd, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0) {
        close(fd);
        return "(no connection)";
    }
    send(fd, request.constData(), static_cast<size_t>(request.size()), MSG_NOSIGNAL);
    QByteArray answer;
    char buffer[256];
    ssize_t got = 0;
    while (!answer.endsWith("\r\n") && (got = recv(fd, buffer, sizeof buffer, 0)) > 0)
        answer.append(buffer, got);
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
        answer = "(held open)";
    close(fd);
    return answer;
}

} // namespace

class SimulatorFleetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void readyFile();
    void keyStores_data();
    void keyStores();
    void flakyKeyStore();
    void pages_data();
    void pages();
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

// Eleven devices, the last five failing: one of each kind, after three working ones that cover the
// three firmwares and clock offsets and a flaky, a page-missing and a page-slow one. The flaky one
// closes three connections and the slow page waits two seconds, not their defaults, so that the
// options are seen to reach the devices.
void SimulatorFleetTest::initTestCase() {
    QFile script(m_dir.filePath(QStringLiteral("script.txt")));
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("echo prepared\n");
    script.close();
    m_simulator = std::make_unique<Simulator>(
        SimOptions::Parse(FleetArguments(11, 5, 1, m_dir, QStringLiteral("ready"),
                                         QStringLiteral("--flaky 1 --page-missing 1 --page-slow 1 "
                                                        "--flaky-closes 3 --page-delay 2"))));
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
        QStringLiteral("device=%1 VEL-0004 flaky").arg(Address(4)),
        QStringLiteral("device=%1 VEL-0005 page-missing").arg(Address(5)),
        QStringLiteral("device=%1 VEL-0006 page-slow").arg(Address(6)),
        QStringLiteral("device=%1 VEL-0007 no-connection").arg(Address(7)),
        QStringLiteral("device=%1 VEL-0008 firmware").arg(Address(8)),
        QStringLiteral("device=%1 VEL-0009 no-clock").arg(Address(9)),
        QStringLiteral("device=%1 VEL-0010 silent").arg(Address(10)),
        QStringLiteral("device=%1 VEL-0011 unknown-serial").arg(Address(11)),
    };
    QCOMPARE(devices, expected);
    for (const QString& line :
         {QStringLiteral("devices=11"), QStringLiteral("flakycloses=3"), QStringLiteral("pagedelay=2"),
          QStringLiteral("updateurl=:8080/update"), QStringLiteral("firmwares=2.3.0;2.3.5;2.4.0"),
          QStringLiteral("lookup=on"), QStringLiteral("lookupurl=http://%1:1880/api1").arg(kCloud)})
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
    for (int device = 1; device <= 11; ++device)
        QCOMPARE(summary.filter(Serial(device) + u' ').size(), 1);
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
    // Their pages aside, these two are working devices.
    QTest::newRow("page-missing") << 5 << QStringLiteral("2.3.5") << true << 0 << none;
    QTest::newRow("page-slow") << 6 << QStringLiteral("2.4.0") << true << -30 * 60 << none;
    QTest::newRow("no-connection")
        << 7 << none << false << 0
        << QStringLiteral("Cannot connect to %1: Connection refused").arg(Address(7));
    QTest::newRow("firmware") << 8 << QStringLiteral("1.0.0") << true << 0 << none;
    QTest::newRow("no-clock") << 9 << QStringLiteral("2.4.0") << false << 0 << none;
    QTest::newRow("silent") << 10 << none << false << 0 << QStringLiteral("Reply time-out");
    QTest::newRow("unknown-serial") << 11 << QStringLiteral("2.3.5") << true << 0 << none;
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

// The flaky device's port closes its first three connections without a byte either way, though
// each asks; every later one reaches its key store as a working device's does. No other slot
// connects to it, so these are its first connections.
void SimulatorFleetTest::flakyKeyStore() {
    const QString host = Address(4);
    for (int closed = 1; closed <= 3; ++closed)
        QCOMPARE(Exchange(host, "PING\r\n"), QByteArray());
    QCOMPARE(Exchange(host, "PING\r\n"), QByteArrayLiteral("+PONG\r\n"));
    TRedisClient client(host, Loopback::KeyStorePort, 10000ms, 10000ms);
    client.Connect();
    QCOMPARE(client.GET(QStringLiteral("firmware")).Value(), QStringLiteral("2.3.0"));
    QVERIFY(client.GET(QStringLiteral("rpi-timestamp")).HasValue());
}

void SimulatorFleetTest::pages_data() {
    QTest::addColumn<int>("host");
    QTest::addColumn<bool>("answers");
    QTest::addColumn<qint64>("notBefore"); // milliseconds after the request at the earliest

    QTest::newRow("ok") << 1 << true << qint64(0);
    QTest::newRow("page-missing") << 5 << false << qint64(0);
    QTest::newRow("page-slow") << 6 << true << qint64(2000);
}

void SimulatorFleetTest::pages() {
    QFETCH(int, host);
    QFETCH(bool, answers);
    QFETCH(qint64, notBefore);

    httplib::Client client(Address(host).toStdString(), Loopback::UpdatePagePort);
    client.set_read_timeout(30);
    QElapsedTimer elapsed;
    elapsed.start();
    const httplib::Result result = client.Get("/update");
    if (!answers) {
        QCOMPARE(result.error(), httplib::Error::Connection);
        return;
    }
    QVERIFY2(result, httplib::to_string(result.error()).c_str());
    QCOMPARE(result->status, 200);
    QVERIFY(QString::fromStdString(result->body).contains(Serial(host)));
    QVERIFY2(elapsed.elapsed() >= notBefore, qPrintable(QString::number(elapsed.elapsed())));
}

void SimulatorFleetTest::lookup_data() {
    QTest::addColumn<QString>("serial");
    QTest::addColumn<QString>("answer");
    for (int device = 1; device <= 10; ++device)
        QTest::addRow("%s", qPrintable(Serial(device))) << Serial(device) << Address(device);
    QTest::newRow("unknown-serial") << Serial(11) << QStringLiteral("unknown");
    QTest::newRow("no such device") << Serial(12) << QStringLiteral("unknown");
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
    for (int device = 1; device <= 11; ++device)
        QVERIFY2(HostAddress::PortIsFree(Address(device), Loopback::KeyStorePort),
                 qPrintable(Address(device)));
    QVERIFY(HostAddress::PortIsFree(Address(4), SimDevice::FlakyKeyStorePort));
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
    QTest::newRow("every kind, filling the fleet")
        << Arguments(QStringLiteral("--devices 6 --bad 2 --flaky 2 --page-missing 1 --page-slow 1"))
        << QString();
    QTest::newRow("more kinds than devices")
        << Arguments(QStringLiteral("--devices 6 --bad 3 --flaky 2 --page-slow 2"))
        << QStringLiteral(
               "--bad 3, --flaky 2, --page-missing 0 and --page-slow 2 add up to 7 devices, more than the "
               "fleet's 6");
    QTest::newRow("no closes") << Arguments(QStringLiteral("--devices 2 --flaky 1 --flaky-closes 0"))
                               << QStringLiteral(
                                      "--flaky-closes needs a whole number from 1 to 100, not \"0\"");
    QTest::newRow("no delay") << Arguments(QStringLiteral("--devices 2 --page-slow 1 --page-delay 0"))
                              << QStringLiteral("--page-delay needs a whole number from 1 to 600, not \"0\"");
    QTest::newRow("--bad alone") << Arguments(QStringLiteral("--bad 1"))
                                 << QStringLiteral("--bad needs --devices");
    QTest::newRow("--page-slow alone")
        << Arguments(QStringLiteral("--page-slow 1")) << QStringLiteral("--page-slow needs --devices");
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
