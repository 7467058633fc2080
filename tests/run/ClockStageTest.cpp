// The clock stage on a real redis-server: what the banner shows, when rpi-timestamp-set is
// written and with what, and how failures leave the stage. Runs under TZ=Europe/Berlin and, unless
// LC_ALL says otherwise, German regional settings (set in main).
#include "run/ClockStage.h"
#include "UpdateHostRecorder.h"
#include "device/RedisClient.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"

#include <QtTest>

#include <ctime>

namespace {
// Runs the clock stage against a live key store and compares three things: the banner and hint
// handed to the host, the value left in rpi-timestamp-set, and any exception. Each test puts the
// device's clock into rpi-timestamp, sets the PC's clock in the recorder and then calls
// ClockStage::Run. One server serves all tests, while keys, recorder and client are made afresh
// before each. Expected captions depend on the zone and locale that main sets before Qt reads
// them.
const QString Address = QString::fromLatin1(Loopback::ClockStage);
constexpr quint16 Port = Loopback::KeyStorePort;

// 2019-05-29 12:03:00 UTC, 14:03 in Berlin.
constexpr qint64 T0 = 1559131380;

QDateTime Utc(qint64 msecs) {
    return QDateTime::fromMSecsSinceEpoch(msecs, Qt::UTC);
}
} // namespace

class ClockStageTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void stage_data();
    void stage();
    void missingClockFails_data();
    void missingClockFails();
    void refusedPushFailsAfterBanner();
    void bannerFollowsRegionalTimeSeparator();

private:
    // Declared before the client, so that it is destroyed after it.
    RedisServerFixture m_server{Address, Port};
    std::unique_ptr<TRedisClient> m_client;
    UpdateHostRecorder m_host;
};

void ClockStageTest::initTestCase() {
    QString error;
    QVERIFY2(m_server.Start(&error), qPrintable(error));
}

// Runs before every test function and every data row. The flush removes keys but not ACL rules, so
// a test that changes those must undo it itself.
void ClockStageTest::init() {
    m_server.FlushAll();
    m_host = UpdateHostRecorder();
    m_client = std::make_unique<TRedisClient>(Address, Port);
    m_client->Connect();
}

// The client goes first, while the server it is connected to still runs.
void ClockStageTest::cleanupTestCase() {
    m_client.reset();
    m_server.Stop();
}

void ClockStageTest::stage_data() {
    QTest::addColumn<QByteArray>("device");
    QTest::addColumn<QDateTime>("pc");
    QTest::addColumn<QString>("caption"); // empty: the banner is left alone
    QTest::addColumn<QString>("hint");
    QTest::addColumn<QByteArray>("pushed"); // empty: rpi-timestamp-set not written

    const QString banner = QStringLiteral("Server-Time: 29.05.2019 14:03");
    auto hint = [](const char* device, qint64 pc) {
        return QStringLiteral("RPI: %1 / PC: %2").arg(QLatin1String(device)).arg(pc);
    };
    // 100000 s ahead of T0, far over the 7260 s from which the stage pushes. In the unreadable
    // rows an absent push therefore comes from the device's text, not from a small lag.
    const QDateTime later = Utc((T0 + 100000) * 1000);

    QTest::newRow("lag 7259 s") << QByteArray("1559131380") << Utc((T0 + 7259) * 1000) << banner
                                << hint("1559131380", T0 + 7259) << QByteArray();
    // 7260 s is the smallest lag that is pushed; the row before, one second less, shows the same
    // banner but writes nothing.
    QTest::newRow("lag 7260 s") << QByteArray("1559131380") << Utc((T0 + 7260) * 1000) << banner
                                << hint("1559131380", T0 + 7260) << QByteArray::number(T0 + 7260);
    // 7259.999 s counts as 7259. Rounding up would give 7260 and a push.
    QTest::newRow("milliseconds cut") << QByteArray("1559131380") << Utc((T0 + 7259) * 1000 + 999) << banner
                                      << hint("1559131380", T0 + 7259) << QByteArray();
    QTest::newRow("same second") << QByteArray("1559131380") << Utc(T0 * 1000) << banner
                                 << hint("1559131380", T0) << QByteArray();
    // Only a device behind the PC is corrected. Here the lag is -100000 s, which would wrongly
    // count if its size alone were compared.
    QTest::newRow("device ahead") << QByteArray("1559131380") << Utc((T0 - 100000) * 1000) << banner
                                  << hint("1559131380", T0 - 100000) << QByteArray();
    // Leading blanks are accepted and stay in the hint, whereas a trailing blank makes the text
    // unreadable (see the list below).
    QTest::newRow("leading blanks kept in hint")
        << QByteArray("   1559131380") << later << banner << hint("   1559131380", T0 + 100000)
        << QByteArray::number(T0 + 100000);
    // A dollar sign marks hexadecimal: 5CEE7A54 is 1559132756, which is T0 + 1376 s or 12:25:56
    // UTC, so 14:25 in Berlin.
    QTest::newRow("hex") << QByteArray("$5CEE7A54") << later
                         << QStringLiteral("Server-Time: 29.05.2019 14:25") << hint("$5CEE7A54", T0 + 100000)
                         << QByteArray::number(T0 + 100000);
    // 12:00 UTC is 13:00 in January but would be 14:00 in summer, so the offset must come from the
    // date shown, not from today's.
    QTest::newRow("winter time") << QByteArray("1705320000") << Utc(1705320000000)
                                 << "Server-Time: 15.01.2024 13:00" << hint("1705320000", 1705320000)
                                 << QByteArray();
    // Not positive or unreadable: the stage ends quietly.
    for (const char* text : {"0", "-5", "", "1.5", "1559131380 ", "2147483648", "abc"})
        QTest::newRow(qPrintable(QStringLiteral("unreadable '%1'").arg(QLatin1String(text))))
            << QByteArray(text) << later << QString() << QString() << QByteArray();
    // The PC clock beyond signed 32 bits is never wrapped onto the device.
    QTest::newRow("PC at the last 32-bit second")
        << QByteArray("1559131380") << QDateTime(QDate(2038, 1, 19), QTime(3, 14, 7, 999), Qt::UTC) << banner
        << hint("1559131380", 2147483647) << QByteArray("2147483647");
    // 03:14:08 is second 2147483648, one past the signed 32-bit range. Banner and hint still
    // appear, the hint with the full number; only the push is left out.
    QTest::newRow("PC past 2038") << QByteArray("1559131380")
                                  << QDateTime(QDate(2038, 1, 19), QTime(3, 14, 8), Qt::UTC) << banner
                                  << hint("1559131380", 2147483648LL) << QByteArray();
    // PC minus device is -3706603380 s. Cut to 32 bits that would become +588363916, a huge lag,
    // and cause a push, so the difference needs 64 bits.
    QTest::newRow("PC far before the device")
        << QByteArray("1559131380") << QDateTime(QDate(1901, 12, 14), QTime(0, 0), Qt::UTC) << banner
        << hint("1559131380", -2147472000LL) << QByteArray();
}

void ClockStageTest::stage() {
    QFETCH(QByteArray, device);
    QFETCH(QDateTime, pc);
    QFETCH(QString, caption);
    QFETCH(QString, hint);
    QFETCH(QByteArray, pushed);

    m_server.Set("rpi-timestamp", device);
    m_host.utcNow = pc;
    ClockStage::Run(*m_client, m_host);

    if (caption.isEmpty())
        QVERIFY(m_host.serverTimes.isEmpty());
    else
        QCOMPARE(m_host.serverTimes, (QList<QPair<QString, QString>>{{caption, hint}}));
    // std::nullopt means the key does not exist, which is stricter than an empty value.
    QCOMPARE(m_server.Get("rpi-timestamp-set"), pushed.isEmpty() ? std::nullopt : std::optional(pushed));
    QCOMPARE(m_server.Get("rpi-timestamp"), std::optional(device));
    QVERIFY(m_host.logLines.isEmpty()); // the stage's log line is the run's
}

void ClockStageTest::missingClockFails_data() {
    QTest::addColumn<bool>("list");
    QTest::newRow("missing") << false;
    QTest::newRow("a list") << true;
}

// A missing key and a key of another type both raise, unlike an empty string, which ends the stage
// quietly. The PC is set far ahead so that a push would be due if the stage went on.
void ClockStageTest::missingClockFails() {
    QFETCH(bool, list);
    if (list)
        m_server.Push("rpi-timestamp", {"1559131380"});
    m_host.utcNow = Utc((T0 + 100000) * 1000);
    QVERIFY_THROWS_EXCEPTION(ERedisException, ClockStage::Run(*m_client, m_host));
    QVERIFY(m_host.serverTimes.isEmpty());
    QCOMPARE(m_server.Get("rpi-timestamp-set"), std::nullopt);
}

void ClockStageTest::refusedPushFailsAfterBanner() {
    m_server.Set("rpi-timestamp", "1559131380");
    // Takes only SET away from the default user, so reading the clock still works and the failure
    // falls on the push.
    m_server.Command({"ACL", "SETUSER", "default", "-set"});
    m_host.utcNow = Utc((T0 + 7260) * 1000);
    try {
        ClockStage::Run(*m_client, m_host);
        m_server.Command({"ACL", "SETUSER", "default", "+set"});
        QFAIL("a refused SET went unnoticed");
    } catch (const ERedisException& e) {
        // Restored on both paths before a check can leave the function, as later tests share this
        // server and need SET.
        m_server.Command({"ACL", "SETUSER", "default", "+set"});
        QVERIFY2(e.Message().startsWith(QLatin1String("NOPERM")), qPrintable(e.Message()));
    }
    QCOMPARE(m_host.serverTimes.size(), 1); // caption and hint stay as set before the push
    QCOMPARE(m_server.Get("rpi-timestamp-set"), std::nullopt);
}

// CTest runs this once more under a locale whose time separator is a full stop.
void ClockStageTest::bannerFollowsRegionalTimeSeparator() {
    const QHash<QString, QString> banners{
        {QStringLiteral("de_DE"), QStringLiteral("Server-Time: 29.05.2019 14:03")},
        {QStringLiteral("fi_FI"), QStringLiteral("Server-Time: 29.05.2019 14.03")}};
    const QString locale = QLocale::system().name();
    if (!banners.contains(locale))
        QSKIP("no expectation for this locale");
    m_server.Set("rpi-timestamp", QByteArray::number(T0));
    m_host.utcNow = Utc(T0 * 1000);
    ClockStage::Run(*m_client, m_host);
    // value(0) yields an empty pair when no banner was set, so the comparison fails instead of
    // reading past the list.
    QCOMPARE(m_host.serverTimes.value(0).first, banners.value(locale));
}

int main(int argc, char** argv) {
    // Before anything asks for the system zone or locale; Qt reads both once per process.
    qputenv("TZ", "Europe/Berlin");
    if (qEnvironmentVariableIsEmpty("LC_ALL"))
        qputenv("LC_ALL", "de_DE.UTF-8");
    // Makes the C library take up the TZ just set.
    tzset();
    QCoreApplication app(argc, argv);
    ClockStageTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "ClockStageTest.moc"
