// A writer of the settings file killed at random moments, a few hundred times: the file must always
// hold what some whole WriteString left, never a cut or a mix, since a crash or a power cut in the
// middle of a write is what replacing the file at once is for.
#include "settings/IniFile.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>

#include <cstdio>
#include <optional>

namespace {

constexpr int kKills = 200;
constexpr char kWriterArgument[] = "--write-loop";
const QString kSection = QStringLiteral("Crash");
const QString kValueKey = QStringLiteral("value");
const QString kCountKey = QStringLiteral("count");

// Long values make a write take long enough for many kills to land inside one; the two lengths
// differ, so a file cut at either shows.
QString Value(qint64 n) {
    const bool odd = n % 2 != 0;
    return QString::number(n) + u':' + QString(odd ? 96 * 1024 : 64 * 1024, odd ? u'a' : u'b');
}

QByteArray FileOf(qint64 valueN, qint64 count) {
    return "[Crash]\r\nvalue=" + Value(valueN).toLatin1() + "\r\ncount=" + QByteArray::number(count) + "\r\n";
}

// The child: carries on from the count the file holds until it is killed.
int WriteLoop(const QString& fileName) {
    TIniFile ini(fileName);
    bool ok = false;
    qint64 n = ini.ReadString(kSection, kCountKey, QString()).toLongLong(&ok);
    if (!ok)
        return 2;
    std::fputs("ready\n", stdout);
    std::fflush(stdout);
    try {
        for (;;) {
            ++n;
            ini.WriteString(kSection, kValueKey, Value(n));
            ini.WriteString(kSection, kCountKey, QString::number(n));
        }
    } catch (const EIniFileException&) {
        return 1;
    }
}

// The count of a state the child's writes leave between two calls: the value of write n beside the
// count n - 1 (value written) or n (both written). None for any other content.
std::optional<qint64> CountOf(const QByteArray& bytes) {
    static const QRegularExpression head(QStringLiteral(R"(\A\[Crash\]\r\nvalue=(\d+):)"));
    const QRegularExpressionMatch match = head.match(QString::fromLatin1(bytes.left(64)));
    if (!match.hasMatch())
        return std::nullopt;
    const qint64 n = match.captured(1).toLongLong();
    for (const qint64 count : {n - 1, n}) {
        if (count >= 0 && bytes == FileOf(n, count))
            return count;
    }
    return std::nullopt;
}

QByteArray Bytes(const QString& name) {
    QFile file(name);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

} // namespace

class CrashSafetyTest : public QObject {
    Q_OBJECT

private slots:
    void killedWriterNeverTearsTheFile();
};

void CrashSafetyTest::killedWriterNeverTearsTheFile() {
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    const QString name = dir.filePath(QStringLiteral("VeloraUpdater.cfg"));
    {
        TIniFile ini(name);
        ini.WriteString(kSection, kValueKey, Value(0));
        ini.WriteString(kSection, kCountKey, QStringLiteral("0"));
    }
    QCOMPARE(CountOf(Bytes(name)), std::optional<qint64>(0));

    // Printed, so a failing run can be repeated with the same kill moments.
    const quint32 seed = QRandomGenerator::global()->generate();
    qInfo("seed %u", seed);
    QRandomGenerator random(seed);
    qint64 count = 0;
    int stalled = 0;
    for (int kill = 1; kill <= kKills; ++kill) {
        QProcess writer;
        writer.setProcessChannelMode(QProcess::ForwardedErrorChannel);
        // Under Wine a process start now and then fails ("Internal error") on a busy machine: a writer
        // that never ran tests nothing, so it is started again, a few times at most.
        for (int attempt = 1;; ++attempt) {
            writer.start(QCoreApplication::applicationFilePath(),
                         {QString::fromLatin1(kWriterArgument), name});
            if (writer.waitForStarted(-1) || attempt == 3)
                break;
            qWarning("start %d of the writer failed: %s", attempt, qPrintable(writer.errorString()));
            QThread::msleep(200);
        }
        QVERIFY2(writer.waitForReadyRead(-1), qPrintable(writer.errorString()));
        QThread::usleep(random.bounded(20000));
        writer.kill(); // SIGKILL: no handler, no flush, no destructor runs
        QVERIFY(writer.waitForFinished(-1));
        // A writer that stopped by itself (a write that failed) would not test a kill.
        QCOMPARE(writer.exitStatus(), QProcess::CrashExit);

        const std::optional<qint64> now = CountOf(Bytes(name));
        QVERIFY2(now, qPrintable(QStringLiteral("the file is torn after kill %1").arg(kill)));
        QVERIFY2(*now >= count, qPrintable(QStringLiteral("kill %1 lost writes").arg(kill)));
        stalled += *now == count ? 1 : 0;
        count = *now;
    }

    // A temporary left by a kill is reported, not failed: the next write neither needs nor removes it.
    QStringList left = QDir(dir.path()).entryList(QDir::Files | QDir::Hidden | QDir::System);
    left.removeOne(QStringLiteral("VeloraUpdater.cfg"));
    qInfo("%d kills, file whole after each; %lld writes of each key, %d kills before a new count; "
          "temporaries left: %lld %s",
          kKills, count, stalled, qint64(left.size()), qPrintable(left.join(u' ')));
}

int main(int argc, char** argv) {
    if (argc == 3 && qstrcmp(argv[1], kWriterArgument) == 0)
        return WriteLoop(QString::fromLocal8Bit(argv[2]));
    QCoreApplication app(argc, argv);
    CrashSafetyTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "CrashSafetyTest.moc"
