// thread_local destructors before their storage goes, on MinGW. GCC keeps thread_local variables
// there in emulated TLS (libgcc's emutls), which frees an ending thread's variables from the
// destructor of a winpthreads key; libstdc++ runs the thread's thread_local destructors from the
// destructor of another key. winpthreads calls them in the order the keys were made, and emutls
// makes its key at the first touch of any thread_local, before the first destructor is registered:
// so the destructors ran on freed memory (GCC bug 80816). Qt's own, for QRegularExpression's JIT
// stack on each thread that matched (the window's worker after a GET), then could follow a stale
// pointer; under Wine the loader swallows that fault while winpthreads holds its key lock, and the
// exit of the process waited for that lock for ever.
//
// Registering one destructor before anything else makes libstdc++'s key the first. Nothing calls
// this file: the platform library links it in whole (platform/CMakeLists.txt).
#if defined(__MINGW32__) && !defined(__clang__)

#include <cxxabi.h>

namespace {

void Nothing(void*) {}

// Priority 101 runs before every constructor of default priority, so before any thread_local of
// Qt's or ours is touched.
__attribute__((constructor(101))) void MakeDestructorKeyFirst() {
    // The first registration makes the key; this one is run with the main thread's at exit.
    abi::__cxa_thread_atexit(&Nothing, nullptr, nullptr);
}

} // namespace

#endif
