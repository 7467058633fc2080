// Memory::Prefault on a fresh mapping: every whole page of the range is there afterwards (where the
// system offers it), none outside it is touched, and the buffer's bytes are as they were.
#include "platform/Memory.h"

#include <QtTest>

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cerrno>
#include <vector>
#endif

class MemoryTest : public QObject {
    Q_OBJECT
private slots:
    void prefaultMakesThePages();
};

void MemoryTest::prefaultMakesThePages() {
#if !defined(__linux__) || !defined(MADV_POPULATE_WRITE)
    QSKIP("the pages are asked for on Linux only");
#else
    const long page = sysconf(_SC_PAGESIZE);
    const qsizetype pages = 1024;
    const size_t length = size_t(pages * page);
    char* const mapping =
        static_cast<char*>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(mapping != MAP_FAILED);
    // The kernel must know the advice for the test to mean anything.
    if (madvise(mapping, size_t(page), MADV_POPULATE_WRITE) != 0 && errno == EINVAL) {
        munmap(mapping, length);
        QSKIP("this kernel has no MADV_POPULATE_WRITE");
    }
    munmap(mapping, length);
    char* const fresh =
        static_cast<char*>(mmap(nullptr, length, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0));
    QVERIFY(fresh != MAP_FAILED);

    // From the middle of the second page to the middle of the last: the whole pages between.
    Memory::Prefault(fresh + page + page / 2, qsizetype(length) - page - page);
    std::vector<unsigned char> resident(static_cast<size_t>(pages));
    QCOMPARE(mincore(fresh, length, resident.data()), 0);
    for (qsizetype i = 0; i < pages; ++i) {
        const bool inside = i >= 2 && i < pages - 1;
        QVERIFY2(bool(resident[size_t(i)] & 1) == inside, qPrintable(QStringLiteral("page %1").arg(i)));
    }
    QCOMPARE(fresh[3 * page], char(0));
    munmap(fresh, length);
#endif
}

QTEST_GUILESS_MAIN(MemoryTest)
#include "MemoryTest.moc"
