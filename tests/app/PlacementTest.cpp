// Where the settings file and the activity log go: beside a portable copy, in the user's folders
// for an installed one (marked by its package, or its folder read-only), with the distributor's
// defaults beside the executable; and what a portable copy in a folder others may write refuses.
// Real files, real folder rights: CTest runs this in a private mount namespace where a read-only
// bind mount binds even root; elsewhere a user without root rights gets permission bits.
#include "WindowControls.h"
#include "WindowRecorder.h"
#include "app/Update.h"
#include "fixtures/http/RawHttpServer.h"
#include "loopback/Addresses.h"
#include "platform/ExecutablePaths.h"
#include "settings/IniFile.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QtTest>

#include <memory>

#include <sys/stat.h>
#include <unistd.h>

#ifndef _WIN32
#include <cerrno>
#include <cstring>
#endif

namespace {

QByteArray ReadFile(const QString& path) {
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray("<missing>");
}

bool WriteFile(const QString& path, const QByteArray& bytes) {
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

const QByteArray kMark("Installed by the package.\n");
const char* const kMarkName = "velora-updater.installed";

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
#ifdef _WIN32
        // Windows takes the user's folders from its known folders: test mode keeps them apart from
        // the real ones, and each test starts without the files an earlier one left there.
        QStandardPaths::setTestModeEnabled(true);
        QFile::remove(UserCfg());
        QFile::remove(UserLog());
#endif
    }

    void places_data() {
        QTest::addColumn<bool>("marked");
        QTest::addColumn<bool>("readOnly");
        QTest::addColumn<bool>("installed");
        QTest::newRow("portable: the folder is writable") << false << false << false;
        QTest::newRow("installed: the folder is read-only") << false << true << true;
        // Root, or anyone who may write the package's folder: the mark still counts.
        QTest::newRow("installed: marked, the folder is writable") << true << false << true;
    }

    void places() {
        QFETCH(bool, marked);
        QFETCH(bool, readOnly);
        QMap<QString, QByteArray> files;
        if (marked)
            files.insert(QString::fromLatin1(kMarkName), kMark);
        const auto folder = Install(files, readOnly);
        if (readOnly && !folder)
            QSKIP(NoReadOnlyFolder);
        const QStringList installed = Entries(Folder());
        const FilePlaces places = PlaceFiles(Exe());
        QTEST(places.installed, "installed");
        if (places.installed) {
            QCOMPARE(places.settings, UserCfg());
            QCOMPARE(places.log, UserLog());
#ifndef _WIN32
            QVERIFY(places.settings.startsWith(m_dir->filePath(QStringLiteral("home/config/"))));
            QVERIFY(places.log.startsWith(m_dir->filePath(QStringLiteral("home/data/"))));
#endif
            QCOMPARE(places.defaults, Beside(".cfg"));
        } else {
            QCOMPARE(places.settings, Beside(".cfg"));
            QCOMPARE(places.log, Beside(".log"));
            QCOMPARE(places.defaults, QString());
        }
        // Finding the places leaves nothing behind, the probe included.
        QCOMPARE(Entries(Folder()), installed);
        QVERIFY(!QFileInfo::exists(m_dir->filePath(QStringLiteral("home"))));
    }

    // The window of an installed copy: what it reads, where it writes, and what it leaves alone.
    void installedWindow_data() {
        QTest::addColumn<bool>("marked");         // the package's mark, the folder left writable
        QTest::addColumn<QByteArray>("defaults"); // empty: no defaults file
        QTest::addColumn<QByteArray>("user");     // empty: no user file yet
        QTest::addColumn<QString>("serial");      // edSerial at start
        QTest::addColumn<QString>("firmwares");   // what the run reads
        const QByteArray distributor("[CFG]\r\nfirmwares=2.3.0;2.4.0\r\nSERIAL=VEL-D\r\n");
        QTest::newRow("no defaults, no user file") << false << QByteArray() << QByteArray() << ""
                                                   << "";
        QTest::newRow("defaults only") << false << distributor << QByteArray() << "VEL-D"
                                       << "2.3.0;2.4.0";
        QTest::newRow("the user's keys count first")
            << false << distributor << QByteArray("[CFG]\r\nSERIAL=VEL-U\r\n") << "VEL-U"
            << "2.3.0;2.4.0";
        // As root runs a package's copy: the folder is writable, the defaults stay untouched.
        QTest::newRow("marked, writable folder, defaults only")
            << true << distributor << QByteArray() << "VEL-D"
            << "2.3.0;2.4.0";
    }

    void installedWindow() {
        QFETCH(bool, marked);
        QFETCH(QByteArray, defaults);
        QFETCH(QByteArray, user);
        QMap<QString, QByteArray> files;
        if (!defaults.isEmpty())
            files.insert(QStringLiteral("velora-updater.cfg"), defaults);
        if (marked)
            files.insert(QString::fromLatin1(kMarkName), kMark);
        const auto folder = Install(files, !marked);
        if (!marked && !folder)
            QSKIP(NoReadOnlyFolder);
        QVERIFY(!marked || FolderIsWritable(Folder()));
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

    // A portable copy's log: whatever happened to the file between two lines of a run, the next
    // line lands in [LOG] with its number.
    void logLinesStayInTheirSection_data() {
        QTest::addColumn<bool>("secondCopy"); // else the file is removed
        QTest::newRow("the log removed") << false;
        QTest::newRow("a second copy started (its start erases [LOG])") << true;
    }

    void logLinesStayInTheirSection() {
        QFETCH(bool, secondCopy);
        Install({}, false);
        auto w = std::make_unique<TfrmUpdate>(m_rec.Seams(), Exe());
        w->show();
        w->DoLog(QStringLiteral("Verbinde zum Velora 127.0.0.1"));
        w->DoLog(QStringLiteral("Lese velora Firmware"));
        if (secondCopy) {
            auto second = std::make_unique<TfrmUpdate>(m_rec.Seams(), Exe());
            QVERIFY(second->close());
        } else {
            QVERIFY(QFile::remove(Beside(".log")));
        }
        w->DoLog(QStringLiteral("Aktuelle velora Firmware: 2.4.0"));
        const QByteArray log = ReadFile(Beside(".log"));
        QVERIFY2(log.startsWith("[LOG]\r\n3=") && log.endsWith(": Aktuelle velora Firmware: 2.4.0\r\n") &&
                     log.count("\r\n") == 2,
                 log.constData());
        QVERIFY(m_rec.boxes.isEmpty());
        QVERIFY(w->close());
    }

    // A portable copy in a folder everyone may write (mode 1777, like /tmp): a symbolic link another
    // user put there in place of the settings file or the log is not written through; the user's own
    // link is.
    void foreignLinkIsNotFollowed_data() {
        QTest::addColumn<QString>("file"); // which file is the link: ".cfg" or ".log"
        QTest::addColumn<bool>("foreign");
        QTest::newRow("settings file, another user's link") << ".cfg" << true;
        QTest::newRow("activity log, another user's link") << ".log" << true;
        QTest::newRow("settings file, the user's own link") << ".cfg" << false;
    }

    void foreignLinkIsNotFollowed() {
#ifdef _WIN32
        QSKIP("symbolic links and folder modes are POSIX matters");
#else
        QFETCH(QString, file);
        QFETCH(bool, foreign);
        if (::geteuid() != 0)
            QSKIP("needs root: only root can give a link to another user");
        Install({}, false);
        QVERIFY(::chmod(QFile::encodeName(Folder()).constData(), 01777) == 0);
        const QString link = Beside(qPrintable(file));
        const QString victim = m_dir->filePath(QStringLiteral("victim"));
        const QByteArray victimBytes("[CFG]\r\nSERIAL=VICTIM\r\n");
        QVERIFY(WriteFile(victim, victimBytes));
        QVERIFY(QFile::link(victim, link));
        constexpr uid_t nobody = 65534;
        if (foreign && ::lchown(QFile::encodeName(link).constData(), nobody, nobody) != 0)
            QSKIP(qPrintable(QStringLiteral("cannot give the link to uid 65534 here (%1)")
                                 .arg(QString::fromLocal8Bit(std::strerror(errno)))));

        RawHttpServer lookup(Loopback::PlacementLookup);
        WindowSeams seams = m_rec.Seams();
        seams.lookupServiceBase = lookup.Base();
        auto w = std::make_unique<TfrmUpdate>(seams, Exe());
        w->show();
        QVERIFY(m_rec.boxes.isEmpty());
        const WindowControls c(*w);
        c.edIP->setText(QString::fromLatin1(Loopback::RunNoDevice));
        QTest::mouseClick(c.btnSend, Qt::LeftButton); // stores the address, logs, fails to connect
        QVERIFY(!m_rec.boxes.isEmpty());
        QVERIFY(QFileInfo(link).isSymLink());
        if (foreign) {
            QVERIFY(m_rec.boxes[0].errorReport);
            QCOMPARE(m_rec.boxes[0].text, QStringLiteral("In %1 kann nicht geschrieben werden").arg(link));
            QCOMPARE(ReadFile(victim), victimBytes);
        } else {
            QCOMPARE(ReadFile(victim),
                     "[CFG]\r\nSERIAL=VICTIM\r\nIP=" + QByteArray(Loopback::RunNoDevice) + "\r\n");
        }
        QVERIFY(w->close());
#endif
    }
};

QTEST_MAIN(PlacementTest)
#include "PlacementTest.moc"
