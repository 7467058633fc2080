// velora-bench-floor: allocates BYTES the way a QByteArray of that size is allocated (one plain
// malloc) and writes one byte to each of its pages, then prints the seconds this took and the number
// of pages. A program that must hold that many bytes pays at least this much; the anchors, which
// stream through small buffers, never do, so bench/run adds it to them.
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>

int main(int argc, char* argv[]) {
    char* end = nullptr;
    const long long bytes = argc == 2 ? std::strtoll(argv[1], &end, 10) : 0;
    if (argc != 2 || *end != '\0' || bytes <= 0) {
        std::fprintf(stderr, "usage: velora-bench-floor BYTES\n");
        return 2;
    }
    const long page = sysconf(_SC_PAGESIZE);
    const auto start = std::chrono::steady_clock::now();
    // Volatile, so the compiler keeps every store: without them it may drop the allocation too.
    auto* memory = static_cast<volatile char*>(std::malloc(static_cast<size_t>(bytes)));
    if (memory == nullptr) {
        std::fprintf(stderr, "velora-bench-floor: cannot allocate %lld bytes\n", bytes);
        return 1;
    }
    // One byte a page is the first touch alone: filling the rest is work the anchors do as well.
    long long pages = 0;
    for (long long offset = 0; offset < bytes; offset += page, ++pages)
        memory[offset] = 1;
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - start;
    std::printf("%.6f %lld\n", took.count(), pages);
    std::free(const_cast<char*>(memory));
    return 0;
}
