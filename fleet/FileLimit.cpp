#include "fleet/FileLimit.h"

#include <QDir>

#include <algorithm>

#ifndef _WIN32
#include <fcntl.h>
#include <sys/resource.h>
#endif

namespace FileLimit {

namespace {

#ifndef _WIN32
// Descriptors open now; counted where /proc tells, else by asking each one below the limit.
long OpenNow(long limit) {
    const QDir fds(QStringLiteral("/proc/self/fd"));
    if (fds.exists())
        return std::max<long>(
            0, long(fds.entryList(QDir::AllEntries | QDir::NoDotAndDotDot | QDir::System).size()) - 1);
    long open = 0;
    for (long fd = 0; fd < std::min(limit, 65536L); ++fd)
        open += ::fcntl(int(fd), F_GETFD) != -1 ? 1 : 0;
    return open;
}
#endif

} // namespace

int JobsWithin(int requested, long limit, long open) {
    const long room = (limit - open - kReserve) / kPerDevice;
    return int(std::clamp<long>(room, 1, std::max(1, requested)));
}

Fit Jobs(int requested) {
    Fit fit;
    fit.jobs = requested;
#ifndef _WIN32
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return fit;
    if (limit.rlim_cur != RLIM_INFINITY &&
        (limit.rlim_max == RLIM_INFINITY || limit.rlim_cur < limit.rlim_max)) {
        // As many as the hard limit allows, but no absurd number: the system refuses more than its own
        // maximum (fs.nr_open), and a fleet needs a few thousand at most.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max == RLIM_INFINITY ? rlim_t(1) << 16
                                                          : std::min<rlim_t>(limit.rlim_max, rlim_t(1) << 16);
        if (raised.rlim_cur > limit.rlim_cur && ::setrlimit(RLIMIT_NOFILE, &raised) == 0)
            limit = raised;
    }
    if (limit.rlim_cur == RLIM_INFINITY)
        return fit;
    const long soft = long(std::min<rlim_t>(limit.rlim_cur, rlim_t(1) << 20));
    fit.jobs = JobsWithin(requested, soft, OpenNow(soft));
    if (fit.jobs < requested)
        fit.note = QStringLiteral("velora-fleet: %1 devices at once, not %2: the limit of %3 open files "
                                  "allows no more (ulimit -n)")
                       .arg(fit.jobs)
                       .arg(requested)
                       .arg(soft);
#endif
    return fit;
}

} // namespace FileLimit
