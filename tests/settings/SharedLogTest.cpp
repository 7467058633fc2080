// Two processes writing one activity log at the same moment, as two velora-fleet runs or a window and
// a run of one installation do: every line of both must stay, each under a number of its own, and
// none may make the other's lines be written anew. The same executable is the writer when given
// --append-lines.
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QFile>
#include <QMap>
#include <QProcess>
#include <QStringDecoder>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#ifdef Q_OS_UNIX
#include <sys/stat.h>
#endif

namespace {

constexpr char kWriterArgument[] = "--append-lines";
constexpr int kLines = 1000;
// One writer's line in the middle of its run is a script body of megabytes.
constexpr qsizetype kHuge = 4 * 1024 * 1024;
const QString kSection = QStringLiteral("LOG");

// The child: its lines "<tag> <i>" once the parent says go, each numbered as the log leaves free.
int AppendLines(const QString& fileName, const QString& tag, qsizetype huge) {
    TIniFile log(fileName, TIniFile::Options{QString(), false, true});
    const QString body(huge, u'h');
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    std::string go;
    std::getline(std::cin, go);
    qint64 il = 0;
    try {
        for (int i = 1; i <= kLines; ++i) {
            const QString text = tag + u' ' + QString::number(i);
            il =
                log.AppendNumbered(kSection, il, {text, i == kLines / 2 ? QStringView(body) : QStringView()});
        }
    } catch (const EIniFileException& e) {
        std::fprintf(stderr, "%s\n", e.what());
        return 1;
    }
    return 0;
}

QByteArray Bytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

// Which file the name leads to (POSIX: device and inode); empty elsewhere.
QByteArray FileIdentity(const QString& name) {
#ifdef Q_OS_UNIX
    struct stat info = {};
    if (::stat(QFile::encodeName(name).constData(), &info) == 0)
        return QByteArray::number(quint64(info.st_dev)) + ':' + QByteArray::number(quint64(info.st_ino));
#else
    Q_UNUSED(name);
#endif
    return {};
}

} // namespace

class SharedLogTest : public QObject {
    Q_OBJECT

private slots:
    void concurrentWritersLoseNoLine_data();
    void concurrentWritersLoseNoLine();
};

void SharedLogTest::concurrentWritersLoseNoLine_data() {
    QTest::addColumn<bool>("utf16");
    QTest::newRow("code page") << false;
    QTest::newRow("UTF-16LE") << true;
}

void SharedLogTest::concurrentWritersLoseNoLine() {
    QFETCH(bool, utf16);
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("velora-updater.log"));
    // The section is there and last: every line of both writers can be appended.
    const QByteArray start =
        utf16 ? QByteArray("\xFF\xFE[\0L\0O\0G\0]\0\r\0\n\0", 16) : QByteArray("[LOG]\r\n");
    {
        QFile file(name);
        QVERIFY(file.open(QIODevice::WriteOnly));
        QCOMPARE(file.write(start), start.size());
    }
    const QByteArray identity = FileIdentity(name);

    const QStringList tags{QStringLiteral("first"), QStringLiteral("second")};
    std::vector<std::unique_ptr<QProcess>> writers;
    for (const QString& tag : tags) {
        auto writer = std::make_unique<QProcess>();
        writer->setProcessChannelMode(QProcess::ForwardedErrorChannel);
        const qsizetype huge = tag == tags[0] ? kHuge : 0;
        writer->start(QCoreApplication::applicationFilePath(),
                      {QString::fromLatin1(kWriterArgument), name, tag, QString::number(huge)});
        QVERIFY2(writer->waitForStarted(-1), qPrintable(writer->errorString()));
        writers.push_back(std::move(writer));
    }
    for (const auto& writer : writers)
        QVERIFY2(writer->waitForReadyRead(-1), qPrintable(writer->errorString()));
    // Both at once: QProcess sends what is written only when asked to.
    for (const auto& writer : writers) {
        writer->write("go\n");
        QVERIFY(writer->waitForBytesWritten(-1));
    }
    for (const auto& writer : writers) {
        QVERIFY(writer->waitForFinished(-1));
        QCOMPARE(writer->exitStatus(), QProcess::NormalExit);
        QCOMPARE(writer->exitCode(), 0);
    }

    const QByteArray bytes = Bytes(name);
    QVERIFY(bytes.startsWith(start));
    QCOMPARE(FileIdentity(name), identity); // appended to, never written anew
    const QString text = utf16 ? QStringDecoder(QStringConverter::Utf16LE)(bytes.mid(start.size()))
                               : QString::fromLatin1(bytes.mid(start.size()));
    QStringList lines = text.split(QStringLiteral("\r\n"));
    QCOMPARE(lines.takeLast(), QString());
    QCOMPARE(lines.size(), 2 * kLines);
    // In the file's order the numbers are 1, 2, 3, ...; each writer's lines in its own order.
    QMap<QString, int> next{{tags[0], 1}, {tags[1], 1}};
    for (qsizetype n = 1; n <= lines.size(); ++n) {
        const QString& line = lines[n - 1];
        const QString head = QString::number(n) + u'=';
        QVERIFY2(line.startsWith(head), qPrintable(line.left(40)));
        const QStringList words = line.mid(head.size()).split(u' ');
        QVERIFY2(words.size() == 2 && next.contains(words[0]), qPrintable(line.left(40)));
        const QString number = QString::number(next[words[0]]++);
        QVERIFY2(words[1] == number || (words[1].startsWith(number + u'h') && words[1].size() > kHuge),
                 qPrintable(line.left(40)));
    }
    QCOMPARE(next[tags[0]], kLines + 1);
    QCOMPARE(next[tags[1]], kLines + 1);
}

int main(int argc, char** argv) {
    if (argc == 5 && qstrcmp(argv[1], kWriterArgument) == 0)
        return AppendLines(QString::fromLocal8Bit(argv[2]), QString::fromLocal8Bit(argv[3]),
                           QByteArray(argv[4]).toLongLong());
    QCoreApplication app(argc, argv);
    SharedLogTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "SharedLogTest.moc"
