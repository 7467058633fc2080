#include "platform/Memory.h"

#if defined(__linux__)
#include <sys/mman.h>
#include <unistd.h>

#include <cstdint>
#endif

namespace Memory {

void Prefault(void* data, qsizetype size) {
#if defined(__linux__) && defined(MADV_POPULATE_WRITE)
    // Below this the pages are few, and a buffer this small may share its pages with others.
    constexpr qsizetype kWorthIt = qsizetype(1) << 20;
    if (!data || size < kWorthIt)
        return;
    const auto page = std::uintptr_t(sysconf(_SC_PAGESIZE));
    const auto begin = (std::uintptr_t(data) + page - 1) / page * page;
    const auto end = (std::uintptr_t(data) + std::uintptr_t(size)) / page * page;
    if (end > begin)
        madvise(reinterpret_cast<void*>(begin), end - begin, MADV_POPULATE_WRITE);
#else
    Q_UNUSED(data);
    Q_UNUSED(size);
#endif
}

} // namespace Memory
