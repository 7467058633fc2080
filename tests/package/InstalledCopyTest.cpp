// The whole update run of an installed package, through the window's seams: the executable's path
// inside a scratch root where the .deb was unpacked, the package's mark and the distributor's
// defaults beside it, a real redis-server as the device and a loopback server with the script. The
// package test runs this as a user without root rights (the folder read-only) and, when it can, as
// root (VELORA_INSTALLED_WRITABLE=1: the folder writable, so only the mark keeps the run out of it);
// it names the root in VELORA_INSTALLED_ROOT; the defaults it built point at the servers below.
// Then the package's velora-fleet, started by its link, makes a dry run on the same defaults.
#include "WindowRecorder.h"
#include "app/Update.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "platform/ExecutablePaths.h"
#include "settings/IniFile.h"

#include <QAbstractButton>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QLineEdit>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

namespace {

const QStringList kScript{QStringLiteral("opkg update"), QStringLiteral("reboot")};

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

// Every file below root with its bytes, to show that a run changed none of them.
QMap<QString, QByteArray> Snapshot(const QString& root) {
    QMap<QString, QByteArray> files;
    QDirIterator it(root, QDir::Files | QDir::Hidden | QDir::System, QDirIterator::Subdirectories);
    while (it.hasNext()) {
        const QString path = it.next();
        files.insert(path,
                     QFileInfo(path).isSymLink() ? QFileInfo(path).symLinkTarget().toUtf8() : ReadFile(path));
    }
    return files;
}

// The package test names the unpacked package's root.
QString InstalledRoot() {
    return qEnvironmentVariable("VELORA_INSTALLED_ROOT");
}
constexpr const char* kNoRoot =
    "run by the package test, which names the unpacked package in VELORA_INSTALLED_ROOT";

// What the defaults the package test built point at: a device that takes the update (its firmware
// listed, its clock in time) and the script server.
struct PackageServers {
    RedisServerFixture device{QString::fromLatin1(Loopback::PackageDevice), Loopback::KeyStorePort};
    RawHttpServer scripts{Loopback::PackageScript, Loopback::PackageScriptPort};

    bool Start(QString* error) {
        if (!device.Start(error))
            return false;
        device.Set("firmware", "2.4.0");
        device.Set("rpi-timestamp", QByteArray::number(QDateTime::currentSecsSinceEpoch()));
        scripts.SetReply(RawHttpServer::TextResponse(
            "200 OK", (kScript.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toUtf8().toBase64()));
        return true;
    }
};

} // namespace

class InstalledCopyTest : public QObject {
    Q_OBJECT

private slots:
    void wholeRun() {
        const QString root = InstalledRoot();
        QVERIFY2(!root.isEmpty(), kNoRoot);
        const QString exe = root + QStringLiteral("/usr/lib/velora-updater/velora-updater");
        QVERIFY2(QFileInfo(exe).isExecutable(), qPrintable(exe));
        const bool writable = qEnvironmentVariable("VELORA_INSTALLED_WRITABLE") == QStringLiteral("1");
        QVERIFY2(FolderIsWritable(QFileInfo(exe).absolutePath()) == writable,
                 writable ? "root must be able to write the installed folder"
                          : "the installed folder must be read-only for the user running this");
        QVERIFY2(QFileInfo(InstalledMark(exe)).isFile(),
                 "the package must install its mark beside the executable");
        QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        const QMap<QString, QByteArray> installed = Snapshot(root);
        const QString updateUrl =
            TIniFile(ChangeExtension(exe, QStringLiteral(".cfg")))
                .ReadString(QStringLiteral("CFG"), QStringLiteral("updateurl"), QString());
        QVERIFY2(!updateUrl.isEmpty(), "the package must carry the distributor's defaults");

        PackageServers servers;
        QString error;
        QVERIFY2(servers.Start(&error), qPrintable(error));
        RedisServerFixture& device = servers.device;
        RawHttpServer& scripts = servers.scripts;

        WindowRecorder rec;
        TfrmUpdate w(rec.Seams(), exe);
        w.show();
        auto* edIP = w.findChild<QLineEdit*>(QStringLiteral("edIP"));
        auto* btnSend = w.findChild<QAbstractButton*>(QStringLiteral("btnSend"));
        QVERIFY(edIP && btnSend);
        edIP->setText(QString::fromLatin1(Loopback::PackageDevice));
        QTest::mouseClick(btnSend, Qt::LeftButton);

        // The device got the script; the settings came from the package's defaults.
        QCOMPARE(device.List("dcmds"), (QList<QByteArray>{"#1", "opkg update", "reboot"}));
        QCOMPARE(rec.boxes.size(), 1);
        QCOMPARE(rec.boxes[0].kind, MessageKind::Information);
        QCOMPARE(rec.openedUrls,
                 QStringList{QStringLiteral("http://%1").arg(Loopback::PackageDevice) + updateUrl});
        QCOMPARE(scripts.ConnectionCount(), 1);

        // The user's own files hold what the run wrote; the package is as it was unpacked.
        const QString cfg = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
                            QStringLiteral("/velora-updater.cfg");
        const QString log = QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
                            QStringLiteral("/velora-updater.log");
        QCOMPARE(ReadFile(cfg), "[CFG]\r\nIP=" + QByteArray(Loopback::PackageDevice) + "\r\n");
        QVERIFY(ReadFile(log).contains(
            (QStringLiteral("Öffne %1").arg(Loopback::PackageDevice) + updateUrl + QStringLiteral("\r\n"))
                .toLatin1()));
        QCOMPARE(Snapshot(root), installed);
        QVERIFY(w.close());
    }

    // velora-fleet as a user starts it, by its link: it finds the window's defaults from there, so
    // its dry run reaches the device and changes nothing, neither there nor in the window's settings.
    void fleetDryRun() {
        const QString root = InstalledRoot();
        QVERIFY2(!root.isEmpty(), kNoRoot);
        QTemporaryDir home;
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(home.filePath(QStringLiteral("config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(home.filePath(QStringLiteral("data"))));
        const QMap<QString, QByteArray> installed = Snapshot(root);
        PackageServers servers;
        QString error;
        QVERIFY2(servers.Start(&error), qPrintable(error));

        QProcess fleet;
        fleet.setProcessChannelMode(QProcess::MergedChannels);
        fleet.start(root + QStringLiteral("/usr/bin/velora-fleet"),
                    {QStringLiteral("--dry-run"), QString::fromLatin1(Loopback::PackageDevice)});
        QVERIFY2(fleet.waitForFinished(60000), qPrintable(fleet.errorString()));
        const QByteArray output = fleet.readAll();
        QVERIFY2(fleet.exitStatus() == QProcess::NormalExit && fleet.exitCode() == 0, output.constData());
        QVERIFY2(output.contains(QByteArray(Loopback::PackageDevice) + ": ready"), output.constData());
        QCOMPARE(servers.scripts.ConnectionCount(), 1);
        QCOMPARE(servers.device.List("dcmds"), QList<QByteArray>{});

        // Of the user's files only the window's activity log is written, with the lock file its
        // writers share beside it; the package stays as it is.
        const QString log = home.filePath(QStringLiteral("data/VeloraUpdater/velora-updater.log"));
        QCOMPARE(Snapshot(home.path()).keys(), (QStringList{log, log + QStringLiteral(".lock")}));
        QVERIFY(ReadFile(log).contains(QByteArray(Loopback::PackageDevice) + ": "));
        QCOMPARE(Snapshot(root), installed);
    }
};

QTEST_MAIN(InstalledCopyTest)
#include "InstalledCopyTest.moc"
