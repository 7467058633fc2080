// Files a user names for a tool's output: a regular file is replaced whole, a device or FIFO is
// written where it is and never turned into a regular file, anything else is refused, and a FIFO
// nobody reads cannot hold the tool.
#include "platform/OutputFile.h"

#include <QDir>
#include <QFile>
#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

using namespace std::chrono_literals;

namespace {

QByteArray ReadAll(const QString& path) {
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Qt's permissions for a mode such as 0754: owner, group and others.
QFileDevice::Permissions Permissions(int mode) {
    return QFileDevice::Permissions::fromInt(((mode >> 6) & 7) << 12 | ((mode >> 3) & 7) << 4 | (mode & 7));
}

} // namespace

class OutputFileTest : public QObject {
    Q_OBJECT
private slots:
    void regularFileReplacedWhole();
    void refused_data();
    void refused();
    void devicesWrittenInPlace();
    void fifo();
    void sameFile();
};

void OutputFileTest::regularFileReplacedWhole() {
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("report.json"));
    OutputFile::Write(path, "first, and longer");
    OutputFile::Write(path, "second");
    QCOMPARE(ReadAll(path), QByteArray("second"));
#ifndef _WIN32
    // Through a link, the file it names is replaced and the link stays a link. (On Windows
    // QFile::link makes a shortcut, a file of its own.)
    const QString link = dir.filePath(QStringLiteral("link.json"));
    QVERIFY(QFile::link(path, link));
    OutputFile::Write(link, "third");
    QCOMPARE(ReadAll(path), QByteArray("third"));
    QVERIFY(QFileInfo(link).isSymLink());
#endif
}

void OutputFileTest::refused_data() {
    QTest::addColumn<QString>("name"); // inside the test's folder; "" for the empty path
    QTest::addColumn<int>("mode");     // a file made at `file` with these permissions; -1: none
    QTest::addColumn<QString>("file"); // empty: `name` itself; else `name` is a link to it
    QTest::addColumn<QString>("reason");
    QTest::newRow("empty") << QString() << -1 << QString() << "no file name given";
    QTest::newRow("folder") << "." << -1 << QString() << "it is a folder";
    QTest::newRow("missing folder") << "no/such/report.json" << -1 << QString()
                                    << "its folder does not exist";
    const QString program = QStringLiteral("it is executable (a program is never overwritten)");
#ifdef _WIN32
    // No permission bits: the system runs a file by its name.
    QTest::newRow("a program") << "tool.exe" << 0644 << QString() << program;
    QTest::newRow("a batch file") << "tool.cmd" << 0644 << QString() << program;
#else
    // Any one execute bit makes a program, as the system runs it for whoever holds it.
    QTest::newRow("owner may run it") << "tool" << 0744 << QString() << program;
    QTest::newRow("group may run it") << "tool" << 0654 << QString() << program;
    QTest::newRow("others may run it") << "tool" << 0645 << QString() << program;
    QTest::newRow("a link to a program") << "report.json" << 0755 << "bin/tool" << program;
    // The new file goes where the link leads, not beside the link.
    QTest::newRow("a link into a missing folder") << "report.json" << -1 << "no/such/report.json"
                                                  << "/no/such/report.json, whose folder does not exist";
#endif
    QTest::newRow("a read-only file") << "report.json" << 0444 << QString() << "it is read-only";
}

void OutputFileTest::refused() {
    QFETCH(QString, name);
    QFETCH(int, mode);
    QFETCH(QString, file);
    QFETCH(QString, reason);
    QTemporaryDir dir;
    const QString path = name.isEmpty() ? QString() : dir.filePath(name);
    const QString made = file.isEmpty() ? path : dir.filePath(file);
    const QByteArray before = "#!/bin/sh\n";
    if (mode >= 0) {
        QVERIFY(QDir(dir.path()).mkpath(QFileInfo(made).path()));
        QFile created(made);
        QVERIFY(created.open(QIODevice::WriteOnly) && created.write(before) == before.size());
        created.close();
        QVERIFY(QFile::setPermissions(made, Permissions(mode)));
    }
    if (!file.isEmpty())
        QVERIFY(QFile::link(made, path));
#ifndef _WIN32
    if (mode >= 0 && !(mode & 0222) && ::geteuid() == 0)
        QSKIP("root writes a read-only file: there is nothing to refuse");
#endif
    try {
        OutputFile::Check(path);
        QFAIL("accepted");
    } catch (const FileWriteError& error) {
        QVERIFY2(error.Message().endsWith(reason), qPrintable(error.Message()));
    }
    QVERIFY_THROWS_EXCEPTION(FileWriteError, OutputFile::Write(path, "x"));
    if (mode >= 0)
        QCOMPARE(ReadAll(made), before);
}

void OutputFileTest::devicesWrittenInPlace() {
#ifdef _WIN32
    QSKIP("character devices by path are POSIX");
#else
    // As root, replacing /dev/null or /dev/full with a regular file would break the system for all.
    OutputFile::Write(QStringLiteral("/dev/null"), "discarded");
    struct stat info {};
    QCOMPARE(::stat("/dev/null", &info), 0);
    QVERIFY(S_ISCHR(info.st_mode));
    try {
        OutputFile::Write(QStringLiteral("/dev/full"), "nowhere to go");
        QFAIL("a write to /dev/full succeeded");
    } catch (const FileWriteError& error) {
        QVERIFY2(error.Message().startsWith(QStringLiteral("cannot write /dev/full: ")),
                 qPrintable(error.Message()));
    }
    QCOMPARE(::stat("/dev/full", &info), 0);
    QVERIFY(S_ISCHR(info.st_mode));
#endif
}

void OutputFileTest::fifo() {
#ifdef _WIN32
    QSKIP("FIFOs are POSIX");
#else
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("fifo"));
    const QByteArray name = QFile::encodeName(path);
    QCOMPARE(::mkfifo(name.constData(), 0600), 0);
    // Nobody reads: the write gives up after its bound instead of waiting for a reader for ever.
    QVERIFY_THROWS_EXCEPTION(FileWriteError, OutputFile::Write(path, "x", 200ms));
    // A reader that takes nothing: more than the pipe holds cannot go, and the write gives up.
    const int reader = ::open(name.constData(), O_RDONLY | O_NONBLOCK);
    QVERIFY(reader >= 0);
    QVERIFY_THROWS_EXCEPTION(FileWriteError, OutputFile::Write(path, QByteArray(4 << 20, 'x'), 200ms));
    // A reader that reads gets every byte, and the FIFO stays a FIFO.
    char drain[65536];
    while (::read(reader, drain, sizeof drain) > 0) {
    }
    OutputFile::Write(path, "whole report");
    QCOMPARE(::read(reader, drain, sizeof drain), qint64(12));
    QCOMPARE(QByteArray(drain, 12), QByteArray("whole report"));
    ::close(reader);
    struct stat info {};
    QCOMPARE(::stat(name.constData(), &info), 0);
    QVERIFY(S_ISFIFO(info.st_mode));

    // A pipe given as a descriptor, as standard output is: what it is named by and written to.
    int ends[2];
    QCOMPARE(::pipe(ends), 0);
    QVERIFY(OutputFile::IsOpenAs(QStringLiteral("/proc/self/fd/%1").arg(ends[1]), ends[1]));
    QVERIFY(!OutputFile::IsOpenAs(path, ends[1]));
    OutputFile::WriteTo(ends[1], QStringLiteral("the pipe"), "bytes");
    QCOMPARE(::read(ends[0], drain, sizeof drain), qint64(5));
    ::close(ends[0]);
    QVERIFY_THROWS_EXCEPTION(FileWriteError,
                             OutputFile::WriteTo(ends[1], QStringLiteral("the pipe"), "lost"));
    ::close(ends[1]);
#endif
}

void OutputFileTest::sameFile() {
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("devices.txt"));
    QFile created(file);
    QVERIFY(created.open(QIODevice::WriteOnly));
    created.close();
    QVERIFY(OutputFile::SameFile(file, dir.filePath(QStringLiteral("././devices.txt"))));
    QVERIFY(!OutputFile::SameFile(file, dir.filePath(QStringLiteral("other.txt"))));
    // Neither exists yet: the same folder and name.
    QVERIFY(OutputFile::SameFile(dir.filePath(QStringLiteral("log")), dir.path() + QStringLiteral("/./log")));
    QVERIFY(!OutputFile::SameFile(QString(), QString()));
#ifndef _WIN32
    const QString link = dir.filePath(QStringLiteral("link.txt"));
    QVERIFY(QFile::link(file, link));
    QVERIFY(OutputFile::SameFile(link, file));
#endif
}

QTEST_GUILESS_MAIN(OutputFileTest)
#include "OutputFileTest.moc"
