// The update run's download: with a `scriptkey` setting, where the signature is fetched from and
// what a signed script may hold; and the memory a whole run takes for any line length. A real
// redis-server plays the device, a loopback HTTP server serves the script and its signature. A
// script that fails any check never reaches dcmds.
#include "UpdateHostRecorder.h"
#include "cloud/ScriptSignature.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"

#include <QtTest>

#include <cstdio>
#include <cstring>

#include <cstdlib>
// AddressSanitizer keeps freed memory in quarantine and a shadow of every byte.
#if defined(__SANITIZE_ADDRESS__)
#define VELORA_ADDRESS_SANITIZER 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define VELORA_ADDRESS_SANITIZER 1
#endif
#endif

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

// The script's request target and the signature's, for a URL that adds a query or a fragment.
void SetScriptAndSignature(RawHttpServer& server, const QByteArray& scriptTarget,
                           const QByteArray& scriptReply, const QByteArray& signatureTarget,
                           const QByteArray& signatureReply) {
    server.SetReply(RawHttpServer::TextResponse("404 Not Found", "not here"));
    server.SetReplyFor(scriptTarget, scriptReply);
    if (!signatureReply.isEmpty())
        server.SetReplyFor(signatureTarget, signatureReply);
}

void Prepare(UpdateHostRecorder& host, const QString& url, const QString& scriptKey) {
    host.address = kDevice;
    host.utcNow = kPcTime;
    host.settings.insert(QStringLiteral("firmwares"), QStringLiteral("2.4.0"));
    host.settings.insert(QStringLiteral("cloudserver"), url);
    host.settings.insert(QStringLiteral("updateurl"), QStringLiteral("/update"));
    if (!scriptKey.isEmpty())
        host.settings.insert(QStringLiteral("scriptkey"), scriptKey);
}

QList<QByteArray> ScriptAsStored() {
    QList<QByteArray> expected{"#1"};
    for (const QString& line : kScript)
        expected << line.toUtf8();
    return expected;
}

// The memory test's child process runs one whole update run and nothing else.
const char* const kMemoryChild = "--memory-child";

// Resident memory in KiB as Linux tells it in /proc/self/status: "VmRSS" now, "VmHWM" the peak
// since the process started or since ResetPeak. (getrusage would count the test's own memory too:
// the child of a fork inherits its parent's peak.) -1 where it cannot be read.
qint64 ResidentKib(const char* field) {
    FILE* status = std::fopen("/proc/self/status", "r");
    if (!status)
        return -1;
    char line[256];
    qint64 kib = -1;
    const size_t length = std::strlen(field);
    while (std::fgets(line, sizeof line, status)) {
        if (std::strncmp(line, field, length) == 0 && line[length] == ':') {
            kib = std::strtoll(line + length + 1, nullptr, 10);
            break;
        }
    }
    std::fclose(status);
    return kib;
}

// Starts the peak afresh from the memory resident now; false where the system does not allow it.
bool ResetPeak() {
    FILE* clearRefs = std::fopen("/proc/self/clear_refs", "w");
    if (!clearRefs)
        return false;
    const bool done = std::fputs("5", clearRefs) >= 0;
    return std::fclose(clearRefs) == 0 && done;
}

// Keeps no log text: the window writes each line away as it comes.
class LeanHost : public UpdateHostRecorder {
public:
    void DoLog(const QString& text) override { logLines << text.left(40); }
};

// Prints the resident memory before the run and its peak during it; exit status 0 when it succeeded.
int RunMemoryChild(const QString& url, const QString& scriptKey) {
    LeanHost host;
    Prepare(host, url, scriptKey);
    const qint64 before = ResidentKib("VmRSS");
    // Without the reset the peak may still be one of the start, only ever larger than the run's.
    ResetPeak();
    const bool done = UpdateRun(host).Execute();
    const qint64 after = ResidentKib("VmHWM");
    std::printf("%lld %lld\n", static_cast<long long>(before), static_cast<long long>(after));
    if (!done)
        std::fprintf(stderr, "run failed: %s\n", qUtf8Printable(host.logLines.join(QStringLiteral(" / "))));
    return done ? 0 : 1;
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
    void signatureBesideTheScript_data();
    void signatureBesideTheScript();
    void memoryForAnyLineLength_data();
    void memoryForAnyLineLength();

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
    // Signed as it is, but no Base64 text holds the byte.
    const QByteArray foreignByte = body + "\xE9";
    // The Base64 text in UTF-16 (big endian, no mark): what a server announcing utf-16 should send.
    QByteArray utf16Body;
    for (const char c : body)
        utf16Body.append('\0').append(c);

    QTest::newRow("no key: no signature asked for")
        << QString() << scriptReply << signatureReply << scriptOnly << QString();
    QTest::newRow("no key: the body's charset applies")
        << QString() << Reply("text/plain; charset=utf-16", utf16Body) << signatureReply << scriptOnly
        << QString();
    QTest::newRow("good signature") << key << scriptReply << signatureReply << both << QString();
    // The signed bytes alone say what the script is: an unsigned charset must not turn them into
    // other text (the device got "#1" and a line of "?", and the run called it a success).
    QTest::newRow("signed, served as utf-16")
        << key << Reply("text/plain; charset=utf-16", body) << signatureReply << both << QString();
    QTest::newRow("signed, served as utf-32")
        << key << Reply("text/plain; charset=UTF-32", body) << signatureReply << both << QString();
    QTest::newRow("signed byte beyond ASCII")
        << key << Reply("text/plain; charset=utf-8", foreignByte)
        << Reply("text/plain", ScriptSignature::ToText(ScriptSignature::Sign(foreignByte, signer.secretKey)))
        << both << QStringLiteral("Signaturprüfung: Update enthält Bytes außerhalb von ASCII");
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
    SetScriptAndSignature(server, kScriptPath, scriptReply, kSignaturePath, signatureReply);
    const QString url = server.Base() + QString::fromLatin1(kScriptPath);

    OrderRecorder host;
    Prepare(host, url, scriptKey);

    const bool done = UpdateRun(host).Execute();

    QCOMPARE(Targets(server.Requests()), targets);
    if (refusal.isEmpty()) {
        QVERIFY(done);
        QCOMPARE(m_device.List("dcmds"), ScriptAsStored());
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

// The signature lies beside the script: ".sig" added to the path, the query kept, the fragment
// (never sent) dropped.
void VerifiedDownloadTest::signatureBesideTheScript_data() {
    QTest::addColumn<QString>("tail"); // after "http://host:port"
    QTest::addColumn<QByteArray>("scriptTarget");
    QTest::addColumn<QByteArray>("signatureTarget");

    QTest::newRow("fragment") << "/velora/update.b64#v2" << QByteArray("/velora/update.b64")
                              << QByteArray("/velora/update.b64.sig");
    QTest::newRow("query") << "/velora/update.b64?f=a" << QByteArray("/velora/update.b64?f=a")
                           << QByteArray("/velora/update.b64.sig?f=a");
    QTest::newRow("query and fragment")
        << "/u.b64?f=a#v2" << QByteArray("/u.b64?f=a") << QByteArray("/u.b64.sig?f=a");
    QTest::newRow("no path") << "" << QByteArray("/") << QByteArray("/.sig");
}

void VerifiedDownloadTest::signatureBesideTheScript() {
    QFETCH(QString, tail);
    QFETCH(QByteArray, scriptTarget);
    QFETCH(QByteArray, signatureTarget);

    const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
    const QByteArray body = ScriptBody();
    RawHttpServer server(Loopback::VerifiedRunScript);
    SetScriptAndSignature(
        server, scriptTarget, Reply("text/plain", body), signatureTarget,
        Reply("text/plain", ScriptSignature::ToText(ScriptSignature::Sign(body, signer.secretKey))));

    OrderRecorder host;
    Prepare(host, server.Base() + tail, QString::fromLatin1(signer.publicKey.toBase64()));
    const bool done = UpdateRun(host).Execute();

    QCOMPARE(Targets(server.Requests()), (QList<QByteArray>{scriptTarget, signatureTarget}));
    QVERIFY2(done, qPrintable(host.events.join(u'\n')));
    QCOMPARE(m_device.List("dcmds"), ScriptAsStored());
}

// A script server needs no key to send millions of one-character lines: the whole run's peak
// memory stays within 6 times the body whatever the lines' length (one string per line took 22).
// Measured in a child process of its own, from just before the run to its end.
void VerifiedDownloadTest::memoryForAnyLineLength_data() {
    QTest::addColumn<int>("lineLength");
    QTest::addColumn<bool>("withKey");

    QTest::newRow("one-character lines") << 1 << false;
    QTest::newRow("two-character lines") << 2 << false;
    QTest::newRow("one-character lines, signed") << 1 << true;
    QTest::newRow("long lines") << 1000 << false;
}

void VerifiedDownloadTest::memoryForAnyLineLength() {
#if !defined(__linux__)
    QSKIP("the peak resident memory is read from Linux's /proc/self/status");
#elif defined(VELORA_ADDRESS_SANITIZER)
    QSKIP("AddressSanitizer keeps freed memory in quarantine: the process's peak says nothing of the run's");
#else
    QFETCH(int, lineLength);
    QFETCH(bool, withKey);

    // About 12 MiB of script text, the Base64 in lines of 76 characters with CR LF.
    constexpr qsizetype kTextBytes = qsizetype(12) << 20;
    QByteArray text;
    text.reserve(kTextBytes + lineLength + 1);
    qsizetype lines = 0;
    QByteArray lastLine;
    while (text.size() < kTextBytes) {
        const qsizetype from = text.size();
        for (int i = 0; i < lineLength; ++i)
            text.append(char('a' + (lines + i) % 26));
        lastLine = text.sliced(from);
        text.append('\n');
        ++lines;
    }
    const QByteArray base64 = text.toBase64();
    text = QByteArray();
    QByteArray body;
    body.reserve(base64.size() / 76 * 78 + 80);
    for (qsizetype i = 0; i < base64.size(); i += 76)
        body.append(base64.mid(i, 76)).append("\r\n");

    RawHttpServer server(Loopback::VerifiedRunScript);
    QString key;
    QByteArray signatureReply;
    if (withKey) {
        const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
        key = QString::fromLatin1(signer.publicKey.toBase64());
        signatureReply =
            Reply("text/plain", ScriptSignature::ToText(ScriptSignature::Sign(body, signer.secretKey)));
    }
    SetScriptAndSignature(server, kScriptPath, Reply("text/plain", body), kSignaturePath, signatureReply);

    QProcess child;
    child.start(QCoreApplication::applicationFilePath(),
                {QString::fromLatin1(kMemoryChild), server.Base() + QString::fromLatin1(kScriptPath), key});
    QVERIFY(child.waitForFinished(240000));
    QCOMPARE(child.exitStatus(), QProcess::NormalExit);
    QVERIFY2(child.exitCode() == 0, child.readAllStandardError().constData());
    const QList<QByteArray> figures = child.readAllStandardOutput().trimmed().split(' ');
    QCOMPARE(figures.size(), 2);
    const qint64 beforeKib = figures[0].toLongLong();
    const qint64 peakKib = figures[1].toLongLong();
    QVERIFY(beforeKib > 0 && peakKib >= beforeKib);

    // The run went through: every line arrived after "#1".
    QCOMPARE(m_device.Command({"LLEN", "dcmds"}), QByteArray::number(lines + 1));
    QCOMPARE(m_device.Command({"LINDEX", "dcmds", "0"}), QByteArray("#1"));
    QCOMPARE(m_device.Command({"LINDEX", "dcmds", "-1"}), lastLine);

    const double factor = double(peakKib - beforeKib) * 1024 / double(body.size());
    qInfo("%lld lines of %d: body %.1f MiB, run's peak %.1f MiB over %.1f MiB before it (%.2fx the body)",
          static_cast<long long>(lines), lineLength, double(body.size()) / (1 << 20),
          double(peakKib - beforeKib) / 1024, double(beforeKib) / 1024, factor);
    QVERIFY2(factor <= 6.0, qPrintable(QStringLiteral("%1x the body").arg(factor)));
#endif
}

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    if (argc == 4 && std::strcmp(argv[1], kMemoryChild) == 0)
        return RunMemoryChild(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]));
    VerifiedDownloadTest test;
    QTEST_SET_MAIN_SOURCE_PATH
    return QTest::qExec(&test, argc, argv);
}
#include "VerifiedDownloadTest.moc"
