// "Prepare Update" end to end through the real window: a redis-server on its own loopback address at
// port 6379 plays the device, a loopback HTTP server serves the update script.
#include "run/UpdateRun.h"
#include "WindowControls.h"
#include "WindowRecorder.h"
#include "app/SpeedButton.h"
#include "app/Update.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "platform/LocalTime.h"
#include "platform/RegionalSettings.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <atomic>
#include <chrono>
#include <functional>
#include <hiredis/hiredis.h>
#include <memory>
#include <thread>

namespace {

// Runs "Prepare Update" by clicking the window's own send button and then compares what the run
// left behind: the device's keys, the log file, the stored address, the message boxes and the look
// of the controls. One redis server lives as long as the test class, while the folder, the script
// server and the recorder are set up anew in init(). A test that runs the window writes settings
// and device keys first, then builds the window and clicks. The click comes back when the run has
// ended, so states in the middle of a run are caught in m_rec.onSleep, m_rec.onBox or the script
// server's callback.
const QString kDevice = QString::fromLatin1(Loopback::RunDevice);
const QString kNoDevice = QString::fromLatin1(Loopback::RunNoDevice);
const QString kOtherDevice = QString::fromLatin1(Loopback::RunOtherDevice);
const QString kBrowserText = QStringLiteral("Your internet-browser will be opened now and displays the "
                                            "Velora-update-page. Please follow the instructions on this page "
                                            "to continue the update.");
// The second line carries leading blanks, quotes and a letter outside ASCII, so trimming, quoting
// or a wrong text encoding on the way to the device would show in the final list.
const QStringList kScript{QStringLiteral("opkg update"), QStringLiteral("  echo \"ä\" > /tmp/x"),
                          QStringLiteral("reboot")};

// Base64 broken into lines, as a script server may well deliver it.
QByteArray ScriptBody(const QStringList& lines) {
    // Three lines give 13 + 22 + 8 = 43 bytes, as the "ä" takes two bytes in UTF-8 and each line
    // ends in CR LF. Base64 turns them into 60 characters. The break after the last line must not
    // reach the device as an empty fourth command.
    const QByteArray b64 = (lines.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8().toBase64();
    QByteArray wrapped;
    // The 60 characters become three pieces of 20, each with its own CR LF, 66 bytes in all. For
    // other lengths mid() returns a shorter last piece, so nothing is lost.
    for (qsizetype i = 0; i < b64.size(); i += 20)
        wrapped += b64.mid(i, 20) + "\r\n";
    return wrapped;
}

// The bytes expected on the device. The "ä" left the script server as the two bytes C3 A4 and must
// arrive as the single byte E4, so a run that passed the UTF-8 through would fail the comparison.
QList<QByteArray> Encoded(const QStringList& lines) {
    QList<QByteArray> out;
    for (const QString& line : lines)
        out << line.toLatin1(); // the sample lines are all within Windows-1252's Latin-1 part
    return out;
}

// Connections to the device other than the fixture's own.
int RunConnections(RedisServerFixture& device) {
    // CLIENT LIST answers with one line per connection, and the one that asks is among them. With
    // the run connected there are two line ends, which gives 1; after its disconnect there is one,
    // which gives 0. The count holds while the fixture keeps a single connection of its own.
    return int(device.Command({"CLIENT", "LIST"}).count('\n')) - 1;
}

} // namespace

// Qt Test runs the private slots in the order they are declared, with init() ahead of each test
// and each data row. The helpers above the slots are plain members, so they are not taken for
// tests.
class UpdateRunTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    // Created once in initTestCase(), since the data can be flushed between tests without starting
    // a new server.
    std::unique_ptr<RedisServerFixture> m_device;
    // Its base address goes into the settings file, so WriteSettings() has to be called after
    // init() has made the server of the current test.
    std::unique_ptr<RawHttpServer> m_scripts;
    // The window holds pointers to this object through Seams(). It therefore has to outlive the
    // windows, which are locals of the tests, and init() assigns to it in place instead of
    // replacing it.
    WindowRecorder m_rec;
    // The recorder's clock in whole seconds. Device timestamps are given relative to it, so the
    // results do not depend on the real time.
    qint64 m_pcSeconds = 0;

    // No program needs to exist here: the path serves as the stem to which ".cfg" and ".log" are
    // added.
    QString Exe() const { return m_dir->filePath(QStringLiteral("VeloraUpdater")); }

    // With withFirmwares false the key is left out of the file altogether, which is a different
    // case from a key with an empty value. The settings have to be in place before the run is
    // started.
    void WriteSettings(const QString& firmwares, bool withFirmwares = true) {
        TIniFile ini(Exe() + QStringLiteral(".cfg"));
        if (withFirmwares)
            ini.WriteString("CFG", "firmwares", firmwares);
        ini.WriteString("CFG", "cloudserver", m_scripts->Base() + QStringLiteral("/velora/update.b64"));
        ini.WriteString("CFG", "updateurl", QStringLiteral("/update"));
    }

    // The texts of the log lines in key order, as written (reads would trim a trailing blank).
    QStringList LogTexts() const {
        // Gives an empty list when there is no log file, which is what the run with an empty
        // address is expected to leave.
        QFile file(Exe() + QStringLiteral(".log"));
        if (!file.open(QIODevice::ReadOnly))
            return {};
        QStringList texts;
        // Latin-1 maps each byte to one character, so decoding cannot fail, and the "Ö" of the
        // expected texts compares as a single byte.
        const QStringList lines = QString::fromLatin1(file.readAll()).split(QStringLiteral("\r\n"));
        // Ends at the first number without a key: with 1, 2 and 4 in the file, two texts come
        // back. A gap in the numbering thus shows up as missing lines.
        for (int i = 1;; ++i) {
            const QString key = QString::number(i) + u'=';
            // The key includes the equals sign, otherwise the search for 1 could also hit 10 or
            // 11.
            auto line =
                std::find_if(lines.begin(), lines.end(), [&](const QString& l) { return l.startsWith(key); });
            if (line == lines.end())
                return texts;
            // Cuts off the key and the time stamp, which end at the first colon followed by a
            // blank. Later ones stay, so "Aktuelle velora Firmware: 2.4.0" comes back whole.
            texts << line->section(QStringLiteral(": "), 1);
        }
    }

    // The window has to be shown, because isVisible() is false for the children of a hidden window
    // and the checks of the looks rely on it.
    std::unique_ptr<TfrmUpdate> Window() {
        auto w = std::make_unique<TfrmUpdate>(m_rec.Seams(), Exe());
        w->show();
        return w;
    }

    // A failing check returns from this helper, not from the test that called it. Qt Test still
    // records the failure, but the lines after the call go on.
    static void CheckFailureLook(TfrmUpdate& w) {
        const WindowControls c(w);
        QVERIFY(c.edIP->isEnabled());
        QVERIFY(c.edSerial->isEnabled());
        QVERIFY(c.btnSend->isVisible());
        QVERIFY(c.btnSend->isEnabled());
        QVERIFY(c.btnClose->isEnabled());
        QCOMPARE(c.btnClose->text(), QStringLiteral("Cancel"));
        QVERIFY(!c.pb->isVisible());
        QCOMPARE(c.lblProgress->text(), QStringLiteral("Error on preparing update!"));
    }

private slots:
    void initTestCase() {
        // The run has no setting for the port, so the server must take the fixed one. An address
        // of its own on the loopback network keeps it apart from a redis server that may already
        // run on this machine.
        m_device = std::make_unique<RedisServerFixture>(kDevice, Loopback::KeyStorePort);
        QString error;
        QVERIFY2(m_device->Start(&error), qPrintable(error));
    }

    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        // A test that stops the server and then fails before its own restart would otherwise take
        // the following tests down with it.
        if (!m_device->IsRunning())
            QVERIFY(m_device->Start());
        // The server is shared, so keys and command lists of the test before would still be there.
        m_device->FlushAll();
        // A new server also drops the reply and the callback of the test before, whose captured
        // locals no longer exist.
        m_scripts = std::make_unique<RawHttpServer>();
        m_scripts->SetReply(RawHttpServer::TextResponse("200 OK", ScriptBody(kScript)));
        // Clears the recorded boxes, addresses and sleeps, and with them callbacks that refer to
        // locals of a finished test.
        m_rec = WindowRecorder();
        // The 999 milliseconds are there on purpose: the seconds below are cut, not rounded, so a
        // run that rounded its clock up would push a value one too high.
        m_rec.now = QDateTime(QDate(2026, 12, 15), QTime(12, 0, 0, 999), Qt::UTC);
        m_pcSeconds = m_rec.now.toSecsSinceEpoch();
    }

    // Follows one run from the click to the opened page. The callbacks collect what can be seen
    // during the wait, and the comparisons after the click check the order of the steps and what
    // is left at the end.
    void successfulRun() {
        WriteSettings(QStringLiteral("2.3.0;2.4.0"));
        m_device->Set("firmware", "2.4.0");
        // 7260 seconds is the smallest lag in these tests at which the run sets the device's
        // clock. The row with 7259 seconds below checks the other side of that limit.
        m_device->Set("rpi-timestamp", QByteArray::number(m_pcSeconds - 7260));
        // An entry from before the run. It must be gone afterwards, which shows that the run
        // replaces the list and does not append to it.
        m_device->Push("dcmds", {"left over"});
        auto w = Window();
        const WindowControls c(*w);
        c.edIP->setText(kDevice);

        // Every position the bar takes, with the maximum it has then.
        QStringList bar;
        // valueChanged comes only when the value differs from the one before, so a new maximum by
        // itself adds no entry here.
        connect(c.pb, &QProgressBar::valueChanged, w.get(),
                [&](int value) { bar << QStringLiteral("%1/%2").arg(value).arg(c.pb->maximum()); });
        QList<int> positions;
        QStringList statusDuringWait;
        int openDuringWait = -1;
        // The recorder calls this inside the run's own sleep, after counting it, so the position
        // read is the one before the step that follows.
        m_rec.onSleep = [&] {
            positions << c.pb->value();
            if (m_rec.sleeps == 1) {
                statusDuringWait << c.lblProgress->text();
                // The server drops a closed connection from its list a moment later, so the count
                // is polled rather than read once.
                QTRY_COMPARE(RunConnections(*m_device), 0); // disconnected before the wait
                openDuringWait = RunConnections(*m_device);
                QCOMPARE(c.pb->maximum(), 190);
            }
        };
        m_rec.onBox = [&](const WindowRecorder::Box&) {
            // The information box comes after the wait, with the bar full and the window still
            // locked.
            QVERIFY(!c.btnClose->isEnabled()); // still busy while the box is open
            QCOMPARE(c.pb->value(), 190);
        };
        // The whole run, including the recorded wait and the box, happens within this call. The
        // checks below depend on that.
        QTest::mouseClick(c.btnSend, Qt::LeftButton);

        // The device's command list: "#1", then the lines in script order; the clock pushed.
        QCOMPARE(m_device->List("dcmds"), QList<QByteArray>{"#1"} + Encoded(kScript));
        QCOMPARE(m_device->Get("rpi-timestamp-set"),
                 std::optional<QByteArray>(QByteArray::number(m_pcSeconds)));
        // The start value of -1 would remain if the first sleep had never been reached, so 0
        // proves both the wait and the disconnect.
        QCOMPARE(openDuringWait, 0);

        // The bar returns to 0 while its maximum is still 8, and only then gets the maximum 190.
        // There is no "0/190" entry, since the value does not change at that moment.
        QStringList expectedBar{"1/8", "2/8", "8/8", "0/8"};
        for (int i = 1; i <= 190; ++i)
            expectedBar << QStringLiteral("%1/190").arg(i);
        QCOMPARE(bar, expectedBar);
        // The run sleeps once before each of its 190 steps and once more with the full bar. The
        // first sleep therefore sees 0, the 190th sees 189 and the 191st sees 190.
        QCOMPARE(m_rec.sleeps, 191);
        QCOMPARE(positions.first(), 0);
        QCOMPARE(positions.at(189), 189);
        QCOMPARE(positions.last(), 190);
        QCOMPARE(statusDuringWait, QStringList{"Update transfered. Preparing update, please wait..."});

        QCOMPARE(m_rec.boxes.size(), 1);
        QCOMPARE(m_rec.boxes[0].kind, MessageKind::Information);
        QCOMPARE(m_rec.boxes[0].text, kBrowserText);
        QCOMPARE(m_rec.openedUrls, QStringList{"http://" + kDevice + "/update"});

        QString body = QString::fromLatin1(ScriptBody(kScript));
        // The complete log in order, so a missing, extra or swapped line fails. The 66 bytes of
        // the script body stand in one entry, with their line breaks written out as the characters
        // \r and \n.
        QCOMPARE(
            LogTexts(),
            (QStringList{"Verbinde zum Velora " + kDevice, "Lese velora Firmware",
                         "Aktuelle velora Firmware: 2.4.0", "Lese velora Timestamp",
                         "Download Patch-Datei von " + m_scripts->Base() + "/velora/update.b64",
                         "Gelesene Daten vom cloudserver: " + body.replace("\r", "\\r").replace("\n", "\\n"),
                         "Sende Update-Befehle an den velora", "Update erfolgreich. Warte bis installiert",
                         QStringLiteral("Öffne ") + kDevice + "/update"}));

        // The banner shows the device's clock as it was read, 7260 seconds behind, and not the
        // PC's. Redis holds UTC seconds, so the expected text goes through the local time zone
        // first.
        const QDateTime deviceLocal =
            LocalTime::UtcToLocal(QDateTime::fromSecsSinceEpoch(m_pcSeconds - 7260, Qt::UTC));
        QCOMPARE(c.lblServerTime->text(),
                 "Server-Time: " + RegionalSettings::Current().FormatBannerTime(deviceLocal));
        // The tooltip gives both clocks as raw seconds, free of time zone and regional format.
        QCOMPARE(c.lblServerTime->toolTip(),
                 QStringLiteral("RPI: %1 / PC: %2").arg(m_pcSeconds - 7260).arg(m_pcSeconds));

        // The success look.
        QCOMPARE(c.btnClose->text(), QStringLiteral("Close"));
        QVERIFY(c.btnClose->isEnabled());
        QVERIFY(!c.btnSend->isVisible());
        QVERIFY(!c.edIP->isEnabled());
        QVERIFY(!c.edSerial->isEnabled());
        QVERIFY(!c.pb->isVisible());
        QCOMPARE(c.lblProgress->text(), QStringLiteral("Update successfully prepared!"));
        QCOMPARE(TIniFile(Exe() + ".cfg").ReadString("CFG", "IP", {}), kDevice);
        QTRY_COMPARE(RunConnections(*m_device), 0);
    }

    // Runs that succeed although the device says little: each row changes one thing of the device.
    void runsThatStillSucceed_data() {
        QTest::addColumn<QByteArray>("firmware"); // "-" for none
        QTest::addColumn<QByteArray>("timestamp");
        QTest::addColumn<QString>("firmwares");
        QTest::addColumn<bool>("pushed");
        QTest::addColumn<bool>("captionShown");
        // An empty firmwares column makes the test leave the setting out. A device without a
        // firmware key is then compared with nothing, and the run goes on.
        QTest::newRow("no firmware key, no firmwares")
            << QByteArray("-") << QByteArray("-60") << QString() << false << true;
        // An empty firmware is contained in whatever list there is, so it passes. A timestamp of 0
        // neither fills the banner nor leads to a clock push.
        QTest::newRow("empty firmware") << QByteArray("") << QByteArray("0") << "2.4.0" << false << false;
        // The check looks for the firmware as a piece of the whole setting: "0;2.4" lies inside
        // "2.3.0;2.4.0", across the separator, and is accepted. The timestamp that is no number is
        // treated like 0.
        QTest::newRow("firmware spans a separator")
            << QByteArray("0;2.4") << QByteArray("abc") << "2.3.0;2.4.0" << false << false;
        // One second short of the lag at which the clock is set: the banner shows the time, but
        // nothing is pushed.
        QTest::newRow("device 7259 s behind")
            << QByteArray("2.4.0") << QByteArray("-7259") << "2.4.0" << false << true;
        // A title sequence, a bell and a screen wipe: the log shows them, a `cat` of it runs none.
        QTest::newRow("firmware with control codes")
            << QByteArray("\x1b]0;t\x07\x1b[2J2.4.0") << QByteArray("0") << "\x1b]0;t\x07\x1b[2J2.4.0"
            << false << false;
    }

    void runsThatStillSucceed() {
        QFETCH(QByteArray, firmware);
        QFETCH(QByteArray, timestamp);
        QFETCH(QString, firmwares);
        WriteSettings(firmwares, !firmwares.isEmpty());
        if (firmware != "-")
            m_device->Set("firmware", firmware);
        // Relative timestamps: "-N" stands for N seconds behind the PC.
        if (timestamp.startsWith('-') && timestamp.size() > 1 && timestamp != "-0")
            timestamp = QByteArray::number(m_pcSeconds + timestamp.toLongLong());
        // "-7259" has become the PC's seconds less 7259 by now, while "0" and "abc" reach the
        // device as they stand.
        m_device->Set("rpi-timestamp", timestamp);
        auto w = Window();
        const WindowControls c(*w);
        c.edIP->setText(kDevice);
        QTest::mouseClick(c.btnSend, Qt::LeftButton);

        QCOMPARE(c.lblProgress->text(), QStringLiteral("Update successfully prepared!"));
        QFETCH(bool, pushed);
        QFETCH(bool, captionShown);
        QCOMPARE(m_device->Get("rpi-timestamp-set").has_value(), pushed);
        QCOMPARE(c.lblServerTime->text().startsWith("Server-Time: "), captionShown);
        // The firmware is the third entry, after the connection and the reading step. A missing
        // key is logged as an empty text, and the escape and bell characters appear as \x1b and
        // \x07.
        QCOMPARE(LogTexts().at(2),
                 "Aktuelle velora Firmware: " + QString::fromLatin1(firmware == "-" ? "" : firmware)
                                                    .replace(u'\x1b', QStringLiteral("\\x1b"))
                                                    .replace(u'\x07', QStringLiteral("\\x07")));
    }

    // Every way a run can fail: the one box, the one log line, what the device holds, the final look.
    void failures_data() {
        QTest::addColumn<QString>("address");
        // Qt Test calls this data function before init() runs for the first row, so the folder and
        // the script server of the row do not exist yet. The rows therefore carry a function that
        // the test calls later with itself as the argument.
        QTest::addColumn<std::function<void(UpdateRunTest*)>>("prepare");
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("lastLog"); // empty: nothing logged at all
        QTest::addColumn<QString>("statusAtBox");
        QTest::addColumn<int>("positionAtBox");
        QTest::addColumn<bool>("connectedAtBox");
        QTest::addColumn<QList<QByteArray>>("commandList");

        using F = std::function<void(UpdateRunTest*)>;
        // The list as the test leaves it before the click. A row that expects it back says that
        // the run failed before touching the device's commands.
        const QList<QByteArray> old{"old"};
        const QList<QByteArray> none;
        // A device that would pass: its firmware is in the settings and its clock agrees with the
        // PC's. The rows below spoil one thing at a time.
        const F usual = [](UpdateRunTest* t) {
            t->WriteSettings("2.4.0");
            t->m_device->Set("firmware", "2.4.0");
            t->m_device->Set("rpi-timestamp", QByteArray::number(t->m_pcSeconds));
        };
        // Runs the usual preparation first, so that the row's own change overwrites it. The
        // functions are captured by value, because the rows outlive this data function.
        auto with = [usual](F extra) {
            return F([usual, extra](UpdateRunTest* t) {
                usual(t);
                extra(t);
            });
        };
        auto script = [](QByteArray reply) {
            return F([reply](UpdateRunTest* t) { t->m_scripts->SetReply(reply); });
        };
        const QString connecting = QStringLiteral("Connecting to Velora...");
        const QString downloading = QStringLiteral("Downloading patchfile...");

        // The one row without a log entry. The status is still empty as well, since the run stops
        // before it sets a text.
        QTest::newRow("empty address") << QString() << usual << "Please enter IP-address of your Velora"
                                       << QString() << QString() << 0 << false << old;
        // A page the browser would look for on another host: refused before the device is asked.
        const auto updateUrl = [usual](const QString& value) {
            // Overwrites the setting that WriteSettings() has just stored, so the order of these
            // calls matters.
            return F([usual, value](UpdateRunTest* t) {
                usual(t);
                TIniFile(t->Exe() + ".cfg").WriteString("CFG", "updateurl", value);
            });
        };
        const QString elsewhere =
            QStringLiteral("Error: The update page (updateurl) does not lie on your Velora!");
        const QString elsewhereLog =
            QStringLiteral("Fehler: Die Update-Seite (updateurl) liegt nicht auf dem Velora!");
        QTest::newRow("update page behind a user name")
            << kDevice << updateUrl(QStringLiteral("@127.0.9.9/x")) << elsewhere << elsewhereLog << QString()
            << 0 << false << old;
        // Here the device's address becomes the first part of a longer host name. The status is
        // empty and no connection is open, so the refusal comes before the connecting step.
        QTest::newRow("update page on a longer host name")
            << kDevice << updateUrl(QStringLiteral(".example/update")) << elsewhere << elsewhereLog
            << QString() << 0 << false << old;
        QTest::newRow("no server") << kNoDevice << usual << "No connection to Velora!"
                                   << "Keine Verbindung zum Velora!" << connecting << 0 << false << old;
        // 127.00.0.101 is the device in every reading, decimal and octal alike, and is still
        // refused before any connection, like every address with a leading zero.
        QTest::newRow("address with a leading zero")
            << QString(kDevice).replace(QStringLiteral("127.0."), QStringLiteral("127.00.")) << usual
            << "No connection to Velora!"
            << "Keine Verbindung zum Velora!" << connecting << 0 << false << old;
        QTest::newRow("unsupported firmware")
            << kDevice << with([](UpdateRunTest* t) { t->m_device->Set("firmware", "2.4.1-beta"); })
            << "Firmware of your Velora is not supported for this update!"
            << "Die Firmware des Velora kann mit diesem Update nicht aktualisiert werden!" << connecting << 0
            << true << old;
        // The letters match except for their case, so the row fails if the search ever starts to
        // ignore case.
        QTest::newRow("firmware in another letter case")
            << kDevice << with([](UpdateRunTest* t) {
                   t->WriteSettings("2.4.0-RC");
                   t->m_device->Set("firmware", "2.4.0-rc");
               })
            << "Firmware of your Velora is not supported for this update!"
            << "Die Firmware des Velora kann mit diesem Update nicht aktualisiert werden!" << connecting << 0
            << true << old;
        // With an empty setting no firmware text can be found in it, so "2.4.0" is refused. The
        // successful row without the setting passes because the device's firmware is empty too.
        QTest::newRow("no firmwares setting")
            << kDevice
            << with([](UpdateRunTest* t) { TIniFile(t->Exe() + ".cfg").WriteString("CFG", "firmwares", {}); })
            << "Firmware of your Velora is not supported for this update!"
            << "Die Firmware des Velora kann mit diesem Update nicht aktualisiert werden!" << connecting << 0
            << true << old;
        QTest::newRow("no rpi-timestamp") << kDevice << with([](UpdateRunTest* t) {
            t->m_device->Command({"DEL", "rpi-timestamp"});
        }) << "Error: IP-address is no Velora!"
                                          << "Fehler beim Timestamp-Aktualisieren" << connecting << 0 << true
                                          << old;
        // Reading a list as a plain value makes redis answer with an error. The run must treat
        // that like a missing key.
        QTest::newRow("rpi-timestamp of another type") << kDevice << with([](UpdateRunTest* t) {
            t->m_device->Command({"DEL", "rpi-timestamp"});
            t->m_device->Push("rpi-timestamp", {"1"});
        }) << "Error: IP-address is no Velora!"
                                                       << "Fehler beim Timestamp-Aktualisieren" << connecting
                                                       << 0 << true << old;
        // An answer of 200 without content has a message of its own, apart from the one for a
        // failed download.
        QTest::newRow("empty body") << kDevice << with(script(RawHttpServer::TextResponse("200 OK", "")))
                                    << "Cannot download Update!"
                                    << "Fehler: Update konnte nicht heruntergeladen werden!" << downloading
                                    << 1 << true << old;
        QTest::newRow("HTTP 404") << kDevice
                                  << with(script(RawHttpServer::TextResponse("404 Not Found", "nope")))
                                  << "Error: Update could not be downloaded!"
                                  << "Fehler: Update konnte nicht aus dem Internet geladen werden!"
                                  << downloading << 1 << true << old;
        QTest::newRow("no cloudserver") << kDevice << with([](UpdateRunTest* t) {
            TIniFile(t->Exe() + ".cfg").WriteString("CFG", "cloudserver", {});
        }) << "Error: Update could not be downloaded!"
                                        << "Fehler: Update konnte nicht aus dem Internet geladen werden!"
                                        << downloading << 1 << true << old;
        // The body is not empty, so the download counts as done and the bar stands at 2, but it
        // decodes to nothing. The transfer has already removed the old list when it fails, hence
        // the empty list here.
        QTest::newRow("body of line breaks only")
            << kDevice << with(script(RawHttpServer::TextResponse("200 OK", "\r\n\r\n")))
            << "Error: Cannot transfer update to your Velora!"
            << "Fehler beim Senden an den velora" << downloading << 2 << true << none;
        // Valid base64 this time, but what it holds is line breaks alone. No "#1" may remain on
        // the device without commands behind it.
        QTest::newRow("script without lines")
            << kDevice
            << with(script(RawHttpServer::TextResponse("200 OK", QByteArray("\r\n\n\r\n").toBase64())))
            << "Error: Cannot transfer update to your Velora!"
            << "Fehler beim Senden an den velora" << downloading << 2 << true << none;
    }

    void updatePageStaysOnDevice_data() {
        QTest::addColumn<QString>("updateUrl");
        QTest::addColumn<bool>("onDevice");
        QTest::newRow("empty") << QString() << true;
        // Once a slash has ended the host part, an @ belongs to the path or the query and changes
        // nothing.
        QTest::newRow("path") << QStringLiteral("/update?a=@b#c") << true;
        QTest::newRow("port and path") << QStringLiteral(":8080/update") << true;
        QTest::newRow("port alone") << QStringLiteral(":8080") << true;
        QTest::newRow("query") << QStringLiteral("?page=update") << true;
        // Browsers read a backslash in a web address like a slash, so it ends the host part too.
        QTest::newRow("backslash path") << QStringLiteral("\\update") << true;
        QTest::newRow("user name") << QStringLiteral("@127.0.9.9/x") << false;
        // A colon alone proves no port: with the @ behind it, the device's address would be the
        // user name and 80 the password.
        QTest::newRow("port, then a user name") << QStringLiteral(":80@127.0.9.9") << false;
        QTest::newRow("longer host") << QStringLiteral("5/update") << false;
        QTest::newRow("name") << QStringLiteral("x.example") << false;
        QTest::newRow("port with a letter") << QStringLiteral(":80a/x") << false;
        QTest::newRow("blank") << QStringLiteral(" /update") << false;
    }

    void updatePageStaysOnDevice() {
        QFETCH(QString, updateUrl);
        QTEST(UpdateRun::UpdateUrlStaysOnDevice(updateUrl), "onDevice");
    }

    void failures() {
        QFETCH(QString, address);
        QFETCH(std::function<void(UpdateRunTest*)>, prepare);
        // Pushed ahead of the row's preparation, so that the final comparison can tell an
        // untouched list from an emptied one.
        m_device->Push("dcmds", {"old"});
        prepare(this);
        auto w = Window();
        const WindowControls c(*w);
        c.edIP->setText(address);

        QString statusAtBox;
        int positionAtBox = -1, connectionsAtBox = -1;
        // The state is stored here and compared after the click. The final look replaces the
        // status and hides the bar, and a comparison that failed inside this callback would not
        // end the test.
        m_rec.onBox = [&](const WindowRecorder::Box&) {
            statusAtBox = c.lblProgress->text();
            positionAtBox = c.pb->value();
            connectionsAtBox = RunConnections(*m_device);
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);

        QCOMPARE(m_rec.boxes.size(), 1);
        QCOMPARE(m_rec.boxes[0].kind, MessageKind::Error);
        // A failure the run foresees comes as an ordinary box and not as the report of an
        // unhandled error.
        QCOMPARE(m_rec.boxes[0].errorReport, false);
        QTEST(m_rec.boxes[0].text, "box");
        QFETCH(QString, lastLog);
        const QStringList log = LogTexts();
        if (lastLog.isEmpty())
            QVERIFY(log.isEmpty());
        else
            QCOMPARE(log.last(), lastLog);
        QTEST(statusAtBox, "statusAtBox");
        QTEST(positionAtBox, "positionAtBox");
        QFETCH(bool, connectedAtBox);
        QCOMPARE(connectionsAtBox, connectedAtBox ? 1 : 0);
        QTEST(m_device->List("dcmds"), "commandList");
        QTRY_COMPARE(RunConnections(*m_device), 0); // released however the run ended
        QVERIFY(m_rec.openedUrls.isEmpty());
        QCOMPARE(m_rec.sleeps, 0);
        CheckFailureLook(*w);
        // The address is stored even when the run fails or refuses it, the empty one included.
        QCOMPARE(TIniFile(Exe() + ".cfg").ReadString("CFG", "IP", {}), address);
    }

    // A slow download does not freeze the window: its timers (and so its painting) go on while the
    // script server keeps the answer back, and the run still ends prepared.
    void windowStaysAliveDuringTheDownload() {
        WriteSettings("2.4.0");
        m_device->Set("rpi-timestamp", QByteArray::number(m_pcSeconds));
        // The counters are shared between the window's thread and the thread that answers the
        // request, so they are atomic.
        std::atomic<int> ticks{0};
        std::atomic<int> ticksWhileWaiting{-1};
        // Holds the answer back for half a second and notes how many timer events the window
        // handled meanwhile.
        m_scripts->SetBeforeReply([&] {
            const int before = ticks;
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            ticksWhileWaiting = ticks - before;
        });
        auto w = Window();
        const WindowControls c(*w);
        QTimer timer;
        connect(&timer, &QTimer::timeout, [&] { ++ticks; });
        timer.start(10);
        c.edIP->setText(kDevice);
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        // A 10 ms timer could fire about 50 times in those 500 ms. More than 5 is enough to prove
        // a live event loop and leaves room for a slow machine. The start value -1 fails if the
        // script was never requested.
        QVERIFY2(ticksWhileWaiting > 5, qPrintable(QString::number(ticksWhileWaiting)));
        QCOMPARE(c.lblProgress->text(), QStringLiteral("Update successfully prepared!"));
        QCOMPARE(m_device->List("dcmds"), QList<QByteArray>{"#1"} + Encoded(kScript));
    }

    // The device goes away while the script downloads: the transfer fails and says so.
    void deviceStoppedBeforeTheTransfer() {
        WriteSettings("2.4.0");
        m_device->Set("rpi-timestamp", QByteArray::number(m_pcSeconds));
        // The run has passed its firmware and timestamp checks when it asks for the script, so the
        // device disappears between those checks and the transfer.
        m_scripts->SetBeforeReply([] {
            // Opens a connection of its own, since this runs while the server answers the request
            // and a hiredis connection must not be shared between threads. A redis server that
            // shuts down closes the connection without a reply.
            if (redisContext* c = redisConnect(kDevice.toLatin1().constData(), Loopback::KeyStorePort)) {
                freeReplyObject(redisCommand(c, "SHUTDOWN NOSAVE"));
                redisFree(c);
            }
        });
        auto w = Window();
        const WindowControls c(*w);
        c.edIP->setText(kDevice);
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        m_device->Stop();
        QCOMPARE(m_rec.boxes.size(), 1);
        QCOMPARE(m_rec.boxes[0].text, QStringLiteral("Error: Cannot transfer update to your Velora!"));
        QCOMPARE(LogTexts().last(), QStringLiteral("Fehler beim Senden an den velora"));
        CheckFailureLook(*w);
        // Brings the shared server back for the tests that follow.
        QVERIFY(m_device->Start());
    }

    // A lookup during a pump of the run changes the address the later steps use.
    void addressIsReadAfresh() {
        WriteSettings("2.4.0");
        m_device->Set("rpi-timestamp", QByteArray::number(m_pcSeconds));
        RawHttpServer lookup;
        lookup.SetReply(RawHttpServer::TextResponse("200 OK", kOtherDevice.toLatin1()));
        m_rec = WindowRecorder();
        m_rec.now = QDateTime::fromSecsSinceEpoch(m_pcSeconds, Qt::UTC);
        // Window() passes the plain seams, so this test builds its window itself, with the lookup
        // pointed at a local server.
        WindowSeams seams = m_rec.Seams();
        seams.lookupServiceBase = lookup.Base();
        auto w = std::make_unique<TfrmUpdate>(seams, Exe());
        const WindowControls c(*w);
        w->show();
        c.edSerial->setText(QStringLiteral("VEL-1"));
        c.edIP->setText(kDevice);
        // The first sleep comes after the script has gone to the device. The click runs the lookup
        // inside the wait, and its result replaces the text of the address field.
        m_rec.onSleep = [&] {
            if (m_rec.sleeps == 1)
                QTest::mouseClick(c.btnSearch, Qt::LeftButton);
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QCOMPARE(m_rec.boxes.size(), 2);
        QCOMPARE(m_rec.boxes[0].text, "IP-address found: " + kOtherDevice);
        // The page opens at the new address, while the commands checked below went to the first
        // device: the transfer was over before the lookup.
        QCOMPARE(m_rec.openedUrls, QStringList{"http://" + kOtherDevice + "/update"});
        QCOMPARE(LogTexts().last(), QStringLiteral("Öffne ") + kOtherDevice + "/update");
        QCOMPARE(m_device->List("dcmds").first(), QByteArray("#1"));
    }

    // A log write that fails where no stage catches it ends the run as failed, not stuck busy.
    void failedLogWriteDuringTheWait() {
        WriteSettings("2.4.0");
        m_device->Set("rpi-timestamp", QByteArray::number(m_pcSeconds));
        auto w = Window();
        const WindowControls c(*w);
        c.edIP->setText(kDevice);
        const QString logPath = Exe() + ".log";
        m_rec.onSleep = [&] {
            // The last sleep of the wait. The next entry would be the one about opening the page,
            // so exactly that write meets the folder.
            if (m_rec.sleeps == 191) {
                QFile::remove(logPath);
                // A folder with the log's name cannot be opened for writing, which makes the
                // failure independent of user rights.
                QDir().mkdir(logPath);
            }
        };
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        QCOMPARE(m_rec.boxes.size(), 1);
        QVERIFY(m_rec.boxes[0].errorReport);
        QCOMPARE(
            m_rec.boxes[0].text,
            QStringLiteral("In %1 kann nicht geschrieben werden").arg(QDir::toNativeSeparators(logPath)));
        // The log entry is written before the page is opened, so its failure keeps the browser
        // closed.
        QVERIFY(m_rec.openedUrls.isEmpty());
        CheckFailureLook(*w);
        // The window refuses to close while it is busy, so a successful close shows that the run
        // has let go of it.
        QVERIFY(w->close());
    }
};

QTEST_MAIN(UpdateRunTest)
#include "UpdateRunTest.moc"
