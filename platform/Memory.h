// Large buffers touched for the first time: where the system can, their pages are made in one call
// instead of one fault each (a fresh page costs about 10 µs on some hosts, so a buffer of 64 MiB
// would pay 0.17 s page by page).
#pragma once

#include <QtGlobal>

namespace Memory {

// Asks the system to provide the whole pages within [data, data + size) for writing now (Linux:
// MADV_POPULATE_WRITE, from kernel 5.14; elsewhere, and where refused, nothing happens). A hint
// only: the buffer works the same either way. Small buffers are left alone.
void Prefault(void* data, qsizetype size);

} // namespace Memory
