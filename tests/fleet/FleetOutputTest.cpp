// velora-fleet's output never decides what a device receives: with its stdout a pipe whose reader
// went away (at once, or during the run) or stopped reading, the run goes on, every device holds its
// whole new list or its old one, Ctrl+C is obeyed, the report is written and the exit status is the
// run's own. On a terminal that is resized, the board follows it.
#include "ProgramCopy.h"
#include "fixtures/http/RawHttpServer.h"
#include "fixtures/redis/RedisServerFixture.h"
#include "loopback/Addresses.h"
#include "run/UpdateRun.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QProcess>
#include <QTemporaryDir>
#include <QtTest>

#include <algorithm>
#include <functional>
#include <memory>

#ifndef _WIN32
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <unistd.h>
#endif

#ifndef _WIN32
namespace {

QString Device(int n) {
    return QStringLiteral("%1.%2").arg(QLatin1String(Loopback::FleetOutputTestNet)).arg(n);
}
const QByteArray kScriptServer = QByteArray(Loopback::FleetOutputTestNet) + ".100";
const QByteArray kScriptTarget = "/update.b64";
constexpr int kDevices = 3;

// The program's stdout: a pipe whose read end the test holds, or has closed.
struct OutputPipe {
    int read = -1;
    int write = -1;

    OutputPipe() {
        int fds[2];
        // Close-on-exec: no other child may keep the reader alive.
        if (::pipe2(fds, O_CLOEXEC) != 0)
            qFatal("no pipe");
        read = fds[0];
        write = fds[1];
    }
    ~OutputPipe() {
        CloseRead();
        CloseWrite();
    }
    void CloseRead() { Close(read); }
    void CloseWrite() { Close(write); }
    static void Close(int& fd) {
        if (fd >= 0)
            ::close(fd);
        fd = -1;
    }
    // A reader that stopped: one page of buffer, full before the program writes a byte.
    void Fill() {
        ::fcntl(write, F_SETPIPE_SZ, 4096);
        const int flags = ::fcntl(write, F_GETFL);
        ::fcntl(write, F_SETFL, flags | O_NONBLOCK);
        const QByteArray page(4096, '.');
        while (::write(write, page.constData(), size_t(page.size())) > 0) {
        }
        ::fcntl(write, F_SETFL, flags);
    }
    // What comes until every one of texts has come, the program ends or the deadline passes.
    QByteArray ReadUntil(const QList<QByteArray>& texts, QProcess& program, QDeadlineTimer deadline) const {
        QByteArray seen;
        char buffer[4096];
        const auto all = [&] {
            return std::all_of(texts.begin(), texts.end(),
                               [&](const QByteArray& t) { return seen.contains(t); });
        };
        while (!all() && !deadline.hasExpired() && program.state() == QProcess::Running) {
            pollfd ready{read, POLLIN, 0};
            if (::poll(&ready, 1, 250) <= 0)
                continue;
            const ssize_t n = ::read(read, buffer, sizeof buffer);
            if (n <= 0)
                break;
            seen.append(buffer, qsizetype(n));
        }
        return seen;
    }
};

// A pseudo-terminal: the program's stdout is its terminal side, the test reads the other.
struct Terminal {
    int master = -1;
    int slave = -1;

    Terminal() {
        master = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0 || ::grantpt(master) != 0 || ::unlockpt(master) != 0)
            qFatal("no pseudo-terminal");
        slave = ::open(::ptsname(master), O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (slave < 0)
            qFatal("no pseudo-terminal");
    }
    ~Terminal() {
        OutputPipe::Close(slave);
        OutputPipe::Close(master);
    }
    void Resize(int columns, int rows) const {
        winsize size{};
        size.ws_col = static_cast<unsigned short>(columns);
        size.ws_row = static_cast<unsigned short>(rows);
        ::ioctl(master, TIOCSWINSZ, &size);
    }
    // Reads into all until done(all) holds, the program ends or the deadline passes.
    bool ReadUntil(QByteArray& all, const std::function<bool(const QByteArray&)>& done,
                   QProcess& program) const {
        QDeadlineTimer deadline(60000);
        char buffer[4096];
        while (!done(all)) {
            if (deadline.hasExpired() || program.state() != QProcess::Running)
                return false;
            pollfd ready{master, POLLIN, 0};
            if (::poll(&ready, 1, 250) <= 0)
                continue;
            const ssize_t n = ::read(master, buffer, sizeof buffer);
            if (n <= 0)
                return false;
            all.append(buffer, qsizetype(n));
        }
        return true;
    }
};

// One board as the terminal got it: its lines, and whether the cursor went up to draw it.
struct Board {
    QStringList lines;
    bool overOld = false;
};

// The boards in a terminal's output: what follows a "clear to the end of the screen" up to the next
// control sequence, where it ends with the board's line of counts (a note or plain line has none).
QList<Board> Boards(QByteArray out) {
    out.replace("\r", "");
    const QList<QByteArray> pieces = out.split('\x1b');
    QList<Board> boards;
    for (qsizetype i = 1; i < pieces.size(); ++i) {
        if (!pieces[i].startsWith("[J"))
            continue;
        QStringList lines = QString::fromUtf8(pieces[i].mid(2)).split(u'\n');
        lines.removeLast(); // after the last line's end: the rest of a line not yet complete
        if (lines.isEmpty() || !lines.last().contains(QStringLiteral(" under way, ")))
            continue;
        boards.append({lines, pieces[i - 1].endsWith('F')});
    }
    return boards;
}

} // namespace
#endif

class FleetOutputTest : public QObject {
    Q_OBJECT
private slots:
    void initTestCase();
    void outputNeverHoldsTheRun_data();
    void outputNeverHoldsTheRun();
    void boardFollowsTheTerminal();

private:
    QByteArray m_script;       // the update script as served: Base64
    QList<QByteArray> m_whole; // a device's list after its transfer
};

void FleetOutputTest::initTestCase() {
    // 16 MiB of lines: each transfer takes long enough for the output's end to fall in the middle
    // of the others.
    QByteArray text;
    m_whole << "#1";
    for (int i = 1; text.size() < 16 * 1024 * 1024; ++i) {
        const QByteArray line = "echo step " + QByteArray::number(i);
        text += line + '\n';
        m_whole << line;
    }
    m_script = text.toBase64();
}

enum class Reader { GoneAtOnce, GoneMidRun, Stopped };

void FleetOutputTest::outputNeverHoldsTheRun_data() {
    QTest::addColumn<int>("reader");
    QTest::addColumn<bool>("dryRun");
    QTest::addColumn<int>("status");
    QTest::newRow("reader gone at once") << int(Reader::GoneAtOnce) << false << 130;
    QTest::newRow("reader gone during the run") << int(Reader::GoneMidRun) << false << 130;
    QTest::newRow("reader stopped") << int(Reader::Stopped) << false << 130;
    QTest::newRow("reader stopped, dry run") << int(Reader::Stopped) << true << 0;
}

void FleetOutputTest::outputNeverHoldsTheRun() {
#ifdef _WIN32
    QSKIP("a closed or stopped pipe as stdout, and SIGINT, are set up with POSIX calls; Windows's "
          "console control events cannot be sent to a process Wine started without a console");
#else
    QFETCH(int, reader);
    QFETCH(bool, dryRun);
    QFETCH(int, status);
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(m_script));
    std::vector<std::unique_ptr<RedisServerFixture>> devices;
    Copy copy;
    QStringList arguments{QStringLiteral("--firmwares"),   QStringLiteral("2.4.0"),
                          QStringLiteral("--cloudserver"), script.Base() + QString::fromLatin1(kScriptTarget),
                          QStringLiteral("--updateurl"),   QStringLiteral(":8080/update"),
                          QStringLiteral("--report"),      copy.Beside(QStringLiteral("report.json"))};
    if (dryRun)
        arguments << QStringLiteral("--dry-run");
    for (int n = 1; n <= kDevices; ++n) {
        devices.push_back(StartDevice(Device(n)));
        arguments << Device(n);
    }

    OutputPipe out;
    if (Reader(reader) == Reader::Stopped)
        out.Fill();
    QProcess fleet;
    fleet.setStandardOutputFile(QProcess::nullDevice());
    fleet.setChildProcessModifier([fd = out.write] { ::dup2(fd, STDOUT_FILENO); });
    fleet.start(copy.program, arguments);
    QVERIFY(fleet.waitForStarted());
    out.CloseWrite();
    if (Reader(reader) == Reader::GoneAtOnce)
        out.CloseRead();
    if (Reader(reader) == Reader::GoneMidRun) {
        // Every device has started; the first that ends its transfer writes to no one.
        QList<QByteArray> connecting;
        for (int n = 1; n <= kDevices; ++n)
            connecting << Device(n).toLatin1() + ": Connecting to Velora...";
        const QByteArray seen = out.ReadUntil(connecting, fleet, QDeadlineTimer(120000));
        for (const QByteArray& text : connecting)
            QVERIFY2(seen.contains(text), seen.constData());
        out.CloseRead();
    }

    if (!dryRun) {
        // The transfers end while nobody reads; then Ctrl+C abandons the 191-second waits.
        const auto transferred = [&devices] {
            return std::all_of(devices.begin(), devices.end(), [](const auto& device) {
                return device->Command({"LINDEX", "dcmds", "0"}) == "#1";
            });
        };
        QDeadlineTimer deadline(120000);
        while (!transferred() && !deadline.hasExpired() && fleet.state() == QProcess::Running)
            fleet.waitForFinished(100);
        if (fleet.state() == QProcess::Running)
            QCOMPARE(::kill(pid_t(fleet.processId()), SIGINT), 0);
    }
    // Far less than the waits a disobeyed Ctrl+C would leave.
    QVERIFY2(fleet.state() == QProcess::NotRunning || fleet.waitForFinished(60000), "still running");
    // The whole list once the transfers ended (never an empty or half one), or the old one untouched.
    const QList<QByteArray> expected = dryRun ? QList<QByteArray>{"old"} : m_whole;
    for (const auto& device : devices) {
        const QList<QByteArray> list = device->List("dcmds");
        QVERIFY2(list == expected,
                 qPrintable(device->Address() + QStringLiteral(": %1 entries").arg(list.size())));
    }
    QCOMPARE(fleet.exitStatus(), QProcess::NormalExit);
    QVERIFY2(fleet.exitCode() == status, fleet.readAllStandardError().constData());

    const QJsonObject report =
        QJsonDocument::fromJson(ReadFile(copy.Beside(QStringLiteral("report.json")))).object();
    QCOMPARE(report.value(QStringLiteral("interrupted")).toBool(), !dryRun);
    const QJsonArray results = report.value(QStringLiteral("devices")).toArray();
    QCOMPARE(results.size(), kDevices);
    for (const QJsonValue result : results)
        QCOMPARE(result.toObject().value(QStringLiteral("result")).toString(),
                 dryRun ? QStringLiteral("ready") : QStringLiteral("interrupted"));
#endif
}

void FleetOutputTest::boardFollowsTheTerminal() {
#ifdef _WIN32
    QSKIP("a pseudo-terminal and its resizing are POSIX calls");
#else
    RawHttpServer script(kScriptServer);
    script.SetReply(Ok(QByteArray("echo step 1\necho step 2\n").toBase64()));
    const auto device = StartDevice(Device(1));
    Copy copy;
    QStringList arguments{QStringLiteral("--firmwares"),
                          QStringLiteral("2.4.0"),
                          QStringLiteral("--cloudserver"),
                          script.Base() + QString::fromLatin1(kScriptTarget),
                          QStringLiteral("--updateurl"),
                          QStringLiteral(":8080/update"),
                          Device(1)};
    // Ten more where nothing listens: they fail at once and stay on the board below the one waiting.
    constexpr int kFailing = 10;
    for (int n = 20; n < 20 + kFailing; ++n)
        arguments << Device(n);

    // Each size the terminal takes, in turn; a board's line count (rows less one) says which size
    // it was drawn for, so a board on its way during a resize is measured by its own.
    struct Phase {
        int columns;
        int rows;
    };
    const QList<Phase> phases = {{100, 8}, {30, 9}, {45, 10}, {200, 12}, {10, 5}};
    const auto boardPhase = [&phases](const Board& board) {
        for (const Phase& phase : phases)
            if (phase.columns >= 40 && board.lines.size() == phase.rows - 1)
                return phase;
        return Phase{0, 0};
    };

    Terminal terminal;
    terminal.Resize(phases[0].columns, phases[0].rows);
    QProcess fleet;
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    environment.insert(QStringLiteral("TERM"), QStringLiteral("xterm"));
    fleet.setProcessEnvironment(environment);
    fleet.setStandardOutputFile(QProcess::nullDevice());
    fleet.setChildProcessModifier([fd = terminal.slave] { ::dup2(fd, STDOUT_FILENO); });
    fleet.start(copy.program, arguments);
    QVERIFY(fleet.waitForStarted());

    QByteArray out;
    for (const Phase& phase : phases) {
        terminal.Resize(phase.columns, phase.rows);
        const qsizetype from = out.size();
        if (phase.columns >= 40) {
            // Boards drawn for this size, two of them.
            QVERIFY2(terminal.ReadUntil(
                         out,
                         [&](const QByteArray& all) {
                             const QList<Board> boards = Boards(all.mid(from));
                             return std::count_if(boards.begin(), boards.end(), [&](const Board& b) {
                                        return boardPhase(b).rows == phase.rows;
                                    }) >= 2;
                         },
                         fleet),
                     out.right(2000).constData());
        } else {
            // Too narrow: the board goes. The cursor climbs the old board's lines, rewrapped at
            // this width (beyond the screen's rows), and clears; no board comes after.
            const QByteArray erase = "\x1b[" + QByteArray::number(phase.rows) + "F\x1b[J";
            QVERIFY2(terminal.ReadUntil(
                         out, [&](const QByteArray& all) { return all.indexOf(erase, from) >= 0; }, fleet),
                     out.right(2000).constData());
        }
    }
    QCOMPARE(fleet.state(), QProcess::Running);
    QCOMPARE(::kill(pid_t(fleet.processId()), SIGINT), 0);
    QVERIFY(fleet.waitForFinished(60000));
    QCOMPARE(fleet.exitCode(), 130);

    // Every board fits the size it was drawn for and names its devices whole; after the narrow
    // terminal's plain lines, the board comes back below them, without climbing over them.
    const QList<Board> boards = Boards(out);
    QVERIFY(!boards.isEmpty());
    int last = 0;
    for (const Board& board : boards) {
        const Phase phase = boardPhase(board);
        QVERIFY2(phase.columns > 0, qPrintable(board.lines.join(u'\n')));
        for (const QString& line : board.lines)
            QVERIFY2(line.size() <= phase.columns - 1, qPrintable(line));
        for (qsizetype i = 0; i + 1 < board.lines.size(); ++i)
            QVERIFY2(
                QRegularExpression(QStringLiteral("^127\\.0\\.8\\.[0-9]+ ")).match(board.lines[i]).hasMatch(),
                qPrintable(board.lines[i]));
        if (last > 0 && phase.rows != last && phase.columns == 45)
            QVERIFY2(!board.overOld, "the board came back over the narrow terminal's lines");
        last = phase.rows;
    }
#endif
}

QTEST_GUILESS_MAIN(FleetOutputTest)
#include "FleetOutputTest.moc"
