// The address lookup through the real window: btnSearch against a lookup service on loopback.
#include "WindowControls.h"
#include "WindowRecorder.h"
#include "app/SpeedButton.h"
#include "app/Update.h"
#include "fixtures/http/RawHttpServer.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QFile>
#include <QLineEdit>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>

// Clicks the real search button and checks what the person sees, what was sent and what the
// settings file holds afterwards. A local server plays the lookup service, and the recorder takes
// the message boxes.
class LookupTest : public QObject {
    Q_OBJECT
private slots:
    // Qt Test runs this first and then calls lookup() once for each row. Together the rows show
    // when the settings change: a 200 reply stores the serial, even without an address, while the
    // IP is replaced only by an accepted one.
    void lookup_data() {
        QTest::addColumn<QString>("serial");
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<QByteArray>("requestLine");
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("address"); // edIP afterwards; it starts as "old"
        QTest::addColumn<QByteArray>("cfg");

        // Kept as int, a type the test table can hold and compare without further registration.
        const int error = int(MessageKind::Error), info = int(MessageKind::Information);
        // The same text that lookup() writes before the window opens. A row that expects it says
        // that the settings stay untouched.
        const QByteArray before = "[CFG]\r\nSERIAL=prev\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n";
        QTest::newRow("found")
            << "VEL-1" << RawHttpServer::TextResponse("200 OK", "192.168.1.20")
            << QByteArray("GET /api1?serial=VEL-1&f=LocalIP HTTP/1.1") << info
            << "IP-address found: 192.168.1.20"
            << "192.168.1.20"
            << QByteArray("[CFG]\r\nSERIAL=VEL-1\r\nIP=192.168.1.20\r\ncloudserver=http://cloud/u.b64\r\n");
        QTest::newRow("unknown")
            << "VEL-2" << RawHttpServer::TextResponse("200 OK", "unknown")
            << QByteArray("GET /api1?serial=VEL-2&f=LocalIP HTTP/1.1") << error
            << "No IP-address found for serial \"VEL-2\"!"
            << "old"
            << QByteArray("[CFG]\r\nSERIAL=VEL-2\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n");
        // Only the exact lower-case word means "not found"; with a capital letter the reply is
        // taken as an address like any other text.
        QTest::newRow("Unknown is an address")
            << "VEL-3" << RawHttpServer::TextResponse("200 OK", "Unknown")
            << QByteArray("GET /api1?serial=VEL-3&f=LocalIP HTTP/1.1") << info << "IP-address found: Unknown"
            << "Unknown"
            << QByteArray("[CFG]\r\nSERIAL=VEL-3\r\nIP=Unknown\r\ncloudserver=http://cloud/u.b64\r\n");
        // A 200 reply with nothing in it is treated like "unknown": error box, old address kept,
        // serial stored.
        QTest::newRow("empty body")
            << "VEL-4" << RawHttpServer::TextResponse("200 OK", "")
            << QByteArray("GET /api1?serial=VEL-4&f=LocalIP HTTP/1.1") << error
            << "No IP-address found for serial \"VEL-4\"!"
            << "old"
            << QByteArray("[CFG]\r\nSERIAL=VEL-4\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n");
        // Pins the limit from both sides: 1024 characters are still accepted, and the next row
        // sends 1025 and expects them to be refused.
        const QByteArray longest(1024, '1');
        QTest::newRow("1024 characters are an address")
            << "VEL-7" << RawHttpServer::TextResponse("200 OK", longest)
            << QByteArray("GET /api1?serial=VEL-7&f=LocalIP HTTP/1.1") << info
            << "IP-address found: " + QString(longest) << QString(longest)
            << "[CFG]\r\nSERIAL=VEL-7\r\nIP=" + longest + "\r\ncloudserver=http://cloud/u.b64\r\n";
        // Far longer than any address: neither shown nor stored as one.
        QTest::newRow("over 1024 characters is no address")
            << "VEL-8" << RawHttpServer::TextResponse("200 OK", longest + '1')
            << QByteArray("GET /api1?serial=VEL-8&f=LocalIP HTTP/1.1") << error
            << "No IP-address found for serial \"VEL-8\"!"
            << "old"
            << QByteArray("[CFG]\r\nSERIAL=VEL-8\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n");
        // The body holds a good address on purpose: the status alone must decide. Unlike
        // "unknown", this leaves the old serial in the settings too.
        QTest::newRow("404") << "VEL-5" << RawHttpServer::TextResponse("404 Not Found", "192.168.1.20")
                             << QByteArray("GET /api1?serial=VEL-5&f=LocalIP HTTP/1.1") << error
                             << "No connection to Cloudserver!"
                             << "old" << before;
        // A reply with a line break stays one settings line and cannot set another key.
        QTest::newRow("injection reply")
            << "VEL-6" << RawHttpServer::TextResponse("200 OK", "1.2.3.4\r\ncloudserver=http://x")
            << QByteArray("GET /api1?serial=VEL-6&f=LocalIP HTTP/1.1") << info
            << "IP-address found: 1.2.3.4\r\ncloudserver=http://x"
            << "1.2.3.4\r\ncloudserver=http://x"
            << QByteArray("[CFG]\r\nSERIAL=VEL-6\r\nIP=1.2.3.4\\r\\ncloudserver=http://x\r\n"
                          "cloudserver=http://cloud/u.b64\r\n");
        // "&" and "#" in a serial can neither add a parameter nor cut "f" off.
        QTest::newRow("serial with & and #")
            << "A&f=x#y" << RawHttpServer::TextResponse("200 OK", "unknown")
            << QByteArray("GET /api1?serial=A%26f%3Dx%23y&f=LocalIP HTTP/1.1") << error
            << "No IP-address found for serial \"A&f=x#y\"!"
            << "old"
            << QByteArray("[CFG]\r\nSERIAL=A&f=x#y\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n");
        // The empty request line tells lookup() to expect no connection at all. The server would
        // answer with an address, so a request sent by mistake would show up in the box and the
        // field as well.
        QTest::newRow("empty serial") << "" << RawHttpServer::TextResponse("200 OK", "1.1.1.1")
                                      << QByteArray() << error << "Enter Velora-Serial!"
                                      << "old" << before;
    }

    void lookup() {
        QFETCH(QString, serial);
        QFETCH(QByteArray, reply);
        QFETCH(QByteArray, cfg);
        QFETCH(QByteArray, requestLine);
        // Each row gets its own directory, so no settings carry over from the row before.
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("VeloraUpdater"));
        {
            // The inner block closes the file, and so writes it out, before the window is created.
            QFile f(exe + ".cfg");
            QVERIFY(f.open(QIODevice::WriteOnly));
            f.write("[CFG]\r\nSERIAL=prev\r\nIP=9.9.9.9\r\ncloudserver=http://cloud/u.b64\r\n");
        }
        RawHttpServer service;
        service.SetReply(reply);
        WindowRecorder rec;
        WindowSeams seams = rec.Seams();
        // Sends the lookup to the local server instead of the cloud host.
        seams.lookupServiceBase = service.Base();
        TfrmUpdate w(seams, exe);
        const WindowControls c(w);
        w.show();
        c.edSerial->setText(serial);
        // A known start value, so the rows without an address can prove that the field was left
        // alone.
        c.edIP->setText(QStringLiteral("old"));

        QTest::mouseClick(c.btnSearch, Qt::LeftButton);

        // There is no wait after the click: the box must already be recorded when mouseClick
        // returns.
        QCOMPARE(rec.boxes.size(), 1);
        QTEST(int(rec.boxes[0].kind), "kind");
        QTEST(rec.boxes[0].text, "box");
        QTEST(c.edIP->text(), "address");
        QCOMPARE(service.ConnectionCount(), requestLine.isEmpty() ? 0 : 1);
        // Compares the first line alone, up to the line break, as the headers are of no interest
        // here.
        if (!requestLine.isEmpty())
            QCOMPARE(service.LastRequest().left(service.LastRequest().indexOf("\r\n")), requestLine);
        QFile f(exe + ".cfg");
        QVERIFY(f.open(QIODevice::ReadOnly));
        // Compares the whole file byte by byte, so an extra key, a changed order or a different
        // line ending fails too.
        QCOMPARE(f.readAll(), cfg);
        // Reads the key back through the settings class as well. In the injection row this shows
        // that the reply's own "cloudserver=" did not take effect.
        QCOMPARE(TIniFile(exe + ".cfg").ReadString("CFG", "cloudserver", {}),
                 QStringLiteral("http://cloud/u.b64"));
    }

    // A slow service must not freeze the window: its timers (and paints) go on while the GET waits,
    // and the box still comes after the reply.
    void windowKeepsWorkingDuringTheLookup() {
        QTemporaryDir dir;
        const QString exe = dir.filePath(QStringLiteral("VeloraUpdater"));
        RawHttpServer service;
        service.SetReply(RawHttpServer::TextResponse("200 OK", "192.168.1.20"));
        // Atomic because the window's thread sets it while the server's thread polls it.
        std::atomic<bool> windowRan{false};
        // The reply waits for the window's timer; a frozen window lets it go after 5 s.
        service.SetBeforeReply([&windowRan] {
            // The time limit makes a frozen window end in a failed comparison instead of a test
            // that hangs.
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(5);
            while (!windowRan && std::chrono::steady_clock::now() < until)
                std::this_thread::sleep_for(std::chrono::milliseconds(5));
        });
        WindowRecorder rec;
        WindowSeams seams = rec.Seams();
        seams.lookupServiceBase = service.Base();
        TfrmUpdate w(seams, exe);
        const WindowControls c(w);
        w.show();
        c.edSerial->setText(QStringLiteral("VEL-1"));
        // -1 means the timer never fired, 0 that it fired while the lookup was still waiting, and
        // 1 that it fired after the box. Only 0 passes.
        qsizetype boxesWhenTimerRan = -1;
        QTimer timer;
        // A repeating timer could fire again after the box and overwrite the recorded number.
        timer.setSingleShot(true);
        connect(&timer, &QTimer::timeout, [&] {
            boxesWhenTimerRan = rec.boxes.size();
            windowRan = true;
        });
        // Started before the click, so that it falls due while the server is holding back its
        // reply.
        timer.start(50);

        QTest::mouseClick(c.btnSearch, Qt::LeftButton);

        QCOMPARE(boxesWhenTimerRan, 0);
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].text, QStringLiteral("IP-address found: 192.168.1.20"));
        QCOMPARE(c.edIP->text(), QStringLiteral("192.168.1.20"));
    }
};

// The generated .moc is included below because the Q_OBJECT class is defined in this source file.
// Its data is how Qt Test finds the private slots to run.
QTEST_MAIN(LookupTest)
#include "LookupTest.moc"
