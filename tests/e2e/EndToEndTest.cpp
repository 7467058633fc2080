// End-to-end: the real VeloraUpdater on an X display (Xvfb), driven by pointer and keyboard against
// velora-sim, through the lookup and a full update run with its real wait, checked by what the
// device received, the settings file, the activity log and the page handed to the browser.
//
// With VELORA_E2E_WINDOWS_EXE naming the Windows build's VeloraUpdater.exe, the same test drives
// that under Wine (started by scripts/wine-run), against the same Linux simulator.
#include "SimulatorProcess.h"
#include "XdoTool.h"
#include "loopback/Addresses.h"

#include <QDeadlineTimer>
#include <QDir>
#include <QEventLoop>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkProxy>
#include <QNetworkReply>
#include <QProcess>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTimer>
#include <QtTest>

#include <stdexcept>

namespace {

// The window's fixed layout: the middle of each control, in the window's own coordinates.
constexpr QPoint SerialField{245, 101};
constexpr QPoint AddressField{245, 141};
constexpr QPoint LookupButton{376, 141};
constexpr QPoint SendButton{109, 251};
constexpr QPoint CloseButton{310, 251};

const QString MainTitle = QStringLiteral("^VeloraUpdater");
const QString BoxTitle = QStringLiteral("^(Informationen|Fehler)$");
// Connecting, reading, downloading and the run's 191 one-second steps, with room for a slow machine.
constexpr int RunMilliseconds = 300 * 1000;

bool PortFree(const QString& address, quint16 port) {
    QTcpServer probe;
    return probe.listen(QHostAddress(address), port);
}

// A loopback address of this test's own, so it can run beside the other tests and a simulator:
// they keep below 127.0.0.200, this one to the range from there. Parallel runs start at different
// places in it.
QString FreeDeviceAddress() {
    constexpr int Count = Loopback::EndToEndLast - Loopback::EndToEndFirst + 1;
    const int start = static_cast<int>(QCoreApplication::applicationPid() % Count);
    for (int i = 0; i < Count; ++i) {
        const QString candidate =
            QStringLiteral("127.0.0.%1").arg(Loopback::EndToEndFirst + (start + i) % Count);
        if (PortFree(candidate, Loopback::KeyStorePort))
            return candidate;
    }
    throw std::runtime_error("no loopback address with the key store port free");
}

QList<quint16> FreePorts(const QString& address, int count) {
    QList<std::shared_ptr<QTcpServer>> held;
    QList<quint16> ports;
    for (int i = 0; i < count; ++i) {
        auto server = std::make_shared<QTcpServer>();
        if (!server->listen(QHostAddress(address), 0))
            throw std::runtime_error("no free port");
        ports.append(server->serverPort());
        held.append(server);
    }
    return ports;
}

QByteArray HttpGet(const QString& url) {
    QNetworkAccessManager manager;
    manager.setProxy(QNetworkProxy::NoProxy);
    std::unique_ptr<QNetworkReply> reply(manager.get(QNetworkRequest(QUrl(url))));
    QEventLoop loop;
    QObject::connect(reply.get(), &QNetworkReply::finished, &loop, &QEventLoop::quit);
    QTimer::singleShot(10000, &loop, &QEventLoop::quit);
    loop.exec();
    if (!reply->isFinished() || reply->error() != QNetworkReply::NoError)
        throw std::runtime_error("GET " + url.toStdString() + " failed");
    return reply->readAll();
}

// key=value pairs of one section, in file order; the files are ASCII but for "Öffne", which the
// program writes in Windows-1252, where it has the same byte as in Latin-1.
QList<QPair<QString, QString>> IniSection(const QString& path, const QString& section) {
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read " + path.toStdString());
    QList<QPair<QString, QString>> pairs;
    bool inside = false;
    for (QString line : QString::fromLatin1(file.readAll()).split(QLatin1Char('\n'))) {
        line = line.trimmed();
        if (line.startsWith(QLatin1Char('['))) {
            inside = line.compare(QLatin1Char('[') + section + QLatin1Char(']'), Qt::CaseInsensitive) == 0;
        } else if (inside && line.contains(QLatin1Char('='))) {
            const qsizetype at = line.indexOf(QLatin1Char('='));
            pairs.append({line.left(at), line.mid(at + 1)});
        }
    }
    return pairs;
}

QString Value(const QList<QPair<QString, QString>>& pairs, const QString& key) {
    for (const auto& [k, v] : pairs)
        if (k.compare(key, Qt::CaseInsensitive) == 0)
            return v;
    return {};
}

} // namespace

class EndToEndTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase();
    void cleanup();
    void lookupAndFullUpdateRun();

private:
    // Closes the box that must come next, after checking it is the one expected.
    void CloseBox(const QString& expectedTitle, int timeoutMilliseconds);

    QTemporaryDir m_home;
    QString m_executable;
    QString m_filesBase;  // the settings and log file names without their extensions
    QString m_windowsExe; // empty: the Linux program
    qint64 WindowOwner() const { return m_windowsExe.isEmpty() ? m_app.processId() : XdoTool::AnyProcess; }
    QString m_browserRecord;
    std::unique_ptr<SimulatorProcess> m_sim;
    QProcess m_app;
};

void EndToEndTest::initTestCase() {
    if (qEnvironmentVariableIsEmpty("DISPLAY"))
        QFAIL("no X display: this test runs under xvfb-run (see tests/e2e/CMakeLists.txt)");
    if (!XdoTool::Available())
        QFAIL("xdotool is missing: scripts/setup installs it");
    if (QStandardPaths::findExecutable(QStringLiteral("xdg-open")).isEmpty())
        QFAIL("xdg-open is missing: scripts/setup installs xdg-utils");
    QVERIFY(m_home.isValid());

    // The program keeps its settings and log beside itself: a copy of its own keeps the test off the
    // build's files.
    m_windowsExe = qEnvironmentVariable("VELORA_E2E_WINDOWS_EXE");
    m_filesBase = m_home.filePath(QStringLiteral("VeloraUpdater"));
    m_executable = m_windowsExe.isEmpty() ? m_filesBase : m_filesBase + QStringLiteral(".exe");
    QVERIFY(QFile::copy(m_windowsExe.isEmpty() ? QStringLiteral(VELORA_UPDATER_PATH) : m_windowsExe,
                        m_executable));

    // The stand-in browser: xdg-open hands it the page on a desktop without a browser of its own.
    m_browserRecord = m_home.filePath(QStringLiteral("browser.txt"));
    const QString browser = m_home.filePath(QStringLiteral("browser"));
    QFile script(browser);
    QVERIFY(script.open(QIODevice::WriteOnly));
    script.write("#!/bin/sh\nprintf '%s\\n' \"$@\" >> '" + m_browserRecord.toUtf8() + "'\n");
    script.close();
    QVERIFY(script.setPermissions(QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner));
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("config")));
    QVERIFY(QDir(m_home.path()).mkpath(QStringLiteral("data")));
}

void EndToEndTest::cleanup() {
    if (QTest::currentTestFailed()) {
        const QString picture = QDir::current().filePath(QStringLiteral("e2e-failure.png"));
        if (QProcess::execute(QStringLiteral(VELORA_SCREENSHOT_PATH), {picture}) == 0)
            qWarning("screen at the failure: %s", qPrintable(picture));
        if (m_sim)
            qWarning("velora-sim said:\n%s", qPrintable(m_sim->Output()));
        qWarning("VeloraUpdater said:\n%s", m_app.readAll().constData());
    }
    if (m_app.state() != QProcess::NotRunning) {
        // scripts/wine-run passes a stop request on to Wine's process; killed, it could not.
        m_app.terminate();
        if (!m_app.waitForFinished(10000)) {
            m_app.kill();
            m_app.waitForFinished();
        }
    }
    if (m_sim)
        m_sim->Stop();
}

void EndToEndTest::CloseBox(const QString& expectedTitle, int timeoutMilliseconds) {
    const QString box = XdoTool::WaitForWindow(WindowOwner(), BoxTitle, timeoutMilliseconds);
    QVERIFY2(!box.isEmpty(), qPrintable(QStringLiteral("no message box (%1) appeared").arg(expectedTitle)));
    QCOMPARE(XdoTool::Title(box), expectedTitle);
    XdoTool::PressKey(box, QStringLiteral("Return"));
    const QDeadlineTimer deadline(10000);
    while (!XdoTool::Windows(WindowOwner(), BoxTitle).isEmpty())
        QVERIFY2(!deadline.hasExpired(), "the message box did not close on Return");
}

void EndToEndTest::lookupAndFullUpdateRun() {
    const QString serial = QStringLiteral("VEL-E2E-%1").arg(QCoreApplication::applicationPid());
    const QString address = FreeDeviceAddress();
    const QList<quint16> ports = FreePorts(address, 2);
    m_sim = std::make_unique<SimulatorProcess>(QStringLiteral(VELORA_SIM_PATH));
    // The lookup service can only be on its one port of the cloud host; if something else holds it,
    // the run goes on with the address typed in.
    m_sim->Start({QStringLiteral("--address"), address, QStringLiteral("--serial"), serial,
                  QStringLiteral("--firmware"), QStringLiteral("2.4.0"), QStringLiteral("--clock-offset"),
                  QStringLiteral("-10800"), QStringLiteral("--page-port"), QString::number(ports[0]),
                  QStringLiteral("--script-address"), address, QStringLiteral("--script-port"),
                  QString::number(ports[1])});
    const bool lookup = m_sim->Served(QStringLiteral("lookup")) == QStringLiteral("on");
    if (!lookup)
        qWarning("port %d of the cloud host is busy: the address is typed in instead of looked up",
                 int(Loopback::LookupPort));

    const QString cloudserver = m_sim->Served(QStringLiteral("cloudserver"));
    const QString updateurl = m_sim->Served(QStringLiteral("updateurl"));
    // The simulator signs its script: the run checks it with the key of this start.
    const QString scriptkey = m_sim->Served(QStringLiteral("scriptkey"));
    QVERIFY(!scriptkey.isEmpty());
    {
        QFile cfg(m_filesBase + QStringLiteral(".cfg"));
        QVERIFY(cfg.open(QIODevice::WriteOnly));
        cfg.write(QStringLiteral(
                      "[CFG]\r\nfirmwares=2.3.0;2.4.0\r\ncloudserver=%1\r\nupdateurl=%2\r\nscriptkey=%3\r\n")
                      .arg(cloudserver, updateurl, scriptkey)
                      .toLatin1());
    }

    // The desktop's own browser setting, with no desktop environment to override it.
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"QT_QPA_PLATFORM", "XDG_CURRENT_DESKTOP", "DESKTOP_SESSION", "KDE_FULL_SESSION",
                             "GNOME_DESKTOP_SESSION_ID", "DEFAULT_BROWSER"})
        environment.remove(QString::fromLatin1(name));
    environment.insert(QStringLiteral("BROWSER"), m_home.filePath(QStringLiteral("browser")));
    environment.insert(QStringLiteral("XDG_CONFIG_HOME"), m_home.filePath(QStringLiteral("config")));
    environment.insert(QStringLiteral("XDG_DATA_HOME"), m_home.filePath(QStringLiteral("data")));
    m_app.setProcessEnvironment(environment);
    m_app.setProcessChannelMode(QProcess::MergedChannels);
    const qint64 runStart = QDateTime::currentSecsSinceEpoch();
    if (m_windowsExe.isEmpty())
        m_app.start(m_executable, {});
    else
        m_app.start(QStringLiteral(VELORA_WINE_RUN_PATH), {m_executable});
    QVERIFY(m_app.waitForStarted());

    const QString window = XdoTool::WaitForWindow(WindowOwner(), MainTitle, 60000);
    QVERIFY2(!window.isEmpty(), "the window did not appear");

    if (lookup) {
        XdoTool::Click(window, SerialField.x(), SerialField.y());
        XdoTool::ReplaceText(serial);
        XdoTool::Click(window, LookupButton.x(), LookupButton.y());
        CloseBox(QStringLiteral("Informationen"), 30000);
        if (QTest::currentTestFailed())
            return;
    } else {
        XdoTool::Click(window, AddressField.x(), AddressField.y());
        XdoTool::ReplaceText(address);
    }

    XdoTool::Click(window, SendButton.x(), SendButton.y());
    // The one box of a good run comes after the wait; an error box would come at once.
    CloseBox(QStringLiteral("Informationen"), RunMilliseconds);
    if (QTest::currentTestFailed())
        return;

    const QString page = QStringLiteral("http://") + address + updateurl;
    const QDeadlineTimer browserDeadline(20000);
    while (!QFile::exists(m_browserRecord) && !browserDeadline.hasExpired())
        QTest::qWait(100);
    QFile record(m_browserRecord);
    QVERIFY2(record.open(QIODevice::ReadOnly), "the browser was not started");
    QCOMPARE(QString::fromUtf8(record.readAll()).trimmed(), page);

    XdoTool::Click(window, CloseButton.x(), CloseButton.y());
    QVERIFY2(m_app.waitForFinished(20000), "the window did not close");
    QCOMPARE(m_app.exitStatus(), QProcess::NormalExit);
    QCOMPARE(m_app.exitCode(), 0);
    const qint64 runEnd = QDateTime::currentSecsSinceEpoch();

    // What the device received: the script's lines, in order, in one take, and the PC clock.
    QFile sample(QStringLiteral(VELORA_SAMPLE_SCRIPT));
    QVERIFY(sample.open(QIODevice::ReadOnly));
    QStringList expectedCommands;
    for (const QString& line : QString::fromUtf8(sample.readAll()).split(QLatin1Char('\n')))
        if (!line.isEmpty())
            expectedCommands.append(line);
    QStringList commands;
    QStringList clocks;
    QSet<QString> batches;
    for (const QString& line : QString::fromUtf8(HttpGet(m_sim->Served(QStringLiteral("received"))))
                                   .split(QLatin1Char('\n'), Qt::SkipEmptyParts)) {
        const QStringList fields = line.split(QLatin1Char('\t'));
        QCOMPARE(fields.size(), 4);
        if (fields[0] == QStringLiteral("command")) {
            commands.append(fields[3]);
            batches.insert(fields[1]);
        } else {
            clocks.append(fields[3]);
        }
    }
    QCOMPARE(commands, expectedCommands);
    QCOMPARE(batches.size(), 1);
    QCOMPARE(clocks.size(), 1); // three hours behind: the run pushes the PC time once
    QVERIFY(clocks[0].toLongLong() >= runStart && clocks[0].toLongLong() <= runEnd);

    // The page the browser was sent to tells what was received.
    const QString html = QString::fromUtf8(HttpGet(page));
    for (const QString& command : expectedCommands)
        QVERIFY2(html.contains(command.toHtmlEscaped()), qPrintable(command));

    // The settings file keeps the demo values and remembers serial and address.
    const auto cfg = IniSection(m_filesBase + QStringLiteral(".cfg"), QStringLiteral("CFG"));
    QCOMPARE(Value(cfg, QStringLiteral("cloudserver")), cloudserver);
    QCOMPARE(Value(cfg, QStringLiteral("updateurl")), updateurl);
    QCOMPARE(Value(cfg, QStringLiteral("IP")), address);
    if (lookup)
        QCOMPARE(Value(cfg, QStringLiteral("SERIAL")), serial);

    // The activity log: the nine steps of a good run, numbered from 1.
    const QByteArray body = HttpGet(cloudserver);
    const QStringList expectedLog = {
        QStringLiteral("Verbinde zum Velora ") + address,
        QStringLiteral("Lese velora Firmware"),
        QStringLiteral("Aktuelle velora Firmware: 2.4.0"),
        QStringLiteral("Lese velora Timestamp"),
        QStringLiteral("Download Patch-Datei von ") + cloudserver,
        QStringLiteral("Gelesene Daten vom cloudserver: ") +
            QString::fromLatin1(body.left(body.indexOf('\r'))),
        QStringLiteral("Sende Update-Befehle an den velora"),
        QStringLiteral("Update erfolgreich. Warte bis installiert"),
        QStringLiteral("\u00D6ffne ") + address + updateurl,
    };
    const auto log = IniSection(m_filesBase + QStringLiteral(".log"), QStringLiteral("LOG"));
    QCOMPARE(log.size(), expectedLog.size());
    for (qsizetype i = 0; i < log.size(); ++i) {
        QCOMPARE(log[i].first, QString::number(i + 1));
        const QString& text = log[i].second;
        const qsizetype at = text.indexOf(expectedLog[i]);
        // after the date and time and ": "
        QVERIFY2(at > 2 && text.mid(at - 2, 2) == QStringLiteral(": "), qPrintable(text));
        if (i != 5) // the downloaded body follows its first line in line 6
            QCOMPARE(text.mid(at), expectedLog[i]);
    }
}

QTEST_GUILESS_MAIN(EndToEndTest)
#include "EndToEndTest.moc"
