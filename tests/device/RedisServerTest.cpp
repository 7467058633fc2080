// The key store client against a real redis-server: each operation's effect read back through a
// connection of the fixture's own.
#include "device/RedisClient.h"
#include "device/RedisConnectionError.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"

#include <QtTest>

namespace {
const QString Address = QString::fromLatin1(Loopback::RedisServer);
const QString StoppingAddress = QString::fromLatin1(Loopback::RedisStopping);
constexpr quint16 Port = Loopback::KeyStorePort;
} // namespace

// Each test works on one side with TRedisClient and on the other with the fixture, so a fault in
// the client's encoding cannot cancel itself out. The server is shared by the tests, while the
// data and the client are renewed by init before every test function and table row.
class RedisServerTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void stringsReadBack_data();
    void stringsReadBack();
    void missingKeyHoldsNoValue();
    void valuePastTheBoundFails();
    void keyOfAnotherTypeFails();
    void commandListReadBack();
    void pushOfNoLinesFails();
    void serverStopsMidSession();

private:
    RedisServerFixture m_server{Address, Port};
    std::unique_ptr<TRedisClient> m_client;
};

// When this fails, Qt Test runs none of the test functions, so they may rely on a running server.
void RedisServerTest::initTestCase() {
    QString error;
    QVERIFY2(m_server.Start(&error), qPrintable(error));
}

// A fresh client is needed as well as an empty store, because some tests end with their connection
// closed.
void RedisServerTest::init() {
    m_server.FlushAll();
    m_client = std::make_unique<TRedisClient>(Address, Port);
    m_client->Connect();
}

void RedisServerTest::cleanupTestCase() {
    m_client.reset();
    m_server.Stop();
}

void RedisServerTest::stringsReadBack_data() {
    QTest::addColumn<QString>("value");
    QTest::addColumn<QByteArray>("stored");

    QTest::newRow("timestamp") << "1700000000" << QByteArray("1700000000");
    QTest::newRow("empty string") << "" << QByteArray();
    // The expected literal is split after DF because the following "e" would otherwise be read as
    // another hex digit of the escape. The check mark has no place in the code page and becomes
    // "?".
    QTest::newRow("ANSI text") << QStringLiteral("Gr\u00FC\u00DFe \u20AC \u2713")
                               << QByteArray("Gr\xFC\xDF"
                                             "e \x80 ?");
    // One non-ASCII character at index 1000 keeps the text from being pure ASCII; it still takes
    // one byte, so 1048576 characters are stored as 1048576 bytes.
    const QString big = QString(1024 * 1024, u'x').replace(1000, 1, u'\u00E4');
    QTest::newRow("1 MB") << big << big.toLatin1();
}

void RedisServerTest::stringsReadBack() {
    QFETCH(QString, value);
    QFETCH(QByteArray, stored);

    QVERIFY(m_client->SET(QStringLiteral("rpi-timestamp-set"), value));
    // The optional separates a key holding an empty value, as the "empty string" row expects, from
    // a key that is not there.
    QCOMPARE(m_server.Get("rpi-timestamp-set"), std::optional<QByteArray>(stored));

    // Read back through a client as well: stored by the server's own SET, so the bytes are the
    // server's and not an echo of ours. The 1 MB row is far past what GET takes by default.
    m_server.Set("firmware", stored);
    TRedisClient reader(Address, Port, TRedisClient::DefaultConnectTimeout, TRedisClient::DefaultReplyTimeout,
                        TRedisClient::DefaultTimePerMiB, 2 * 1024 * 1024);
    reader.Connect();
    const TRedisNullable<QString> read = reader.GET(QStringLiteral("firmware"));
    QVERIFY(read.HasValue());
    // The check mark was lost when the text was encoded, so it comes back as "?"; the other
    // characters survive the round trip.
    QCOMPARE(read.Value(), QString(value).replace(u'\u2713', u'?'));
}

void RedisServerTest::missingKeyHoldsNoValue() {
    const TRedisNullable<QString> read = m_client->GET(QStringLiteral("firmware"));
    QVERIFY(!read.HasValue());
    // Value() on a missing key throws instead of giving an empty text, so callers have to ask
    // HasValue() first.
    QVERIFY_THROWS_EXCEPTION(ERedisException, read.Value());
    QVERIFY(m_client->IsConnected());
}

// A value far longer than a firmware or clock text fails as an unfit reply; its bytes are left
// unread, so the connection ends.
void RedisServerTest::valuePastTheBoundFails() {
    // One byte over the default bound of 65536, hence the 65537 in the message below.
    m_server.Set("firmware", QByteArray(TRedisClient::DefaultMaxValueLength + 1, 'x'));
    try {
        m_client->GET(QStringLiteral("firmware"));
        QFAIL("GET of a value past the bound succeeded");
    } catch (const RedisConnectionError&) {
        QFAIL("an unfit reply was taken for a connection fault");
    } catch (const ERedisException& e) {
        QCOMPARE(e.Message(), QStringLiteral("Unexpected reply: $65537"));
    }
    // Had the connection stayed open, the unread payload would be taken for the reply to the next
    // command.
    QVERIFY(!m_client->IsConnected());
}

void RedisServerTest::keyOfAnotherTypeFails() {
    m_server.Push("firmware", {"1.0"});
    try {
        m_client->GET(QStringLiteral("firmware"));
        QFAIL("GET of a list succeeded");
    } catch (const RedisConnectionError&) {
        QFAIL("an error reply was taken for a connection fault");
    } catch (const ERedisException& e) {
        QVERIFY2(e.Message().startsWith(QLatin1String("WRONGTYPE")), qPrintable(e.Message()));
    }
    // The error reply was a whole reply: the session goes on.
    QCOMPARE(m_client->DEL({QStringLiteral("firmware")}), 1);
    QCOMPARE(m_server.Type("firmware"), QByteArray("none"));
}

void RedisServerTest::commandListReadBack() {
    // An old entry that must be gone from the list read back below, since a push adds to whatever
    // the key holds.
    m_server.Push("dcmds", {"old"});
    QStringList lines;
    QList<QByteArray> stored;
    for (int i = 0; i < 20000; ++i) {
        lines << QStringLiteral("cmd %1 \u00E4").arg(i);
        stored << "cmd " + QByteArray::number(i) + " \xE4";
    }

    QCOMPARE(m_client->DEL({QStringLiteral("dcmds")}), 1);
    QCOMPARE(m_server.Type("dcmds"), QByteArray("none"));
    QCOMPARE(m_client->DEL({QStringLiteral("dcmds")}), 0);

    // Zeroes the server's command counters so that the count below covers only the RPUSH that
    // follows. The comma in the searched text keeps calls=1 from matching 10 or 12.
    m_server.Command({"CONFIG", "RESETSTAT"});
    QCOMPARE(m_client->RPUSH(QStringLiteral("dcmds"), lines), qint32(lines.size()));
    // All of it arrived in one command.
    QVERIFY(m_server.Command({"INFO", "commandstats"}).contains("cmdstat_rpush:calls=1,"));
    QCOMPARE(m_server.List("dcmds"), stored);

    // LPUSH puts its value in front of the lines already there and returns the new length, 20001.
    QCOMPARE(m_client->LPUSH(QStringLiteral("dcmds"), {QStringLiteral("#1")}), qint32(lines.size() + 1));
    QCOMPARE(m_server.List("dcmds"), QList<QByteArray>{"#1"} + stored);
}

// The client sends the RPUSH even without values, and it is the server that refuses it. The DEL
// before it has already taken effect, so the old list is gone and nothing replaces it.
void RedisServerTest::pushOfNoLinesFails() {
    m_server.Push("dcmds", {"a"});
    QCOMPARE(m_client->DEL({QStringLiteral("dcmds")}), 1);
    try {
        m_client->RPUSH(QStringLiteral("dcmds"), {});
        QFAIL("RPUSH without values succeeded");
    } catch (const ERedisException& e) {
        QVERIFY2(e.Message().contains(QLatin1String("wrong number of arguments")), qPrintable(e.Message()));
    }
    QCOMPARE(m_server.Type("dcmds"), QByteArray("none"));
}

void RedisServerTest::serverStopsMidSession() {
    // A server of its own on another loopback address, so that stopping it leaves the shared one
    // running for the other tests.
    RedisServerFixture server(StoppingAddress, Port);
    QString error;
    QVERIFY2(server.Start(&error), qPrintable(error));
    server.Set("firmware", "2.1");

    TRedisClient client(StoppingAddress, Port);
    client.Connect();
    QCOMPARE(client.GET(QStringLiteral("firmware")).Value(), QStringLiteral("2.1"));

    server.Stop();
    QVERIFY_THROWS_EXCEPTION(RedisConnectionError, client.GET(QStringLiteral("rpi-timestamp")));
    QVERIFY(!client.IsConnected());
    // A lost connection is not reopened by the next command: DEL fails the same way until Connect
    // is called, and Disconnect afterwards must not throw.
    QVERIFY_THROWS_EXCEPTION(RedisConnectionError, client.DEL({QStringLiteral("dcmds")}));
    client.Disconnect();
}

QTEST_GUILESS_MAIN(RedisServerTest)
#include "RedisServerTest.moc"
