// The fleet's transfer gate: never more devices transferring than it has slots, and a device waiting
// for its turn leaves on an interrupt without taking one.
#include "fleet/TransferGate.h"

#include <QtTest>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

class TransferGateTest : public QObject {
    Q_OBJECT
private slots:
    void neverMoreThanItsSlots_data();
    void neverMoreThanItsSlots();
    void stopWhileWaiting();
};

void TransferGateTest::neverMoreThanItsSlots_data() {
    QTest::addColumn<int>("width");
    QTest::addColumn<int>("devices");
    QTest::newRow("one at a time") << 1 << 8;
    QTest::newRow("four of twenty") << 4 << 20;
    QTest::newRow("no slots asked: one") << 0 << 5;
}

void TransferGateTest::neverMoreThanItsSlots() {
    QFETCH(int, width);
    QFETCH(int, devices);
    TransferGate gate(width);
    std::atomic<int> inside{0};
    std::atomic<int> most{0};
    std::atomic<int> through{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < devices; ++i) {
        threads.emplace_back([&] {
            if (!gate.Enter({}))
                return;
            const int now = ++inside;
            int seen = most.load();
            while (now > seen && !most.compare_exchange_weak(seen, now)) {
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
            --inside;
            ++through;
            gate.Leave();
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    QCOMPARE(through.load(), devices);
    QVERIFY2(most.load() <= gate.Slots(), qPrintable(QStringLiteral("%1 at once").arg(most.load())));
    QVERIFY(most.load() >= 1);
}

void TransferGateTest::stopWhileWaiting() {
    TransferGate gate(1);
    QVERIFY(gate.Enter({}));
    std::atomic<bool> stop{false};
    std::atomic<int> answer{-1};
    std::thread waiting([&] { answer = gate.Enter([&] { return stop.load(); }, 5) ? 1 : 0; });
    stop = true;
    waiting.join();
    QCOMPARE(answer.load(), 0);
    // The stopped device took no slot: once the first leaves, the next gets in at once.
    gate.Leave();
    QVERIFY(gate.Enter({}));
    // A stop that is already there refuses even a free slot: nothing was started.
    gate.Leave();
    QVERIFY(!gate.Enter([] { return true; }));
}

QTEST_GUILESS_MAIN(TransferGateTest)
#include "TransferGateTest.moc"
