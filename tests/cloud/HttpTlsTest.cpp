// How the HTTP GET checks certificates, read back: the settings HttpClient applies on this
// platform, and the TLS library of the libcurl in use (Schannel alone in the Windows build, with no
// CA file of its own, so the Windows certificate store decides).
#include "cloud/HttpTls.h"
#include "cloud/CurlLibrary.h"

#include <QTest>

class HttpTlsTest : public QObject {
    Q_OBJECT

private slots:
    void settings_data();
    void settings();
    void backend();
};

void HttpTlsTest::settings_data() {
    QTest::addColumn<QString>("trustedCaFile");
    QTest::addColumn<bool>("fromFile");
    QTest::addColumn<QByteArray>("caFile");

    QTest::newRow("system's authorities") << QString() << false << QByteArray();
    QTest::newRow("the tests' own CA") << "ca.crt" << true << QByteArray("ca.crt");
    QTest::newRow("CA in a folder with a blank")
        << "test certificates/ca.crt" << true << QByteArray("test certificates/ca.crt");
}

void HttpTlsTest::settings() {
    QFETCH(QString, trustedCaFile);
    QFETCH(bool, fromFile);
    QFETCH(QByteArray, caFile);
    const HttpTls::Settings tls = HttpTls::For(trustedCaFile);

    QCOMPARE(tls.verifyPeer, 1L);
    QCOMPARE(tls.verifyHost, 2L);
#ifdef _WIN32
    // Schannel: a certificate known to be revoked is refused, an unreachable revocation server
    // fails nothing.
    QCOMPARE(tls.sslOptions, long(CURLSSLOPT_REVOKE_BEST_EFFORT));
#else
    QCOMPARE(tls.sslOptions, 0L);
#endif
    // Whatever else changes: no bit that lets a revoked certificate pass, offers the user's
    // certificates to the server or opens an old weakness.
    QCOMPARE(tls.sslOptions & (CURLSSLOPT_NO_REVOKE | CURLSSLOPT_AUTO_CLIENT_CERT | CURLSSLOPT_ALLOW_BEAST),
             0L);
    QCOMPARE(tls.caSource, fromFile ? HttpTls::CaSource::File : HttpTls::CaSource::System);
    QCOMPARE(tls.caFile, caFile);
}

void HttpTlsTest::backend() {
    const curl_version_info_data* info = CurlLibrary::Get().versionInfo(CURLVERSION_NOW);
    QVERIFY(info);
    QVERIFY(info->features & CURL_VERSION_SSL);
    QVERIFY(info->ssl_version);
    QStringList protocols;
    for (const char* const* protocol = info->protocols; protocol && *protocol; ++protocol)
        protocols << QString::fromLatin1(*protocol);
    QVERIFY2(protocols.contains(QStringLiteral("https")), qPrintable(protocols.join(u' ')));
#ifdef _WIN32
    // One backend only (a build with several would list them all), and no CA bundle or folder of
    // libcurl's own that could stand in for the store.
    QCOMPARE(QByteArray(info->ssl_version), QByteArray("Schannel"));
    QVERIFY(info->age >= CURLVERSION_SEVENTH);
    QCOMPARE(QByteArray(info->cainfo), QByteArray());
    QCOMPARE(QByteArray(info->capath), QByteArray());
#endif
}

QTEST_GUILESS_MAIN(HttpTlsTest)
#include "HttpTlsTest.moc"
