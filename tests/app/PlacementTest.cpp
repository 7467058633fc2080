// Where the settings file and the activity log go: beside a portable copy, in the user's folders
// for an installed one whose folder is read-only, with the distributor's defaults beside the
// executable. Real files, real folder rights: CTest runs this in a private mount namespace where a
// read-only bind mount binds even root; elsewhere a user without root rights gets permission bits.
#include "WindowControls.h"
#include "WindowRecorder.h"
#include "app/Update.h"
#include "fixtures/http/RawHttpServer.h"
#include "loopback/Addresses.h"
#include "platform/ExecutablePaths.h"
#include "settings/IniFile.h"

#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

namespace {

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

QStringList Entries(const QString& folder) {
    return QDir(folder).entryList(QDir::AllEntries | QDir::Hidden | QDir::NoDotAndDotDot, QDir::Name);
}

// A folder this process cannot write until the object goes: a read-only bind mount where the test
// has a mount namespace of its own (never in the caller's), else permission bits, which root
// would ignore.
class ReadOnlyFolder {
public:
    explicit ReadOnlyFolder(const QString& folder) : m_folder(folder) {
        if (qEnvironmentVariableIsSet("VELORA_PRIVATE_MOUNTS")) {
            m_mounted = QProcess::execute(QStringLiteral("mount"), {"--bind", folder, folder}) == 0 &&
                        QProcess::execute(QStringLiteral("mount"), {"-o", "remount,bind,ro", folder}) == 0;
        }
        if (!m_mounted)
            ::chmod(QFile::encodeName(folder).constData(), 0555);
    }
    ~ReadOnlyFolder() {
        if (m_mounted)
            QProcess::execute(QStringLiteral("umount"), {m_folder});
        else
            ::chmod(QFile::encodeName(m_folder).constData(), 0755);
    }
    ReadOnlyFolder(const ReadOnlyFolder&) = delete;
    ReadOnlyFolder& operator=(const ReadOnlyFolder&) = delete;

private:
    QString m_folder;
    bool m_mounted = false;
};

#ifdef _WIN32
constexpr const char* NoReadOnlyFolder = "no way to make a folder read-only here (under Wine root writes "
                                         "anyway; a read-only mark binds no folder)";
#else
constexpr const char* NoReadOnlyFolder =
    "no way to make a folder read-only here (root outside a private mount namespace)";
#endif

} // namespace

class PlacementTest : public QObject {
    Q_OBJECT

    std::unique_ptr<QTemporaryDir> m_dir;
    WindowRecorder m_rec;

    QString Folder() const { return m_dir->filePath(QStringLiteral("bin")); }
    QString Exe() const { return Folder() + QStringLiteral("/velora-updater"); }
    QString Beside(const char* ext) const {
        return Folder() + QStringLiteral("/velora-updater") + QLatin1String(ext);
    }
    QString UserCfg() const {
        return QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation) +
               QStringLiteral("/velora-updater.cfg");
    }
    QString UserLog() const {
        return QStandardPaths::writableLocation(QStandardPaths::AppLocalDataLocation) +
               QStringLiteral("/velora-updater.log");
    }

    // The executable's folder with the given files, then made read-only (or left writable).
    std::unique_ptr<ReadOnlyFolder> Install(const QMap<QString, QByteArray>& files, bool readOnly) {
        QDir().mkpath(Folder());
        WriteFile(Exe(), "an executable");
        for (auto it = files.begin(); it != files.end(); ++it)
            WriteFile(Folder() + u'/' + it.key(), it.value());
        if (!readOnly)
            return nullptr;
        auto folder = std::make_unique<ReadOnlyFolder>(Folder());
        if (FolderIsWritable(Folder()))
            return nullptr; // the caller skips: root outside a mount namespace of its own
        return folder;
    }

private slots:
    void init() {
        m_dir = std::make_unique<QTemporaryDir>();
        QVERIFY(m_dir->isValid());
        m_rec = WindowRecorder();
        qputenv("XDG_CONFIG_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home/config"))));
        qputenv("XDG_DATA_HOME", QFile::encodeName(m_dir->filePath(QStringLiteral("home/data"))));
    }

    void places_data() {
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("installed");
        QTest::newRow("portable: the folder is writable") << false << false;
        QTest::newRow("installed: the folder is read-only") << true << true;
    }

    void places() {
        QFETCH(bool, readOnly);
        const auto folder = Install({}, readOnly);
        if (readOnly && !folder)
            QSKIP(NoReadOnlyFolder);
        const FilePlaces places = PlaceFiles(Exe());
        QTEST(places.installed, "installed");
        if (places.installed) {
            QCOMPARE(places.settings, UserCfg());
            QCOMPARE(places.log, UserLog());
            QVERIFY(places.settings.startsWith(m_dir->filePath(QStringLiteral("home/config/"))));
            QVERIFY(places.log.startsWith(m_dir->filePath(QStringLiteral("home/data/"))));
            QCOMPARE(places.defaults, Beside(".cfg"));
        } else {
            QCOMPARE(places.settings, Beside(".cfg"));
            QCOMPARE(places.log, Beside(".log"));
            QCOMPARE(places.defaults, QString());
        }
        // Finding the places leaves nothing behind, the probe included.
        QCOMPARE(Entries(Folder()), QStringList{QStringLiteral("velora-updater")});
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("home"))));
    }

    // The window of an installed copy: what it reads, where it writes, and what it leaves alone.
    void installedWindow_data() {
        QTest::addColumn<QByteArray>("defaults"); // empty: no defaults file
        QTest::addColumn<QByteArray>("user");     // empty: no user file yet
        QTest::addColumn<QString>("serial");      // edSerial at start
        QTest::addColumn<QString>("firmwares");   // what the run reads
        const QByteArray distributor("[CFG]\r\nfirmwares=2.3.0;2.4.0\r\nSERIAL=VEL-D\r\n");
        QTest::newRow("no defaults, no user file") << QByteArray() << QByteArray() << ""
                                                   << "";
        QTest::newRow("defaults only") << distributor << QByteArray() << "VEL-D"
                                       << "2.3.0;2.4.0";
        QTest::newRow("the user's keys count first")
            << distributor << QByteArray("[CFG]\r\nSERIAL=VEL-U\r\n") << "VEL-U"
            << "2.3.0;2.4.0";
    }

    void installedWindow() {
        QFETCH(QByteArray, defaults);
        QFETCH(QByteArray, user);
        QMap<QString, QByteArray> files;
        if (!defaults.isEmpty())
            files.insert(QStringLiteral("velora-updater.cfg"), defaults);
        const auto folder = Install(files, true);
        if (!folder)
            QSKIP(NoReadOnlyFolder);
        const QStringList installed = Entries(Folder());
        if (!user.isEmpty()) {
            QVERIFY(QDir().mkpath(QFileInfo(UserCfg()).absolutePath()));
            QVERIFY(WriteFile(UserCfg(), user));
        }

        RawHttpServer lookup(Loopback::PlacementLookup);
        lookup.SetReply(RawHttpServer::TextResponse("200 OK", Loopback::RunNoDevice));
        WindowSeams seams = m_rec.Seams();
        seams.lookupServiceBase = lookup.Base();
        auto w = std::make_unique<TfrmUpdate>(seams, Exe());
        w->show();
        const WindowControls c(*w);
        QTEST(c.edSerial->text(), "serial");
        QVERIFY(m_rec.boxes.isEmpty());

        // A run that fails at once (no address) stores the address and logs nothing; then a
        // lookup stores serial and address; all of it in the user's file.
        QTest::mouseClick(c.btnSend, Qt::LeftButton);
        c.edSerial->setText(QStringLiteral("VEL-7"));
        QTest::mouseClick(c.btnSearch, Qt::LeftButton);
        QCOMPARE(m_rec.boxes.size(), 2);
        QCOMPARE(m_rec.boxes[1].text, QStringLiteral("IP-address found: %1").arg(Loopback::RunNoDevice));
        w->DoLog(QStringLiteral("Lese velora Firmware"));

        const TIniFile settings(UserCfg(), TIniFile::Options{Beside(".cfg"), false});
        QCOMPARE(settings.ReadString("CFG", "SERIAL", {}), QStringLiteral("VEL-7"));
        QCOMPARE(settings.ReadString("CFG", "IP", {}), QString::fromLatin1(Loopback::RunNoDevice));
        QTEST(settings.ReadString("CFG", "firmwares", {}), "firmwares");
        QVERIFY(!ReadFile(UserCfg()).contains("firmwares")); // read through, never copied
        QVERIFY(ReadFile(UserLog()).endsWith(": Lese velora Firmware\r\n"));
        // The executable's folder is as installed, the defaults byte for byte.
        QCOMPARE(Entries(Folder()), installed);
        if (!defaults.isEmpty())
            QCOMPARE(ReadFile(Beside(".cfg")), defaults);
        QVERIFY(w->close());
    }
};

QTEST_MAIN(PlacementTest)
#include "PlacementTest.moc"
