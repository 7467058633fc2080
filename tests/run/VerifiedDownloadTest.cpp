// The update run with a `scriptkey` setting: a real redis-server plays the device, a loopback HTTP
// server serves the script and its signature. A script that fails any check never reaches dcmds.
#include "UpdateHostRecorder.h"
#include "cloud/ScriptSignature.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"

#include <QtTest>

namespace {

const QString kDevice = QString::fromLatin1(Loopback::VerifiedRunDevice);
const QByteArray kScriptPath = "/velora/update.b64";
const QByteArray kSignaturePath = kScriptPath + ".sig";
const QStringList kScript{QStringLiteral("opkg update"), QStringLiteral("  echo done > /tmp/x"),
                          QStringLiteral("reboot")};
const QDateTime kPcTime(QDate(2026, 12, 15), QTime(12, 0), Qt::UTC);
const QList<QByteArray> kMarker{"marker 1", "marker 2"};
const QString kDownloadBox = QStringLiteral("Error: Update could not be downloaded!");
const QString kDownloadLog = QStringLiteral("Fehler: Update konnte nicht aus dem Internet geladen werden!");

// Base64 broken into lines, as a script server may well deliver it.
QByteArray ScriptBody() {
    const QByteArray b64 =
        (kScript.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8().toBase64();
    QByteArray wrapped;
    for (qsizetype i = 0; i < b64.size(); i += 20)
        wrapped += b64.mid(i, 20) + "\r\n";
    return wrapped;
}

QByteArray Reply(const QByteArray& contentType, const QByteArray& body) {
    return "HTTP/1.1 200 OK\r\nContent-Type: " + contentType +
           "\r\nContent-Length: " + QByteArray::number(body.size()) + "\r\n\r\n" + body;
}

// The request targets in the order they came.
QList<QByteArray> Targets(const QList<QByteArray>& requests) {
    QList<QByteArray> targets;
    for (const QByteArray& request : requests)
        targets << request.split(' ').value(1);
    return targets;
}

// The recorder with boxes and log lines in one sequence, to see which came first.
class OrderRecorder : public UpdateHostRecorder {
public:
    QStringList events;
    void ShowMessage(MessageKind kind, const QString& text) override {
        events << QStringLiteral("box: ") + text;
        UpdateHostRecorder::ShowMessage(kind, text);
    }
    void DoLog(const QString& text) override {
        events << QStringLiteral("log: ") + text;
        UpdateHostRecorder::DoLog(text);
    }
};

} // namespace

class VerifiedDownloadTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void init();
    void cleanupTestCase();

    void download_data();
    void download();

private:
    RedisServerFixture m_device{kDevice, Loopback::KeyStorePort};
};

void VerifiedDownloadTest::initTestCase() {
    QString error;
    QVERIFY2(m_device.Start(&error), qPrintable(error));
}

void VerifiedDownloadTest::init() {
    m_device.FlushAll();
    m_device.Push("dcmds", kMarker);
    // A supported device whose clock agrees with the PC's: the run goes straight to the download.
    m_device.Set("firmware", "2.4.0");
    m_device.Set("rpi-timestamp", QByteArray::number(kPcTime.toSecsSinceEpoch()));
}

void VerifiedDownloadTest::cleanupTestCase() {
    m_device.Stop();
}

void VerifiedDownloadTest::download_data() {
    QTest::addColumn<QString>("scriptKey");         // the setting
    QTest::addColumn<QByteArray>("scriptReply");    // what the script's URL answers
    QTest::addColumn<QByteArray>("signatureReply"); // empty: 404
    QTest::addColumn<QList<QByteArray>>("targets"); // what the server is asked for
    QTest::addColumn<QString>("refusal");           // the run's own log line; %1 the signature's URL

    const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
    const QString key = QString::fromLatin1(signer.publicKey.toBase64());
    const QByteArray body = ScriptBody();
    const QByteArray scriptReply = Reply("text/plain", body);
    const QByteArray signature = ScriptSignature::Sign(body, signer.secretKey);
    const QByteArray signatureReply = Reply("text/plain", ScriptSignature::ToText(signature));
    const QList<QByteArray> scriptOnly{kScriptPath};
    const QList<QByteArray> both{kScriptPath, kSignaturePath};

    QByteArray flipped = body;
    flipped[5] = char(flipped[5] ^ 0x01);
    // A byte that decoding to text changes: the signature holds for the bytes, not for the text.
    const QByteArray foreignByte = body + "\xE9";

    QTest::newRow("no key: no signature asked for")
        << QString() << scriptReply << signatureReply << scriptOnly << QString();
    QTest::newRow("good signature") << key << scriptReply << signatureReply << both << QString();
    QTest::newRow("signed bytes that decoding changes")
        << key << Reply("text/plain; charset=utf-8", foreignByte)
        << Reply("text/plain", ScriptSignature::ToText(ScriptSignature::Sign(foreignByte, signer.secretKey)))
        << both << QString();
    QTest::newRow("other key") << QString::fromLatin1(ScriptSignature::GenerateKeyPair().publicKey.toBase64())
                               << scriptReply << signatureReply << both
                               << QStringLiteral("Signaturprüfung: Signatur passt nicht zum Update");
    QTest::newRow("flipped byte in the script")
        << key << Reply("text/plain", flipped) << signatureReply << both
        << QStringLiteral("Signaturprüfung: Signatur passt nicht zum Update");
    QTest::newRow("signature missing") << key << scriptReply << QByteArray() << both
                                       << QStringLiteral("Signaturprüfung: Signatur %1 nicht abrufbar "
                                                         "(HTTP status 404)");
    // The right signature, but the file is longer than any signature file may be.
    QTest::newRow("signature file too long")
        << key << scriptReply
        << Reply("text/plain", ScriptSignature::ToText(signature) +
                                   QByteArray(int(ScriptSignature::MaxSignatureFileBytes), '\n'))
        << both
        << QStringLiteral("Signaturprüfung: Signatur %1 nicht abrufbar (response body over 1024 bytes)");
    QTest::newRow("signature file holds a key")
        << key << scriptReply << Reply("text/plain", ScriptSignature::ToText(signer.publicKey)) << both
        << QStringLiteral("Signaturprüfung: Signaturdatei %1 ist ungültig");
    // The secret key pasted where the public one belongs: refused before anything is fetched.
    QTest::newRow("setting is not a public key")
        << QString::fromLatin1(signer.secretKey.toBase64()) << scriptReply << signatureReply
        << QList<QByteArray>()
        << QStringLiteral("Signaturprüfung: scriptkey ist kein gültiger öffentlicher Schlüssel");
}

void VerifiedDownloadTest::download() {
    QFETCH(QString, scriptKey);
    QFETCH(QByteArray, scriptReply);
    QFETCH(QByteArray, signatureReply);
    QFETCH(QList<QByteArray>, targets);
    QFETCH(QString, refusal);

    RawHttpServer server(Loopback::VerifiedRunScript);
    server.SetReply(RawHttpServer::TextResponse("404 Not Found", "not here"));
    server.SetReplyFor(kScriptPath, scriptReply);
    if (!signatureReply.isEmpty())
        server.SetReplyFor(kSignaturePath, signatureReply);
    const QString url = server.Base() + QString::fromLatin1(kScriptPath);

    OrderRecorder host;
    host.address = kDevice;
    host.utcNow = kPcTime;
    host.settings.insert(QStringLiteral("firmwares"), QStringLiteral("2.4.0"));
    host.settings.insert(QStringLiteral("cloudserver"), url);
    host.settings.insert(QStringLiteral("updateurl"), QStringLiteral("/update"));
    if (!scriptKey.isEmpty())
        host.settings.insert(QStringLiteral("scriptkey"), scriptKey);

    const bool done = UpdateRun(host).Execute();

    QCOMPARE(Targets(server.Requests()), targets);
    if (refusal.isEmpty()) {
        QVERIFY(done);
        QList<QByteArray> expected{"#1"};
        for (const QString& line : kScript)
            expected << line.toUtf8();
        QCOMPARE(m_device.List("dcmds"), expected);
        QCOMPARE(host.messages.size(), 1);
        QCOMPARE(host.messages[0].first, MessageKind::Information);
        QVERIFY(!host.logLines.join(u'\n').contains(QStringLiteral("Signatur")));
    } else {
        QVERIFY(!done);
        QCOMPARE(m_device.List("dcmds"), kMarker);
        const QStringList tail{
            QStringLiteral("log: Download Patch-Datei von ") + url,
            QStringLiteral("log: ") + QString(refusal).replace(QStringLiteral("%1"), url + ".sig"),
            QStringLiteral("box: ") + kDownloadBox, QStringLiteral("log: ") + kDownloadLog};
        QCOMPARE(host.events.mid(host.events.size() - tail.size()), tail);
        QCOMPARE(host.messages.size(), 1);
    }
}

QTEST_GUILESS_MAIN(VerifiedDownloadTest)
#include "VerifiedDownloadTest.moc"
