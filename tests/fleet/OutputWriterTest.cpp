// velora-fleet's output writer: a reader that went away or stopped reading costs the output, never
// the caller's time, and an ordinary reader gets every byte in order.
#include "fleet/OutputWriter.h"

#include <QtTest>

#include <fcntl.h>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

// A pipe of the C runtime's descriptors, on POSIX systems and Windows alike; its ends close with it.
struct Pipe {
    int read = -1;
    int write = -1;

    Pipe() {
        int fds[2] = {-1, -1};
#ifdef _WIN32
        if (_pipe(fds, 4096, _O_BINARY) != 0)
            qFatal("no pipe");
#else
        if (::pipe(fds) != 0)
            qFatal("no pipe");
#ifdef F_SETPIPE_SZ
        // One page: a reader that stops holds the writer up at once.
        ::fcntl(fds[1], F_SETPIPE_SZ, 4096);
#endif
#endif
        read = fds[0];
        write = fds[1];
    }
    ~Pipe() {
        Close(read);
        Close(write);
    }
    static void Close(int& fd) {
        if (fd < 0)
            return;
#ifdef _WIN32
        _close(fd);
#else
        ::close(fd);
#endif
        fd = -1;
    }
    // Everything until the writing end closes.
    QByteArray ReadAll() const {
        QByteArray all;
        char buffer[4096];
        for (;;) {
#ifdef _WIN32
            const int n = _read(read, buffer, sizeof buffer);
#else
            const ssize_t n = ::read(read, buffer, sizeof buffer);
#endif
            if (n <= 0)
                return all;
            all.append(buffer, qsizetype(n));
        }
    }
};

} // namespace

class OutputWriterTest : public QObject {
    Q_OBJECT
private slots:
    void readerGone_data();
    void readerGone();
    void readerStopped();
    void everyByteInOrder();
};

void OutputWriterTest::readerGone_data() {
    QTest::addColumn<bool>("deviceFull");
    QTest::newRow("pipe closed by its reader") << false;
#ifdef __linux__
    QTest::newRow("device full") << true;
#endif
}

void OutputWriterTest::readerGone() {
    QFETCH(bool, deviceFull);
    Pipe pipe;
    int fd = pipe.write;
#ifdef __linux__
    if (deviceFull) {
        fd = ::open("/dev/full", O_WRONLY | O_CLOEXEC);
        QVERIFY(fd >= 0);
    }
#endif
    if (!deviceFull)
        Pipe::Close(pipe.read);
    {
        // The process keeps SIGPIPE's default here: the failed write must end the output, not us.
        OutputWriter writer(fd);
        writer.Write("Connecting to Velora...\n");
        writer.Finish(std::chrono::seconds(60));
        QVERIFY(writer.Ended());
        QVERIFY(!writer.Write("Update transfered.\n"));
    }
    if (deviceFull)
        Pipe::Close(fd);
}

void OutputWriterTest::readerStopped() {
    Pipe pipe;
    auto writer = std::make_unique<OutputWriter>(pipe.write);
    // More than the pipe holds: the writer blocks on it for good, nobody reads.
    QVERIFY(writer->Write(QByteArray(256 * 1024, 'a')));
    // Behind it a redraw waits; a later one is dropped, lines are still taken.
    QVERIFY(writer->Write("board one\n", OutputWriter::Kind::Redraw));
    QVERIFY(!writer->Write("board two\n", OutputWriter::Kind::Redraw));
    QVERIFY(writer->Write("a line\n"));
    // What waits is bounded: every call returns, and past the bound the new bytes are dropped.
    const QByteArray piece(64 * 1024, 'b');
    qsizetype taken = 0;
    for (int i = 0; i < 48; ++i)
        taken += writer->Write(piece) ? piece.size() : 0;
    QVERIFY(taken > 0);
    QVERIFY(taken <= OutputWriter::kDefaultBound);
    QVERIFY(!writer->Ended());

    // Finish gives up on a writer that gets nothing out, which is left behind; the object goes.
    writer->Finish(std::chrono::milliseconds(200));
    QVERIFY(!writer->Write("after the end\n"));
    writer.reset();
    // The reader goes too: the writer left behind fails its write and leaves.
    Pipe::Close(pipe.read);
}

void OutputWriterTest::everyByteInOrder() {
    Pipe pipe;
    QByteArray received;
    std::thread reader([&] { received = pipe.ReadAll(); });
    QByteArray sent;
    {
        OutputWriter writer(pipe.write);
        // Less than the bound in all, so nothing may be dropped however slow the reader.
        for (int i = 0; sent.size() < OutputWriter::kDefaultBound / 2; ++i) {
            const QByteArray chunk =
                QByteArray::number(i) + ':' + QByteArray((i * 7919) % 6000, char('a' + i % 26)) + '\n';
            QVERIFY(writer.Write(chunk));
            sent += chunk;
        }
        writer.Finish(std::chrono::seconds(60));
        QVERIFY(!writer.Ended());
    }
    Pipe::Close(pipe.write);
    reader.join();
    QCOMPARE(received.size(), sent.size());
    QVERIFY(received == sent);
}

QTEST_GUILESS_MAIN(OutputWriterTest)
#include "OutputWriterTest.moc"
