// The update page check against real loopback servers: each way a server answers or fails to, as
// the status and time or the reason reported, and URLs refused before any connection.
#include "cloud/PageCheck.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/net/TestSockets.h"
#include "loopback/Addresses.h"

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QTest>

#include <atomic>
#include <chrono>
#include <memory>
#include <thread>

#ifndef _WIN32
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#endif

namespace {

// Short limits so the silent servers end the check in a second or two, each limit apart from the
// others; a ceiling of 1 KiB.
PageCheckOptions TestOptions() {
    PageCheckOptions options;
    options.connectSeconds = 2;
    options.stallSeconds = 1;
    options.totalSeconds = 5;
    options.maxBodyBytes = 1024;
    return options;
}

// Far more than any limit of TestOptions ever takes, however busy the machine: only a hang fails.
constexpr qint64 kNoHangMs = 60000;

// Takes each connection, waits for the request, and resets the connection instead of answering.
class ResettingServer {
public:
    explicit ResettingServer(const QByteArray& address) {
        m_listener = TestSockets::Bind(address, 0, 8, &m_port);
        m_thread = std::thread([this] { Serve(); });
    }
    ~ResettingServer() {
        m_stopping = true;
        m_thread.join();
        TestSockets::Close(m_listener);
    }
    quint16 Port() const { return m_port; }

private:
    void Serve() {
        while (!m_stopping) {
            if (!TestSockets::WaitFor(m_listener, POLLIN, 20))
                continue;
            const TestSockets::Handle client = TestSockets::Accept(m_listener);
            if (client == TestSockets::Invalid)
                continue;
            TestSockets::WaitFor(client, POLLIN, 5000);
            // A zero linger turns the close into a reset.
            const linger abort{1, 0};
            ::setsockopt(client, SOL_SOCKET, SO_LINGER, reinterpret_cast<const char*>(&abort), sizeof abort);
            TestSockets::Close(client);
        }
    }

    TestSockets::Handle m_listener = TestSockets::Invalid;
    quint16 m_port = 0;
    std::atomic<bool> m_stopping{false};
    std::thread m_thread;
};

#ifndef _WIN32
// A listener whose backlog of none one connection already fills and that never accepts: the system
// drops the next connect's SYN, so that connect gets no reply at all until its limit.
class FullBacklog {
public:
    explicit FullBacklog(const QByteArray& address) {
        m_listener = TestSockets::Bind(address, 0, 0, &m_port);
        m_filler = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in to{};
        to.sin_family = AF_INET;
        to.sin_port = htons(m_port);
        ::inet_pton(AF_INET, address.constData(), &to.sin_addr);
        if (::connect(m_filler, reinterpret_cast<const sockaddr*>(&to), sizeof to) != 0)
            m_port = 0;
    }
    ~FullBacklog() {
        TestSockets::Close(m_filler);
        TestSockets::Close(m_listener);
    }
    quint16 Port() const { return m_port; }

private:
    quint16 m_port = 0;
    TestSockets::Handle m_listener;
    TestSockets::Handle m_filler;
};
#endif

// A port bound on the address but never listening: every connect to it is refused.
class RefusingPort {
public:
    explicit RefusingPort(const QByteArray& address) : m_socket(TestSockets::Bind(address, 0, -1, &m_port)) {}
    ~RefusingPort() { TestSockets::Close(m_socket); }
    quint16 Port() const { return m_port; }

private:
    quint16 m_port = 0;
    TestSockets::Handle m_socket;
};

} // namespace

class PageCheckTest : public QObject {
    Q_OBJECT

private slots:
    void server_data();
    void server();
    void refusedUrl_data();
    void refusedUrl();
    void cancelled();
};

void PageCheckTest::server_data() {
    // RawHttpServer's "close", "hang", "endless", "trickle" (the reply from its start on, a byte per
    // 100 ms), "trickle page" (the same after the headers); or "refused", "reset", "full backlog"
    QTest::addColumn<QString>("behaviour");
    QTest::addColumn<QByteArray>("reply"); // {target}: the base of a second server
    QTest::addColumn<long>("status");      // 0: no answer
    QTest::addColumn<bool>("ok");
    QTest::addColumn<QString>("text"); // a pattern for the whole text

    const QByteArray endless = "HTTP/1.1 200 OK\r\n\r\n";
    QTest::newRow("200") << "close" << RawHttpServer::TextResponse("200 OK", "<html>update</html>") << 200L
                         << true << "200 in \\d+ ms";
    QTest::newRow("204 without a body")
        << "close" << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << 204L << true << "204 in \\d+ ms";
    QTest::newRow("404") << "close" << RawHttpServer::TextResponse("404 Not Found", "none") << 404L << false
                         << "404 in \\d+ ms";
    QTest::newRow("500 without a length")
        << "close" << QByteArray("HTTP/1.1 500 Oops\r\n\r\nbroken") << 500L << false << "500 in \\d+ ms";
    QTest::newRow("302 not followed")
        << "close" << QByteArray("HTTP/1.1 302 Found\r\nLocation: {target}/\r\nContent-Length: 0\r\n\r\n")
        << 302L << true << "302 in \\d+ ms";
    QTest::newRow("100 then 200") << "close"
                                  << QByteArray("HTTP/1.1 100 Continue\r\n\r\n") +
                                         RawHttpServer::TextResponse("200 OK", "page")
                                  << 200L << true << "200 in \\d+ ms";
    // Left to run, each of these would end at a limit as "timed out".
    QTest::newRow("endless body past the ceiling")
        << "endless" << endless << 200L << true << "200 in \\d+ ms";
    QTest::newRow("huge length announced, endless body")
        << "endless" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\n") << 200L << true
        << "200 in \\d+ ms";
    QTest::newRow("404 page past the ceiling")
        << "close" << RawHttpServer::TextResponse("404 Not Found", QByteArray(5000, 'n')) << 404L << false
        << "404 in \\d+ ms";

    QTest::newRow("connection refused")
        << "refused" << QByteArray() << 0L << false << "no answer: connection refused";
    // Each limit named by its own words, with TestOptions' values.
    QTest::newRow("never answers") << "hang" << QByteArray() << 0L << false
                                   << "no answer: nothing of the page came for 1 s";
    QTest::newRow("stalls in the page")
        << "hang" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << 0L << false
        << "no answer: nothing of the page came for 1 s";
    // Bytes keep coming, but none of the page (the status line and headers count for nothing).
    QTest::newRow("status and headers trickle")
        << "trickle" << RawHttpServer::TextResponse("200 OK", "page") << 0L << false
        << "no answer: nothing of the page came for 1 s";
    QTest::newRow("page trickles") << "trickle page"
                                   << RawHttpServer::TextResponse("200 OK", QByteArray(200, 'p')) << 0L
                                   << false << "no answer: not done after 5 s";
    QTest::newRow("connection never taken")
        << "full backlog" << QByteArray() << 0L << false << "no answer: no connection after 2 s";
    QTest::newRow("closes without answering")
        << "close" << QByteArray() << 0L << false << "no answer: closed without an answer";
    QTest::newRow("resets") << "reset" << QByteArray() << 0L << false << "no answer: connection reset";
    QTest::newRow("closes short of the length")
        << "close" << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << 0L << false
        << "no answer: closed before the page was whole";
    QTest::newRow("garbage instead of a status line")
        << "close" << QByteArray("\x1b[2Jhello\r\n\r\n") << 0L << false << "no answer: not an HTTP answer";
    QTest::newRow("status that is no number")
        << "close" << QByteArray("HTTP/1.1 2x0 OK\r\nContent-Length: 0\r\n\r\n") << 0L << false
        << "no answer: not an HTTP answer";
    QTest::newRow("interim 102 alone") << "close" << QByteArray("HTTP/1.1 102 Processing\r\n\r\n") << 0L
                                       << false << "no answer: interim response other than 100 Continue";
}

void PageCheckTest::server() {
    QFETCH(QString, behaviour);
    QFETCH(QByteArray, reply);
    QFETCH(long, status);
    QFETCH(bool, ok);
    QFETCH(QString, text);
#ifdef _WIN32
    if (behaviour == u"reset")
        QSKIP("Wine closes a socket with a zero linger as an orderly close, never with a reset: the reset "
              "cannot be shown under Wine");
    if (behaviour == u"full backlog")
        QSKIP("Windows refuses a connect past a full backlog rather than leave it unanswered: a connect "
              "that gets no reply on loopback is shown on Linux");
#endif

    std::unique_ptr<RawHttpServer> server;
    std::unique_ptr<ResettingServer> resetting;
    std::unique_ptr<RefusingPort> refusing;
#ifndef _WIN32
    std::unique_ptr<FullBacklog> fullBacklog;
#endif
    RawHttpServer target(Loopback::HttpDirect);
    target.SetReply(RawHttpServer::TextResponse("200 OK", "elsewhere"));
    quint16 port = 0;
    if (behaviour == u"refused") {
        refusing = std::make_unique<RefusingPort>(Loopback::HttpServer);
        port = refusing->Port();
    } else if (behaviour == u"reset") {
        resetting = std::make_unique<ResettingServer>(Loopback::HttpServer);
        port = resetting->Port();
#ifndef _WIN32
    } else if (behaviour == u"full backlog") {
        fullBacklog = std::make_unique<FullBacklog>(Loopback::HttpServer);
        port = fullBacklog->Port();
#endif
    } else {
        server = std::make_unique<RawHttpServer>(Loopback::HttpServer);
        reply.replace("{target}", target.Base().toLatin1());
        server->SetReply(reply, behaviour == u"hang" ? RawHttpServer::AfterReply::Hang
                                                     : RawHttpServer::AfterReply::Close);
        if (behaviour == u"endless")
            server->SetEndlessBody(QByteArray(4096, 'e'));
        if (behaviour.startsWith(u"trickle"))
            server->SetTrickle(behaviour == u"trickle page" ? reply.indexOf("\r\n\r\n") + 4 : 0,
                               std::chrono::milliseconds(100));
        port = server->Port();
    }
    QVERIFY(port != 0);

    QElapsedTimer timer;
    timer.start();
    const PageCheckResult result = PageCheck::Run(
        QStringLiteral("http://%1:%2/update").arg(Loopback::HttpServer).arg(port), TestOptions());
    QVERIFY2(timer.elapsed() < kNoHangMs, qPrintable(result.text));

    QVERIFY2(QRegularExpression(QRegularExpression::anchoredPattern(text)).match(result.text).hasMatch(),
             qPrintable(result.text));
    QCOMPARE(result.answered, status != 0);
    QCOMPARE(result.status, status);
    QCOMPARE(result.Ok(), ok);
    QVERIFY(result.milliseconds >= 0);
    if (result.answered)
        QCOMPARE(result.text, QStringLiteral("%1 in %2 ms").arg(status).arg(result.milliseconds));
    if (result.text.endsWith(u" s"))
        QVERIFY(result.milliseconds >= 1000); // the limit named was waited out, not cut short
    if (server)
        QCOMPARE(server->ConnectionCount(), 1); // nothing retried
    QCOMPARE(target.ConnectionCount(), 0);      // no redirect followed
}

void PageCheckTest::refusedUrl_data() {
    QTest::addColumn<QString>("url"); // {address}:{port} stands for a listening server
    QTest::addColumn<QString>("reason");

    QTest::newRow("https") << "https://{address}:{port}/"
                           << "not an http:// URL";
    QTest::newRow("other scheme") << "ftp://{address}:{port}/"
                                  << "";
    QTest::newRow("no scheme") << "{address}:{port}/"
                               << "";
    QTest::newRow("empty") << ""
                           << "";
    QTest::newRow("hexadecimal host") << "http://0x7f.0.0.4:{port}/"
                                      << "";
    QTest::newRow("leading zero in the host") << "http://127.0.0.04:{port}/"
                                              << "";
    QTest::newRow("bad port") << "http://{address}:99999/"
                              << "";
    QTest::newRow("line break in the path") << "http://{address}:{port}/a\r\nX-Extra: 1"
                                            << "";
}

// Refused before any connection, with HttpUrl's reason: one line of this program's own words.
void PageCheckTest::refusedUrl() {
    QFETCH(QString, url);
    QFETCH(QString, reason);
    RawHttpServer server(Loopback::HttpServer);
    server.SetReply(RawHttpServer::TextResponse("200 OK", "page"));
    url.replace(QStringLiteral("{address}"), QString::fromLatin1(Loopback::HttpServer));
    url.replace(QStringLiteral("{port}"), QString::number(server.Port()));

    const PageCheckResult result = PageCheck::Run(url, TestOptions());
    QVERIFY(!result.answered);
    QVERIFY(!result.Ok());
    QVERIFY2(result.text.startsWith(u"no answer: ") && result.text.size() > 11, qPrintable(result.text));
    if (!reason.isEmpty())
        QCOMPARE(result.text, QStringLiteral("no answer: ") + reason);
    QVERIFY(!result.text.contains(QRegularExpression(QStringLiteral("[\\x00-\\x1f\\x7f]"))));
    QCOMPARE(server.ConnectionCount(), 0);
}

// Called off while the server says nothing: the check ends as cancelled, long before its limits.
void PageCheckTest::cancelled() {
    RawHttpServer server(Loopback::HttpServer);
    server.SetReply(QByteArray(), RawHttpServer::AfterReply::Hang);
    std::atomic<bool> stop{false};
    PageCheckOptions options = TestOptions();
    options.stallSeconds = 120;
    options.totalSeconds = 120;
    options.cancelled = [&stop] { return stop.load(); };
    std::jthread caller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.store(true);
    });

    const PageCheckResult result = PageCheck::Run(server.Base() + "/", options);
    QCOMPARE(result.text, QStringLiteral("no answer: cancelled"));
    QVERIFY(!result.answered);
    QVERIFY(result.milliseconds < options.totalSeconds * 1000);
}

QTEST_GUILESS_MAIN(PageCheckTest)
#include "PageCheckTest.moc"
