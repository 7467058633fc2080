// thread_local destructors on a thread that ends while the program goes on: they run while the
// thread's own thread_local variables are still there (platform/ThreadLocalOrder.cpp). On MinGW
// they used to run after emulated TLS had freed them, which Qt's QRegularExpression stack turned into
// a fault on the window's worker and, under Wine, into a process that never ended.
#include <QSemaphore>
#include <QThread>
#include <QtTest>

#include <memory>
#include <thread>

namespace {

thread_local int t_marker = 0; // set by the thread's work, read by the destructor below

int g_seenByDestructor = -1;
QSemaphore g_destructorsRun;

struct ReadsMarker {
    bool used = false;
    ~ReadsMarker() {
        // A freed variable is made anew, with its initial value.
        g_seenByDestructor = t_marker;
        g_destructorsRun.release();
    }
};
thread_local ReadsMarker t_readsMarker;

void Work() {
    t_marker = 1;
    t_readsMarker.used = true; // registers its destructor
}

} // namespace

class ThreadLocalOrderTest : public QObject {
    Q_OBJECT

private slots:
    void destructorSeesTheThreadsVariables_data() {
        // std::thread is a winpthreads thread on MinGW, QThread one of the system's: their thread
        // locals are cleaned up on different paths (its own exit, the loader's thread detach).
        QTest::addColumn<bool>("systemThread");
        QTest::newRow("std::thread") << false;
        QTest::newRow("QThread") << true;
    }

    void destructorSeesTheThreadsVariables() {
        QFETCH(bool, systemThread);
        g_seenByDestructor = -1;
        if (systemThread) {
            const std::unique_ptr<QThread> thread(QThread::create(Work));
            thread->start();
            QVERIFY(thread->wait());
        } else {
            std::thread(Work).join();
        }
        // A joined thread may still be on its way out (QThread's wait returns before its thread
        // locals are cleaned up): the destructor says when it has run.
        QVERIFY(g_destructorsRun.tryAcquire(1, 60000));
        QCOMPARE(g_seenByDestructor, 1);
    }
};

QTEST_APPLESS_MAIN(ThreadLocalOrderTest)
#include "ThreadLocalOrderTest.moc"
