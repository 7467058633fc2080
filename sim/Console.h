// Console: the simulator's running commentary on standard output, one whole line at a time from
// whichever thread speaks (the device's command processors, the HTTP servers' handlers).
#pragma once

#include <QString>

namespace Console {

// Writes "[HH:mm:ss] line" and flushes.
void Say(const QString& line);

} // namespace Console
