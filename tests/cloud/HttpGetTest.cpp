// The HTTP GET against real loopback servers: the exact request bytes, how each server behaviour
// ends, charsets over the wire, proxy settings ignored, and https with test certificates.
#include "cloud/CurlLibrary.h"
#include "cloud/HttpBodyTooLarge.h"
#include "cloud/HttpCancelled.h"
#include "cloud/HttpClient.h"
#include "cloud/HttpError.h"
#include "cloud/UpdateScript.h"
#include "fixtures/http/HttpsServer.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/http/TestCertificates.h"
#include "loopback/Addresses.h"

#include <QTest>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <thread>

#ifdef __GLIBC__
#include <malloc.h>
#endif

namespace {

const QByteArray Accept = "Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8\r\n";
const QByteArray UserAgent = "User-Agent: Mozilla/3.0 (compatible; Indy Library)\r\n";

QByteArray ExpectedRequest(const QByteArray& target, const QByteArray& host) {
    return "GET " + target + " HTTP/1.1\r\nHost: " + host + "\r\n" + Accept + UserAgent + "\r\n";
}

// Every character as %XX: libcurl reads such a host as the one encoded.
QString PercentEncoded(const QString& text) {
    QString encoded;
    for (const QChar c : text)
        encoded += u'%' + QString::number(c.unicode(), 16).toUpper();
    return encoded;
}

// The dotted quad in a form of numbers that the system's parser (and libcurl's own) reads as the
// same address: "hex" with the first number as 0x, "short" with the last three folded into one,
// "zero" with a leading zero on the last.
QString NumberForm(const QString& address, const QString& form) {
    const QStringList n = address.split(u'.');
    if (form == u"hex")
        return QStringLiteral("0x") + QString::number(n[0].toInt(), 16) + u'.' + n.mid(1).join(u'.');
    if (form == u"short")
        return n[0] + u'.' + QString::number(n[1].toInt() << 16 | n[2].toInt() << 8 | n[3].toInt());
    return n.mid(0, 3).join(u'.') + QStringLiteral(".0") + n[3];
}

#ifdef __GLIBC__
// The bytes the process has allocated, in use, as glibc counts them: a buffer counts whole whether
// or not its pages were touched.
qint64 Allocated() {
    const struct mallinfo2 info = mallinfo2();
    return qint64(info.uordblks + info.hblkhd);
}
#endif

// Restores an environment variable when the test leaves, however it leaves.
class EnvironmentOverride {
public:
    EnvironmentOverride(const char* name, const QByteArray& value)
        : m_name(name), m_had(qEnvironmentVariableIsSet(name)), m_old(qgetenv(name)) {
        qputenv(name, value);
    }
    ~EnvironmentOverride() {
        if (m_had)
            qputenv(m_name, m_old);
        else
            qunsetenv(m_name);
    }

private:
    const char* m_name;
    bool m_had;
    QByteArray m_old;
};

} // namespace

class HttpGetTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void requestBytes_data();
    void requestBytes();
    void refusedBeforeConnecting_data();
    void refusedBeforeConnecting();
    void hostBeyondAsciiConnectsNowhere();
    void serverBehaviour_data();
    void serverBehaviour();
    void slowBody_data();
    void slowBody();
    void announcedLengthNotHeld_data();
    void announcedLengthNotHeld();
    void cancelled_data();
    void cancelled();
    void bodyCeiling_data();
    void bodyCeiling();
    void charsetOnTheWire();
    void proxyEnvironmentIgnored();
    void freshConnectionEachTime();
    void httpsTrusted_data();
    void httpsTrusted();
    void httpsRefused_data();
    void httpsRefused();

private:
    std::unique_ptr<TestCertificates> m_certificates;
    // Keeps the never-answering case short; the program's own bound is the default stall limit.
    HttpOptions m_http = [] {
        HttpOptions options;
        options.stallSeconds = 1;
        return options;
    }();
};

void HttpGetTest::initTestCase() {
    m_certificates = std::make_unique<TestCertificates>();
}

void HttpGetTest::cleanup() {
    m_http.trustedCaFile.clear();
    m_http.stallSeconds = 1;
}

void HttpGetTest::requestBytes_data() {
    QTest::addColumn<QString>("url"); // %1 stands for 127.0.0.x:port
    QTest::addColumn<QByteArray>("target");

    QTest::newRow("root") << "http://%1/" << QByteArray("/");
    QTest::newRow("no path") << "http://%1" << QByteArray("/");
    QTest::newRow("scheme in any case") << "hTTp://%1/s.txt" << QByteArray("/s.txt");
    QTest::newRow("user info dropped") << "http://user:secret@%1/a" << QByteArray("/a");
    QTest::newRow("fragment dropped from query") << "http://%1/a?b=1#frag" << QByteArray("/a?b=1");
    QTest::newRow("fragment dropped from path") << "http://%1/a#frag" << QByteArray("/a");
    QTest::newRow("dot segments kept") << "http://%1/a/../b/./c" << QByteArray("/a/../b/./c");
    QTest::newRow("query unchanged") << "http://%1/p?x=%41%zz&y=a+b&&z=/?"
                                     << QByteArray("/p?x=%41%zz&y=a+b&&z=/?");
    QTest::newRow("backslash before the query")
        << "http://%1\\dir\\f.txt?q=a\\b" << QByteArray("/dir/f.txt?q=a\\b");
    QTest::newRow("beyond ascii as ?")
        << QStringLiteral("http://%1/\u00E4pfel?s=\u20AC") << QByteArray("/?pfel?s=?");
}

void HttpGetTest::requestBytes() {
    QFETCH(QString, url);
    QFETCH(QByteArray, target);
    RawHttpServer server(Loopback::HttpWire);
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");

    QCOMPARE(HttpGet(url.arg(server.HostAndPort()), m_http), QStringLiteral("ok"));
    QCOMPARE(server.Requests(), QList<QByteArray>{ExpectedRequest(target, server.HostAndPort().toLatin1())});
}

void HttpGetTest::refusedBeforeConnecting_data() {
    QTest::addColumn<QString>("url");
    QTest::newRow("empty") << "";
    QTest::newRow("no scheme") << "%1/script.txt";
    QTest::newRow("other scheme") << "ftp://%1/script.txt";
    QTest::newRow("header injection") << "http://%1/a HTTP/1.1\r\nX-Extra: 1\r\n\r\n";
    QTest::newRow("percent-encoded host") << "http://{encoded address}:{port}/";
    QTest::newRow("hexadecimal host") << "http://{hex address}:{port}/";
    QTest::newRow("short form host") << "http://{short address}:{port}/";
    QTest::newRow("leading zero in the host") << "http://{zero address}:{port}/";
}

void HttpGetTest::refusedBeforeConnecting() {
    QFETCH(QString, url);
    RawHttpServer server(Loopback::HttpWire);
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 2\r\n\r\nok");
    if (url.contains("%1"))
        url = url.arg(server.HostAndPort());
    url.replace("{encoded address}", PercentEncoded(Loopback::HttpWire));
    for (const char* form : {"hex", "short", "zero"})
        url.replace(QStringLiteral("{%1 address}").arg(form), NumberForm(Loopback::HttpWire, form));
    url.replace("{port}", QString::number(server.Port()));
    QVERIFY_THROWS_EXCEPTION(HttpError, HttpGet(url, m_http));
    QCOMPARE(server.ConnectionCount(), 0);
}

// Sent as "127.0.0.160?:port", the host would reach libcurl as 127.0.0.160 port 80 with a query.
void HttpGetTest::hostBeyondAsciiConnectsNowhere() {
    std::unique_ptr<RawHttpServer> portEighty;
    try {
        portEighty = std::make_unique<RawHttpServer>(Loopback::HttpHostGuard, 80);
    } catch (const std::runtime_error&) {
        QSKIP("listening on port 80 takes privileges this run lacks");
    }
    RawHttpServer server(Loopback::HttpHostGuard);
    const QByteArray reply = RawHttpServer::TextResponse("200 OK", "ok");
    portEighty->SetReply(reply);
    server.SetReply(reply);

    const QString url =
        QStringLiteral("http://%1\u00E4:%2/x").arg(Loopback::HttpHostGuard).arg(server.Port());
    QVERIFY_THROWS_EXCEPTION(HttpError, HttpGet(url, m_http));
    QCOMPARE(portEighty->ConnectionCount(), 0);
    QCOMPARE(server.ConnectionCount(), 0);
}

void HttpGetTest::serverBehaviour_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<bool>("succeeds");
    QTest::addColumn<QString>("body");

    QTest::newRow("200 with length") << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nhello")
                                     << false << true << "hello";
    QTest::newRow("299") << QByteArray("HTTP/1.1 299 Whatever\r\nContent-Length: 1\r\n\r\nx") << false << true
                         << "x";
    QTest::newRow("204 empty") << QByteArray("HTTP/1.1 204 No Content\r\n\r\n") << false << true << "";
    QTest::newRow("chunked") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                           "5\r\nhello\r\n6\r\n world\r\n0\r\n\r\n")
                             << false << true << "hello world";
    QTest::newRow("until close") << QByteArray("HTTP/1.1 200 OK\r\n\r\nno length\r\n") << false << true
                                 << "no length\r\n";
    QTest::newRow("100 then 200") << QByteArray("HTTP/1.1 100 Continue\r\n\r\nHTTP/1.1 200 OK\r\n"
                                                "Content-Length: 3\r\n\r\nabc")
                                  << false << true << "abc";
    QTest::newRow("content coding not undone")
        << QByteArray(
               "HTTP/1.1 200 OK\r\nContent-Encoding: gzip\r\nContent-Length: 4\r\n\r\n\x1f\x8b\x08\x08")
        << false << true << QStringLiteral("\u001f\u008b\u0008\u0008");
    QTest::newRow("102 then 200") << QByteArray("HTTP/1.1 102 Processing\r\n\r\nHTTP/1.1 200 OK\r\n"
                                                "Content-Length: 3\r\n\r\nabc")
                                  << false << false << "";
    const QByteArray redirect = " Moved\r\nLocation: /\r\nContent-Length: 3\r\n\r\nabc";
    for (const char* status : {"301", "302", "303", "307"})
        QTest::newRow(status) << "HTTP/1.1 " + QByteArray(status) + redirect << false << false << "";
    QTest::newRow("304") << QByteArray("HTTP/1.1 304 Not Modified\r\n\r\n") << false << false << "";
    QTest::newRow("404") << QByteArray("HTTP/1.1 404 Not Found\r\nContent-Length: 9\r\n\r\nnot found")
                         << false << false << "";
    QTest::newRow("500") << QByteArray("HTTP/1.1 500 Oops\r\n\r\nbroken") << false << false << "";
    QTest::newRow("closed before status line") << QByteArray() << false << false << "";
    QTest::newRow("garbage instead of HTTP") << QByteArray("hello\r\n\r\n") << false << false << "";
    QTest::newRow("closed short of length")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << false << false << "";
    // An announced length only caps the buffer, which grows with what arrives.
    QTest::newRow("huge length announced, closed short")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1099511627776\r\n\r\nabc") << false << false << "";
    QTest::newRow("length announced across many pieces")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 300000\r\n\r\n") + QByteArray(300000, 'Q') << false
        << true << QString(300000, u'Q');
    // Several MiB, through every regrowth of the buffer: no two neighbouring pieces alike, so one out
    // of place shows.
    QByteArray large;
    for (int i = 0; large.size() < (5 << 20); ++i)
        large += QByteArray::number(i) + ',';
    QTest::newRow("several MiB, length announced")
        << "HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(large.size()) + "\r\n\r\n" + large
        << false << true << QString::fromLatin1(large);
    QTest::newRow("several MiB until close")
        << "HTTP/1.1 200 OK\r\n\r\n" + large << false << true << QString::fromLatin1(large);
    QTest::newRow("chunked cut short") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n"
                                                     "5\r\nhel")
                                       << false << false << "";
    QTest::newRow("never answers") << QByteArray() << true << false << "";
    QTest::newRow("stalls in the body")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 10\r\n\r\nabc") << true << false << "";
}

void HttpGetTest::serverBehaviour() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, hang);
    QFETCH(bool, succeeds);
    QFETCH(QString, body);
    RawHttpServer server(Loopback::HttpServer);
    server.SetReply(reply, hang ? RawHttpServer::AfterReply::Hang : RawHttpServer::AfterReply::Close);

    const QString url = server.Base() + "/script.txt";
    if (succeeds)
        QCOMPARE(UpdateScript::Fetch(url, m_http), body);
    else
        QVERIFY_THROWS_EXCEPTION(HttpError, UpdateScript::Fetch(url, m_http));
    QCOMPARE(server.ConnectionCount(), 1); // no redirect followed, nothing retried
}

// A body trickling one byte per 100 ms stays above the stall limit; each failing body would still
// arrive whole, in 4 s, without the bound that ends it.
void HttpGetTest::slowBody_data() {
    QTest::addColumn<int>("bodyBytes");
    QTest::addColumn<long>("averageRateAfterSeconds");
    QTest::addColumn<qint64>("minAverageBytesPerSecond");
    QTest::addColumn<long>("totalSeconds");
    QTest::addColumn<bool>("succeeds");

    QTest::newRow("below the average rate") << 40 << 1L << qint64(1024) << 60L << false;
    QTest::newRow("past the whole GET's limit") << 40 << 1L << qint64(1) << 2L << false;
    QTest::newRow("slow, within both") << 20 << 1L << qint64(2) << 60L << true;
}

void HttpGetTest::slowBody() {
    QFETCH(int, bodyBytes);
    QFETCH(long, averageRateAfterSeconds);
    QFETCH(qint64, minAverageBytesPerSecond);
    QFETCH(long, totalSeconds);
    QFETCH(bool, succeeds);
    const QByteArray body(bodyBytes, 's');
    const QByteArray reply = RawHttpServer::TextResponse("200 OK", body);
    RawHttpServer server(Loopback::HttpSlowBody);
    server.SetReply(reply);
    server.SetTrickle(reply.size() - body.size(), std::chrono::milliseconds(100));
    HttpOptions options = m_http;
    options.averageRateAfterSeconds = averageRateAfterSeconds;
    options.minAverageBytesPerSecond = minAverageBytesPerSecond;
    options.totalSeconds = totalSeconds;

    if (succeeds)
        QCOMPARE(HttpGet(server.Base() + "/", options), QString::fromLatin1(body));
    else
        QVERIFY_THROWS_EXCEPTION(HttpError, HttpGet(server.Base() + "/", options));
}

// A server announcing 200 MiB sends some of it and stalls: meanwhile the GET holds in step with what
// came, never what was announced (once reserved whole and its pages made: 200 MiB resident for a
// few bytes, for as long as the server stalls). Read at each progress call until the stall limit.
void HttpGetTest::announcedLengthNotHeld_data() {
    QTest::addColumn<int>("sentBytes");
    QTest::newRow("a few bytes") << 10;
    QTest::newRow("4 MiB") << (4 << 20);
}

void HttpGetTest::announcedLengthNotHeld() {
#ifndef __GLIBC__
    QSKIP("the bytes allocated are read from glibc's count");
#else
    QFETCH(int, sentBytes);
    RawHttpServer server(Loopback::HttpLargeBody);
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: " + QByteArray::number(qint64(200) << 20) +
                        "\r\n\r\n" + QByteArray(sentBytes, 'b'),
                    RawHttpServer::AfterReply::Hang);
    HttpOptions options = m_http;
    const qint64 before = Allocated();
    qint64 most = before;
    options.cancelled = [&most] {
        most = std::max(most, Allocated());
        return false;
    };

    QVERIFY_THROWS_EXCEPTION(HttpError, HttpClient(options).Get(server.Base() + "/"));
    QVERIFY2(most - before < qint64(32) << 20,
             qPrintable(QStringLiteral("%1 MiB more held").arg((most - before) >> 20)));
#endif
}

// Called off while the server trickles, or while it says nothing at all: the GET ends as cancelled,
// not at its stall or whole limits (30 s here), which would fail it otherwise.
void HttpGetTest::cancelled_data() {
    QTest::addColumn<bool>("silent");
    QTest::newRow("trickling body") << false;
    QTest::newRow("silent server") << true;
}

void HttpGetTest::cancelled() {
    QFETCH(bool, silent);
    const QByteArray reply = RawHttpServer::TextResponse("200 OK", QByteArray(100000, 's'));
    RawHttpServer server(Loopback::HttpSlowBody);
    if (silent) {
        server.SetReply(QByteArray(), RawHttpServer::AfterReply::Hang);
    } else {
        server.SetReply(reply);
        server.SetTrickle(100, std::chrono::milliseconds(100));
    }
    std::atomic<bool> stop{false};
    HttpOptions options = m_http;
    options.stallSeconds = 30;
    options.minAverageBytesPerSecond = 0;
    options.totalSeconds = 30;
    options.cancelled = [&stop] { return stop.load(); };
    std::jthread caller([&stop] {
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
        stop.store(true);
    });
    QVERIFY_THROWS_EXCEPTION(HttpCancelled, HttpGet(server.Base() + "/", options));
}

// With a ceiling of 1024 bytes: a longer body fails as too large, announced or not, never read whole;
// a failed status stays a failed status.
void HttpGetTest::bodyCeiling_data() {
    QTest::addColumn<QByteArray>("reply");
    QTest::addColumn<bool>("endless");
    QTest::addColumn<bool>("hang");
    QTest::addColumn<QString>("failure"); // empty, "too large" or "status"

    const QByteArray untilClose = "HTTP/1.1 200 OK\r\n\r\n";
    QTest::newRow("at the ceiling") << RawHttpServer::TextResponse("200 OK", QByteArray(1024, 'a')) << false
                                    << false << "";
    QTest::newRow("one byte over, no length")
        << untilClose + QByteArray(1025, 'a') << false << false << "too large";
    QTest::newRow("endless") << untilClose << true << false << "too large";
    QTest::newRow("endless chunks") << QByteArray("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n")
                                    << true << false << "too large";
    // Nothing of the body comes: only the announced length can fail it as too large.
    QTest::newRow("length over the ceiling")
        << QByteArray("HTTP/1.1 200 OK\r\nContent-Length: 1025\r\n\r\n") << false << true << "too large";
    QTest::newRow("404 page over the ceiling")
        << RawHttpServer::TextResponse("404 Not Found", QByteArray(2000, 'n')) << false << false << "status";
}

void HttpGetTest::bodyCeiling() {
    QFETCH(QByteArray, reply);
    QFETCH(bool, endless);
    QFETCH(bool, hang);
    QFETCH(QString, failure);
    RawHttpServer server(Loopback::HttpLargeBody);
    server.SetReply(reply, hang ? RawHttpServer::AfterReply::Hang : RawHttpServer::AfterReply::Close);
    if (endless)
        server.SetEndlessBody(reply.contains("chunked") ? "400\r\n" + QByteArray(1024, 'c') + "\r\n"
                                                        : QByteArray(4096, 'e'));
    HttpOptions options = m_http;
    options.maxBodyBytes = 1024;
    const QString url = server.Base() + "/";

    if (failure.isEmpty()) {
        QCOMPARE(HttpGet(url, options), QString(1024, u'a'));
    } else if (failure == u"too large") {
        QVERIFY_THROWS_EXCEPTION(HttpBodyTooLarge, HttpGet(url, options));
    } else {
        try {
            HttpGet(url, options);
            QFAIL("the GET succeeded");
        } catch (const HttpBodyTooLarge&) {
            QFAIL("a failed status told as a body too large");
        } catch (const HttpError&) {
            // the status's own failure
        }
    }
    QCOMPARE(server.ConnectionCount(), 1);
}

// The Content-Type of the reply, not a fixed charset, decides the text.
void HttpGetTest::charsetOnTheWire() {
    RawHttpServer server(Loopback::HttpServer);
    server.SetReply(
        "HTTP/1.1 200 OK\r\nContent-Type: text/plain; charset=utf-8\r\nContent-Length: 2\r\n\r\n\xC3\xA9");
    QCOMPARE(HttpGet(server.Base() + "/", m_http), QStringLiteral("\u00E9"));
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Type: text/plain\r\nContent-Length: 2\r\n\r\n\xC3\xA9");
    QCOMPARE(HttpGet(server.Base() + "/", m_http), QStringLiteral("\u00C3\u00A9"));
}

void HttpGetTest::proxyEnvironmentIgnored() {
    RawHttpServer server(Loopback::HttpDirect);
    server.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 6\r\n\r\ndirect");
    RawHttpServer proxy(Loopback::HttpProxy);
    proxy.SetReply("HTTP/1.1 200 OK\r\nContent-Length: 5\r\n\r\nproxy");
    const QByteArray proxyUrl = proxy.Base().toLatin1();
    EnvironmentOverride lower("http_proxy", proxyUrl), upper("HTTP_PROXY", proxyUrl),
        all("ALL_PROXY", proxyUrl), allLower("all_proxy", proxyUrl), noProxy("no_proxy", ""),
        noProxyUpper("NO_PROXY", "");

    QCOMPARE(HttpGet(server.Base() + "/s", m_http), QStringLiteral("direct"));
    QCOMPARE(proxy.ConnectionCount(), 0);
    QCOMPARE(server.LastRequest(), ExpectedRequest("/s", server.HostAndPort().toLatin1()));
}

void HttpGetTest::freshConnectionEachTime() {
    RawHttpServer server(Loopback::HttpDirect);
    server.SetReply("HTTP/1.1 200 OK\r\nSet-Cookie: id=1\r\nContent-Length: 1\r\n\r\nx");
    QCOMPARE(HttpGet(server.Base() + "/", m_http), QStringLiteral("x"));
    QCOMPARE(HttpGet(server.Base() + "/", m_http), QStringLiteral("x"));
    QCOMPARE(server.ConnectionCount(), 2);
    QCOMPARE(server.LastRequest(),
             ExpectedRequest("/", server.HostAndPort().toLatin1())); // no cookie sent back
}

// In the Windows build these run under Wine against the Linux host's openssl s_server, with the
// test CA as CURLOPT_CAINFO: libcurl then checks the chain itself through crypt32, which Wine does
// implement. What Wine cannot show (the Windows store's own check) is skipped with its reason.
void HttpGetTest::httpsTrusted_data() {
    QTest::addColumn<QString>("host");
    QTest::newRow("IP address") << "127.0.0.1";
    QTest::newRow("host name") << "localhost";
}

void HttpGetTest::httpsTrusted() {
    QFETCH(QString, host);
#ifdef _WIN32
    if (host == u"127.0.0.1")
        QSKIP("libcurl 7.88.1 over Schannel matches the certificate of a CA file to DNS names only, "
              "never to an IP address");
#endif
    const auto files = m_certificates->IssueServer("good", "DNS:localhost,IP:127.0.0.1");
    HttpsServer server(files.certificate, files.key, "c2NyaXB0");
    m_http.trustedCaFile = m_certificates->CaFile();
    // A handshake under Wine on a busy machine can pause longer than the short stall limit.
    m_http.stallSeconds = 30;

    QCOMPARE(HttpGet(QStringLiteral("HTTPS://%1:%2/script.txt").arg(host).arg(server.Port()), m_http),
             QStringLiteral("c2NyaXB0"));
    QCOMPARE(server.RequestCount(), 1);
#ifndef _WIN32 // s_server keeps nothing of the request but its count
    QCOMPARE(server.LastVersion(), QByteArray("HTTP/1.1"));
    const auto headers = server.LastHeaders();
    QCOMPARE(headers.value("host"), QStringLiteral("%1:%2").arg(host).arg(server.Port()).toLatin1());
    QCOMPARE(headers.value("user-agent"), QByteArray("Mozilla/3.0 (compatible; Indy Library)"));
    QVERIFY(!headers.contains("accept-encoding"));
    QVERIFY(!headers.contains("connection"));
#endif
}

void HttpGetTest::httpsRefused_data() {
    QTest::addColumn<QString>("subjectAltNames");
    QTest::addColumn<QString>("trust"); // "system", "test CA" (which signed it) or "other CA"
    QTest::addColumn<QString>("host");
    const QString good = QStringLiteral("DNS:localhost,IP:127.0.0.1");
    const QString elsewhere = QStringLiteral("DNS:cloud.example,IP:127.0.0.99");
    const QString byAddress = QStringLiteral("127.0.0.1");
    const QString byName = QStringLiteral("localhost");
    QTest::newRow("CA not trusted") << good << "system" << byAddress;
    QTest::newRow("another CA trusted") << good << "other CA" << byName;
    QTest::newRow("wrong host name") << elsewhere << "test CA" << byAddress;
    QTest::newRow("wrong host name, by name") << elsewhere << "test CA" << byName;
}

void HttpGetTest::httpsRefused() {
    QFETCH(QString, subjectAltNames);
    QFETCH(QString, trust);
    QFETCH(QString, host);
#ifdef _WIN32
    if (trust == u"system")
        QSKIP("Wine's Schannel accepts any certificate when it checks against the Windows store (a "
              "self-signed one passes): the store's refusal cannot be shown under Wine");
#endif
    const auto files = m_certificates->IssueServer("refused", subjectAltNames);
    HttpsServer server(files.certificate, files.key, "secret");
    if (trust == u"test CA")
        m_http.trustedCaFile = m_certificates->CaFile();
    else if (trust == u"other CA")
        m_http.trustedCaFile = m_certificates->OtherCaFile();
    m_http.stallSeconds = 30; // the refusal is the check's, never a slow handshake's

    // Refused by the certificate check itself, before any request is sent.
    const QString refusal =
        QString::fromUtf8(CurlLibrary::Get().easyStrerror(CURLE_PEER_FAILED_VERIFICATION));
    try {
        HttpGet(QStringLiteral("https://%1:%2/").arg(host).arg(server.Port()), m_http);
        QFAIL("the GET succeeded");
    } catch (const HttpError& error) {
        QVERIFY2(error.Message().startsWith(refusal), qPrintable(error.Message()));
    }
    QCOMPARE(server.RequestCount(), 0);
}

QTEST_GUILESS_MAIN(HttpGetTest)
#include "HttpGetTest.moc"
