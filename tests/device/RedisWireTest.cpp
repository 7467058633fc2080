// The key store client on the wire: the exact bytes of each command, and how every kind of reply
// (whole, in pieces, odd, missing) is judged. The peer is a recording server on loopback.
#include "RecordingServer.h"
#include "device/RedisClient.h"
#include "device/RedisConnectionError.h"
#include "loopback/Addresses.h"

#include <QtTest>

#include <memory>
#include <thread>

using namespace std::chrono_literals;

namespace {

const QString Address = QString::fromLatin1(Loopback::RedisWire);

// What the ANSI code page makes of a character it lacks. Elsewhere Windows-1252 stands in with "?"
// for each character; Windows converts each half of a surrogate pair on its own and has best fits
// (U+0100 becomes "A").
#ifdef _WIN32
const QByteArray PairBytes = "??";
const QByteArray LatinA = "A";
#else
const QByteArray PairBytes = "?";
const QByteArray LatinA = "?";
#endif

QByteArray Resp(const QList<QByteArray>& elements) {
    QByteArray out = '*' + QByteArray::number(elements.size()) + "\r\n";
    for (const QByteArray& e : elements)
        out += '$' + QByteArray::number(e.size()) + "\r\n" + e + "\r\n";
    return out;
}

// What an operation gave, in one comparable text.
QString Outcome(IRedisClient& client, const QString& op) {
    try {
        if (op == QLatin1String("GET")) {
            const TRedisNullable<QString> r = client.GET(QStringLiteral("k"));
            return r.HasValue() ? QStringLiteral("value:") + r.Value() : QStringLiteral("nil");
        }
        if (op == QLatin1String("SET"))
            return client.SET(QStringLiteral("k"), QStringLiteral("v")) ? QStringLiteral("true")
                                                                        : QStringLiteral("false");
        return QStringLiteral("int:") + QString::number(client.DEL({QStringLiteral("k")}));
    } catch (const RedisConnectionError& e) {
        return QStringLiteral("broken:") + e.Message();
    } catch (const ERedisException& e) {
        return QStringLiteral("fail:") + e.Message();
    }
}

} // namespace

class RedisWireTest : public QObject {
    Q_OBJECT

private slots:
    void commandBytes_data();
    void commandBytes();
    void connectAndCloseSendNothing_data();
    void connectAndCloseSendNothing();
    void replies_data();
    void replies();
    void serverHangsUpWithoutAnswer();
    void serverNeverAnswers();
    void serverTricklesPastTheBound();
    void slowReaderWithinOneDeadline_data();
    void slowReaderWithinOneDeadline();
    void stallWatch_data();
    void stallWatch();
    void secondReplyPutsTheStreamOutOfStep_data();
    void secondReplyPutsTheStreamOutOfStep();
    void connectFails_data();
    void connectFails();
    void hostNameResolvesToIpv4();
    void oddAddressTextsConnectNowhere_data();
    void oddAddressTextsConnectNowhere();
    void constructionMakesNoConnection();
};

void RedisWireTest::commandBytes_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QString>("key");
    QTest::addColumn<QStringList>("values");
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<QByteArray>("expected");
    QTest::addColumn<int>("size"); // -1: not fixed by the wire table

    QTest::newRow("GET firmware") << "GET"
                                  << "firmware" << QStringList() << QByteArray("$-1\r\n")
                                  << QByteArray("*2\r\n$3\r\nGET\r\n$8\r\nfirmware\r\n") << 27;
    QTest::newRow("GET rpi-timestamp")
        << "GET"
        << "rpi-timestamp" << QStringList() << QByteArray("$-1\r\n") << Resp({"GET", "rpi-timestamp"}) << 33;
    QTest::newRow("SET 10 digits") << "SET"
                                   << "rpi-timestamp-set" << QStringList{"1700000000"}
                                   << QByteArray("+OK\r\n")
                                   << Resp({"SET", "rpi-timestamp-set", "1700000000"}) << 54;
    QTest::newRow("DEL dcmds") << "DEL"
                               << "dcmds" << QStringList() << QByteArray(":1\r\n") << Resp({"DEL", "dcmds"})
                               << 24;
    QTest::newRow("LPUSH #1") << "LPUSH"
                              << "dcmds" << QStringList{"#1"} << QByteArray(":3\r\n")
                              << QByteArray("*3\r\n$5\r\nLPUSH\r\n$5\r\ndcmds\r\n$2\r\n#1\r\n") << 34;
    QTest::newRow("RPUSH all lines in one command")
        << "RPUSH"
        << "dcmds" << QStringList{"echo a", "", "x y z"} << QByteArray(":3\r\n")
        << Resp({"RPUSH", "dcmds", "echo a", "", "x y z"}) << -1;
    // ANSI code page: lengths count bytes; "ä" is E4, "€" is 80, a character without a place is "?".
    QTest::newRow("RPUSH non-ASCII") << "RPUSH"
                                     << "dcmds"
                                     << QStringList{QStringLiteral("gr\u00FC\u00DFe \u00E4"),
                                                    QStringLiteral("\u20AC5"), QStringLiteral("\u2713\u4E2D")}
                                     << QByteArray(":3\r\n")
                                     << Resp({"RPUSH", "dcmds",
                                              "gr\xFC\xDF"
                                              "e \xE4",
                                              "\x80"
                                              "5",
                                              "??"})
                                     << -1;
    // Runs of characters that are their own byte, broken at every offset; U+0080..U+009F are not
    // (only the five the code page leaves unassigned keep their number).
    QStringList runs;
    QList<QByteArray> runBytes{"RPUSH", "dcmds"};
    for (int at = 0; at <= 17; ++at) {
        runs << QString(at, u'a') + QStringLiteral("\u00E4\u20AC") + QString(20, u'b') +
                    QStringLiteral("\u00FF\u0080\u0081\u009F\u0100\u00A0");
        runBytes << QByteArray(at, 'a') + "\xE4\x80" + QByteArray(20, 'b') + "\xFF?\x81?" + LatinA + "\xA0";
    }
    runs << QStringLiteral(
        "\u00C4\u00D6\u00DC\u00E4\u00F6\u00FC\u00DF\u00E9\u00E8\u00EA\u00A0\u00B5\u00BF\u00C0\u00FF\u00E7x");
    runBytes << "\xC4\xD6\xDC\xE4\xF6\xFC\xDF\xE9\xE8\xEA\xA0\xB5\xBF\xC0\xFF\xE7x";
    QTest::newRow("RPUSH runs broken at every offset")
        << "RPUSH"
        << "dcmds" << runs << QByteArray(":19\r\n") << Resp(runBytes) << -1;
    // A surrogate pair is one character, one "?" (off Windows): the length loses a digit where it
    // crosses 10 or 100.
    const QString smiley = QStringLiteral("\U0001F600");
    QTest::newRow("RPUSH lengths shortened by surrogate pairs")
        << "RPUSH"
        << "dcmds"
        << QStringList{QString(8, u'x') + smiley, QString(98, u'y') + smiley, smiley, smiley + smiley,
                       QString(9, u'z') + QChar(0xD800) + QChar(0xDC00) + QChar(0xDC00) + QChar(0xD800)}
        << QByteArray(":5\r\n")
        << Resp({"RPUSH", "dcmds", QByteArray(8, 'x') + PairBytes, QByteArray(98, 'y') + PairBytes, PairBytes,
                 PairBytes + PairBytes, QByteArray(9, 'z') + '?' + PairBytes + '?'})
        << -1;
    // More lines than one piece of the buffer holds: the command goes out in several writes.
    QStringList many;
    QList<QByteArray> manyBytes{"RPUSH", "dcmds"};
    for (int i = 0; i < 6000; ++i) {
        many << QStringLiteral("echo %1 ").arg(i) + QString(i % 150, u'-') + QStringLiteral("\u00FC") +
                    smiley;
        manyBytes << "echo " + QByteArray::number(i) + ' ' + QByteArray(i % 150, '-') + "\xFC" + PairBytes;
    }
    QTest::newRow("RPUSH of many lines")
        << "RPUSH"
        << "dcmds" << many << QByteArray(":6000\r\n") << Resp(manyBytes) << -1;
    QTest::newRow("RPUSH no lines") << "RPUSH"
                                    << "dcmds" << QStringList() << QByteArray(":0\r\n")
                                    << Resp({"RPUSH", "dcmds"}) << -1;
    QTest::newRow("GET non-ASCII key")
        << "GET" << QStringLiteral("\u00E4") << QStringList() << QByteArray("$-1\r\n")
        << QByteArray("*2\r\n$3\r\nGET\r\n$1\r\n\xE4\r\n") << -1;
}

void RedisWireTest::commandBytes() {
    QFETCH(QString, op);
    QFETCH(QString, key);
    QFETCH(QStringList, values);
    QFETCH(QByteArray, reply);
    QFETCH(QByteArray, expected);
    QFETCH(int, size);

    RecordingServer server(Address, {ScriptedAnswer::Bytes(reply)});
    {
        TRedisClient client(Address, server.Port());
        client.Connect();
        if (op == QLatin1String("GET"))
            client.GET(key);
        else if (op == QLatin1String("SET"))
            client.SET(key, values.value(0));
        else if (op == QLatin1String("DEL"))
            client.DEL(QStringList{key} + values);
        else if (op == QLatin1String("RPUSH"))
            client.RPUSH(key, values);
        else
            client.LPUSH(key, values);
    }
    QVERIFY(server.Finish());
    QCOMPARE(server.Commands(), QList<QByteArray>{expected});
    QCOMPARE(server.Trailing(), QByteArray());
    if (size >= 0)
        QCOMPARE(server.Commands().value(0).size(), size);
}

void RedisWireTest::connectAndCloseSendNothing_data() {
    QTest::addColumn<bool>("disconnect");
    QTest::newRow("Disconnect") << true;
    QTest::newRow("release") << false;
}

void RedisWireTest::connectAndCloseSendNothing() {
    QFETCH(bool, disconnect);
    RecordingServer server(Address, {});
    {
        TRedisClient client(Address, server.Port());
        client.Connect();
        QVERIFY(client.IsConnected());
        if (disconnect) {
            client.Disconnect();
            QVERIFY(!client.IsConnected());
            client.Disconnect(); // a second close does nothing and does not fail
        }
    }
    QVERIFY(server.Finish()); // the server saw the connection end
    QVERIFY(server.Commands().isEmpty());
    QCOMPARE(server.Trailing(), QByteArray());
}

void RedisWireTest::replies_data() {
    QTest::addColumn<QString>("op");
    QTest::addColumn<QList<QByteArray>>("pieces");
    QTest::addColumn<QString>("expected"); // "fail:*" accepts any message of an unfit reply
    QTest::addColumn<bool>("stillOpen");   // whether the connection is still fit for the next command

    auto row = [](const char* name, const char* op, QList<QByteArray> pieces, const QString& expected,
                  bool open) {
        QTest::newRow(name) << QString::fromLatin1(op) << pieces << expected << open;
    };
    QList<QByteArray> byteByByte;
    for (const char c : QByteArray("$11\r\nhello world\r\n"))
        byteByByte << QByteArray(1, c);

    // String replies.
    row("bulk", "GET", {"$5\r\nhello\r\n"}, "value:hello", true);
    row("bulk decoded in ANSI", "GET", {"$5\r\nh\xE4llo\r\n"}, QStringLiteral("value:h\u00E4llo"), true);
    row("bulk byte by byte", "GET", byteByByte, "value:hello world", true);
    row("bulk header and payload apart", "GET", {"$5\r", "\nhel", "lo", "\r\n"}, "value:hello", true);
    row("empty bulk is a value", "GET", {"$0\r\n\r\n"}, "value:", true);
    row("nil bulk", "GET", {"$-1\r\n"}, "nil", true);
    row("nil array", "GET", {"*-1\r\n"}, "nil", true);
    row("status", "GET", {"+OK\r\n"}, "value:OK", true);
    row("integer as text", "GET", {":007\r\n"}, "value:007", true);
    row("error reply", "GET", {"-ERR x\r\n"}, "fail:ERR x", true);
    row("error reply in pieces", "GET", {"-WRONG", "TYPE Operation\r", "\n"}, "fail:WRONGTYPE Operation",
        true);
    row("array", "GET", {"*1\r\n$1\r\na\r\n"}, "fail:*", false);
    row("RESP3 map", "GET", {"%1\r\n+a\r\n+b\r\n"}, "fail:*", false);
    row("RESP3 null", "GET", {"_\r\n"}, "fail:*", false);
    row("garbage", "GET", {"hello\r\n"}, "fail:*", false);
    row("negative bulk length", "GET", {"$-2\r\n"}, "fail:*", false);
    // GET takes a value up to 64 KiB; a longer one is left unread, so the connection ends.
    row("bulk at the value bound", "GET", {"$65536\r\n", QByteArray(65536, 'x'), "\r\n"},
        QStringLiteral("value:") + QString(65536, u'x'), true);
    row("bulk past the value bound", "GET", {"$65537\r\n", QByteArray(65537, 'x'), "\r\n"},
        "fail:Unexpected reply: $65537", false);
    row("bulk of 512 MiB announced", "GET", {"$536870912\r\n"}, "fail:Unexpected reply: $536870912", false);
    row("SET OK", "SET", {"+OK\r\n"}, "true", true);
    row("SET nil", "SET", {"$-1\r\n"}, "false", true);
    row("SET error", "SET", {"-ERR x\r\n"}, "fail:ERR x", true);

    // Integer replies.
    row("integer", "DEL", {":3\r\n"}, "int:3", true);
    row("integer in pieces", "DEL", {":1", "2", "\r", "\n"}, "int:12", true);
    row("integer lowest", "DEL", {":-2147483648\r\n"}, "int:-2147483648", true);
    row("integer highest", "DEL", {":2147483647\r\n"}, "int:2147483647", true);
    row("integer beyond 32 bits", "DEL", {":99999999999\r\n"}, "fail:*", true);
    row("integer just beyond 32 bits", "DEL", {":2147483648\r\n"}, "fail:*", true);
    row("integer with junk", "DEL", {":12x\r\n"}, "fail:*", true);
    row("integer empty", "DEL", {":\r\n"}, "fail:*", true);
    row("status to integer command", "DEL", {"+OK\r\n"}, "fail:*", true);
    row("nil bulk to integer command", "DEL", {"$-1\r\n"}, "int:-1", true);
    row("nil array to integer command", "DEL", {"*-1\r\n"}, "fail:*", true);
    row("bulk to integer command", "DEL", {"$1\r\n5\r\n"}, "fail:*", false);
    row("empty array to integer command", "DEL", {"*0\r\n"}, "fail:*", false);
    row("error to integer command", "DEL", {"-ERR x\r\n"}, "fail:ERR x", true);
}

void RedisWireTest::replies() {
    QFETCH(QString, op);
    QFETCH(QList<QByteArray>, pieces);
    QFETCH(QString, expected);
    QFETCH(bool, stillOpen);

    RecordingServer server(Address, {ScriptedAnswer::Pieces(pieces), ScriptedAnswer::Bytes("+next\r\n")});
    TRedisClient client(Address, server.Port());
    client.Connect();

    const QString outcome = Outcome(client, op);
    if (expected == QLatin1String("fail:*"))
        QVERIFY2(outcome.startsWith(QLatin1String("fail:")), qPrintable(outcome));
    else
        QCOMPARE(outcome, expected);

    // After a reply that stopped midway the client must not read its rest as the next reply.
    QCOMPARE(client.IsConnected(), stillOpen);
    QCOMPARE(Outcome(client, QStringLiteral("GET")),
             stillOpen ? QStringLiteral("value:next") : QStringLiteral("broken:Not connected"));
    client.Disconnect();
    QVERIFY(server.Finish());
}

void RedisWireTest::serverHangsUpWithoutAnswer() {
    RecordingServer server(Address, {ScriptedAnswer::HangUp()});
    TRedisClient client(Address, server.Port());
    client.Connect();
    QVERIFY_THROWS_EXCEPTION(RedisConnectionError, client.GET(QStringLiteral("firmware")));
    QVERIFY(!client.IsConnected());
    QVERIFY(server.Finish());
    QCOMPARE(server.Commands().size(), 1);
}

void RedisWireTest::serverNeverAnswers() {
    RecordingServer server(Address, {ScriptedAnswer::Never()});
    TRedisClient client(Address, server.Port(), TRedisClient::DefaultConnectTimeout, 200ms);
    client.Connect();
    try {
        client.RPUSH(QStringLiteral("dcmds"), {QStringLiteral("a")});
        QFAIL("RPUSH without a reply succeeded");
    } catch (const RedisConnectionError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Reply time-out"));
    }
    QVERIFY(!client.IsConnected());
    QVERIFY(server.Finish()); // the client closed the connection when it gave up
}

// The bound covers the whole reply: a device that keeps sending a byte now and then cannot hold
// the window longer than that.
void RedisWireTest::serverTricklesPastTheBound() {
    RecordingServer server(Address, {ScriptedAnswer::Trickle({":", "1", "2", "3", "4", "5", "\r\n"}, 100)});
    TRedisClient client(Address, server.Port(), TRedisClient::DefaultConnectTimeout, 250ms);
    client.Connect();
    try {
        client.DEL({QStringLiteral("dcmds")});
        QFAIL("DEL finished although its reply took longer than the bound");
    } catch (const RedisConnectionError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Reply time-out"));
    }
    QVERIFY(!client.IsConnected());
    QVERIFY(server.Finish());
}

// One deadline covers the whole command: a device that reads a little now and then cannot stretch
// the send. Each MiB of the command adds timePerMiB to it, so a big push to a slow device is
// still allowed to finish.
void RedisWireTest::slowReaderWithinOneDeadline_data() {
    QTest::addColumn<int>("timePerMiBMs");
    QTest::addColumn<QString>("expected");

    QTest::newRow("no time per MiB") << 0 << "broken:Send time-out";
    QTest::newRow("1 s per MiB") << 1000 << "int:256";
}

void RedisWireTest::slowReaderWithinOneDeadline() {
    QFETCH(int, timePerMiBMs);
    QFETCH(QString, expected);

    // 16 MiB: far more than the socket buffers hold; the device takes 64 KiB every 5 ms (about a
    // second for the whole), each piece well within the 300 ms bound.
    const QStringList lines(256, QString(64 * 1024 - 1, u'x'));
    RecordingServer server(Address, {ScriptedAnswer::Bytes(":256\r\n")}, 5);
    TRedisClient client(Address, server.Port(), TRedisClient::DefaultConnectTimeout, 300ms,
                        std::chrono::milliseconds(timePerMiBMs));
    client.Connect();
    QElapsedTimer timer;
    timer.start();
    QString outcome;
    try {
        outcome = QStringLiteral("int:") + QString::number(client.RPUSH(QStringLiteral("dcmds"), lines));
    } catch (const RedisConnectionError& e) {
        outcome = QStringLiteral("broken:") + e.Message();
    }
    QCOMPARE(outcome, expected);
    if (timePerMiBMs == 0) {
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QVERIFY(!client.IsConnected());
    }
    client.Disconnect();
    QVERIFY(server.Finish());
}

// The stall watch: a device that stops taking the command, or never replies, is told once per
// command while the command still runs to its own limit; a device that keeps reading is never told.
void RedisWireTest::stallWatch_data() {
    QTest::addColumn<QString>("device");
    QTest::addColumn<int>("lineCount"); // lines of 64 KiB pushed
    QTest::addColumn<QString>("expected");
    QTest::addColumn<int>("stalls");

    // A listener whose connections are never accepted: the system's buffers fill, then nothing moves.
    QTest::newRow("stops reading") << "never reads" << 256 << "broken:Send time-out" << 1;
    QTest::newRow("reads, never replies") << "never replies" << 1 << "broken:Reply time-out" << 1;
    // Small enough that what waits in the system's buffers when the last byte is sent is read well
    // within the watch's time.
    QTest::newRow("keeps reading") << "reads steadily" << 16 << "int:16" << 0;
}

void RedisWireTest::stallWatch() {
    QFETCH(QString, device);
    QFETCH(int, lineCount);
    QFETCH(QString, expected);
    QFETCH(int, stalls);

    const QStringList lines(lineCount, QString(64 * 1024 - 1, u'x'));
    std::unique_ptr<RecordingServer> server;
    TestSockets::Handle listener = TestSockets::Invalid;
    quint16 port = 0;
    if (device == u"never reads") {
        listener = TestSockets::Bind(Address.toLatin1(), 0, 1, &port, 4096);
        QVERIFY(listener != TestSockets::Invalid);
    } else {
        const bool answers = device == u"reads steadily";
        server = std::make_unique<RecordingServer>(
            Address,
            QList<ScriptedAnswer>{answers
                                      ? ScriptedAnswer::Bytes(":" + QByteArray::number(lineCount) + "\r\n")
                                      : ScriptedAnswer::Never()},
            answers ? 5 : 0);
        port = server->Port();
    }
    TRedisClient client(Address, port, TRedisClient::DefaultConnectTimeout, 1500ms, 0ms);
    int told = 0;
    client.SetStallWatch(400ms, [&told] { ++told; });
    client.Connect();
    QString outcome;
    try {
        outcome = QStringLiteral("int:") + QString::number(client.RPUSH(QStringLiteral("dcmds"), lines));
    } catch (const RedisConnectionError& e) {
        outcome = QStringLiteral("broken:") + e.Message();
    }
    client.Disconnect();
    if (listener != TestSockets::Invalid)
        TestSockets::Close(listener);
    QCOMPARE(outcome, expected);
    QCOMPARE(told, stalls);
    if (server)
        QVERIFY(server->Finish());
}

// A device that answers a command twice: the second answer must not be taken for the reply to the
// next command. Bytes that wait before a command is sent put the stream out of step.
void RedisWireTest::secondReplyPutsTheStreamOutOfStep_data() {
    QTest::addColumn<QList<QByteArray>>("pieces");

    QTest::newRow("both in one segment") << QList<QByteArray>{"+OK\r\n$3\r\nold\r\n"};
    QTest::newRow("second one apart") << QList<QByteArray>{"+OK\r\n", "$3\r\nold\r\n"};
}

void RedisWireTest::secondReplyPutsTheStreamOutOfStep() {
    QFETCH(QList<QByteArray>, pieces);

    RecordingServer server(Address, {ScriptedAnswer::Pieces(pieces)});
    TRedisClient client(Address, server.Port());
    client.Connect();
    QCOMPARE(Outcome(client, QStringLiteral("SET")), QStringLiteral("true"));
    std::this_thread::sleep_for(100ms); // the second reply has arrived
    QCOMPARE(Outcome(client, QStringLiteral("GET")),
             QStringLiteral("fail:Unexpected reply: bytes from the device before the command"));
    QVERIFY(!client.IsConnected());
    QVERIFY(server.Finish());
    QCOMPARE(server.Commands().size(), 1); // the GET never left
    QCOMPARE(server.Trailing(), QByteArray());
}

void RedisWireTest::connectFails_data() {
    QTest::addColumn<QString>("host");
    QTest::addColumn<bool>("refusedPort");

    QTest::newRow("refused") << Address << true;
    QTest::newRow("IPv6 loopback text") << "::1" << false;
    QTest::newRow("IPv6 mapped text") << "::ffff:127.0.0.24" << false;
    QTest::newRow("empty host") << "" << false;
}

void RedisWireTest::connectFails() {
    QFETCH(QString, host);
    QFETCH(bool, refusedPort);

    // A bound socket that does not listen holds a port that refuses every connect.
    quint16 port = 0;
    const TestSockets::Handle holder = TestSockets::Bind(Address.toLatin1(), 0, -1, &port);
    QVERIFY(holder != TestSockets::Invalid);

    TRedisClient client(host, refusedPort ? port : Loopback::KeyStorePort);
    QVERIFY_THROWS_EXCEPTION(RedisConnectionError, client.Connect());
    QVERIFY(!client.IsConnected());
    QVERIFY_THROWS_EXCEPTION(RedisConnectionError, client.GET(QStringLiteral("firmware")));
    TestSockets::Close(holder);
}

void RedisWireTest::hostNameResolvesToIpv4() {
    RecordingServer server(QString::fromLatin1(Loopback::RedisAnyPort),
                           {ScriptedAnswer::Bytes("$2\r\nok\r\n")});
    TRedisClient client(QStringLiteral("localhost"), server.Port());
    client.Connect();
    QCOMPARE(client.GET(QStringLiteral("firmware")).Value(), QStringLiteral("ok"));
    client.Disconnect();
    QVERIFY(server.Finish());
}

// Through the client: texts whose every reading is a loopback address (127.0.0.170, where a
// listener waits) are refused before any connection.
void RedisWireTest::oddAddressTextsConnectNowhere_data() {
    QTest::addColumn<QString>("host");

    QTest::newRow("final line break") << QString::fromLatin1(Loopback::RedisAddressText) + u'\n';
    QTest::newRow("octal last number") << "127.0.0.0252";
    QTest::newRow("leading zero") << "127.00.0.170";
}

void RedisWireTest::oddAddressTextsConnectNowhere() {
    QFETCH(QString, host);

    quint16 port = 0;
    const TestSockets::Handle listener = TestSockets::Bind(Loopback::RedisAddressText, 0, 1, &port);
    QVERIFY(listener != TestSockets::Invalid);

    TRedisClient client(host, port);
    try {
        client.Connect();
        QFAIL("an odd address text was connected to");
    } catch (const RedisConnectionError& e) {
        QCOMPARE(e.Message(), QStringLiteral("Not an IPv4 host: ") + host);
    }
    QVERIFY(!client.IsConnected());
    QVERIFY(!TestSockets::WaitFor(listener, POLLIN, 0)); // no connection waits at the listener
    TestSockets::Close(listener);
}

void RedisWireTest::constructionMakesNoConnection() {
    // Nothing listens on this port: a client that tried it would fail here.
    TRedisClient client(Address, 1);
    QVERIFY(!client.IsConnected());
    client.Disconnect();
}

QTEST_GUILESS_MAIN(RedisWireTest)
#include "RedisWireTest.moc"
