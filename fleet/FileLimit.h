// How many devices may be under way at once within the process's limit of open files. Each device
// under way holds a connection, a lookup holds a socket and its resolver's, and the activity log,
// the report and the browser need a few of their own: past the limit, a device would fail for a
// reason that is not its own ("cannot write the log", "no connection").
#pragma once

#include <QString>

namespace FileLimit {

// Open files a device under way may hold at once (its key store connection; a lookup's socket and
// its resolver's pair), and the run's own beyond what is open at the start (log, report, browser).
constexpr int kPerDevice = 4;
constexpr int kReserve = 16;

struct Fit {
    int jobs = 1; // devices under way at once: the request, or fewer
    QString note; // empty, or why fewer: a line for stderr
};

// Raises the soft limit to the hard one where the system allows it (POSIX), then fits requested
// within it. On Windows, whose sockets have no such limit, requested as it is.
Fit Jobs(int requested);

// The same rule for a given limit and number of files already open.
int JobsWithin(int requested, long limit, long open);

} // namespace FileLimit
