#include "fleet/OutputWriter.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <mutex>

#ifdef _WIN32
#include <io.h>
#else
#include <cerrno>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>
#endif

namespace {

// At most this much per call: a console of older Windows refuses larger writes, and a signal's
// interruption costs no more than a piece.
constexpr qsizetype kPiece = 32 * 1024;

// Bytes written by one call, or -1 once the output is gone for good.
qsizetype WriteSome(int fd, const char* data, qsizetype size) {
    const qsizetype piece = std::min(size, kPiece);
#ifdef _WIN32
    // A closed pipe fails the write here; Windows raises no signal for it.
    const int written = _write(fd, data, unsigned(piece));
    return written > 0 ? written : -1;
#else
    for (;;) {
        const ssize_t written = ::write(fd, data, size_t(piece));
        if (written > 0)
            return written;
        if (written < 0 && errno == EINTR)
            continue;
        // Not a failure: a descriptor someone else made non-blocking (the file description is
        // shared with the shell and its other programs). Wait until it takes bytes again.
        if (written < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            pollfd ready{fd, POLLOUT, 0};
            if (::poll(&ready, 1, -1) >= 0 || errno == EINTR)
                continue;
        }
        return -1;
    }
#endif
}

} // namespace

struct OutputWriter::State {
    State(int fd, qsizetype bound) : fd(fd), bound(bound) {}

    struct Chunk {
        QByteArray bytes;
        Kind kind;
    };

    const int fd;
    const qsizetype bound;
    std::mutex mutex;
    std::condition_variable changed;
    std::deque<Chunk> queue;
    qsizetype queued = 0;       // bytes not yet written, the chunk in hand included
    qint64 written = 0;         // every byte out so far: Finish's sign of progress
    bool redrawWaiting = false; // a redraw in the queue, not yet in hand
    bool ended = false;         // a write failed
    bool closed = false;        // Finish: nothing more is taken, and the thread leaves when idle
    bool abandoned = false;     // Finish gave up: the thread writes nothing more
};

OutputWriter::OutputWriter(int fd, qsizetype bound) : m_state(std::make_shared<State>(fd, bound)) {
    m_thread = std::thread(&OutputWriter::Run, m_state);
}

OutputWriter::~OutputWriter() {
    Finish(std::chrono::milliseconds(0));
}

bool OutputWriter::Write(QByteArray bytes, Kind kind) {
    if (bytes.isEmpty())
        return true;
    {
        const std::lock_guard<std::mutex> lock(m_state->mutex);
        State& s = *m_state;
        if (s.ended || s.closed)
            return false;
        if (s.queued > 0 && s.queued + bytes.size() > s.bound)
            return false;
        // A board drawn over one that is still waiting would be stale by the time it went out;
        // the console keeps to the one that waits, so its next redraw moves the cursor right.
        if (kind == Kind::Redraw && s.redrawWaiting)
            return false;
        s.queued += bytes.size();
        if (kind == Kind::Redraw)
            s.redrawWaiting = true;
        s.queue.push_back({std::move(bytes), kind});
    }
    m_state->changed.notify_all();
    return true;
}

bool OutputWriter::Ended() const {
    const std::lock_guard<std::mutex> lock(m_state->mutex);
    return m_state->ended;
}

void OutputWriter::Finish(std::chrono::milliseconds bound) {
    if (!m_thread.joinable())
        return;
    State& s = *m_state;
    std::unique_lock<std::mutex> lock(s.mutex);
    s.closed = true;
    const auto idle = [&s] { return s.queued == 0 || s.ended; };
    while (!idle()) {
        const qint64 before = s.written;
        if (!s.changed.wait_for(lock, bound, [&] { return idle() || s.written != before; }))
            break;
    }
    const bool stuck = !idle();
    if (stuck) {
        s.abandoned = true;
        s.queue.clear();
    }
    lock.unlock();
    s.changed.notify_all();
    // A writer blocked in write() may stay there for good (nobody reads): it keeps the state alive
    // through its own shared_ptr, and the process need not wait for it.
    if (stuck)
        m_thread.detach();
    else
        m_thread.join();
}

void OutputWriter::Run(const std::shared_ptr<State>& state) {
#ifndef _WIN32
    // A reader that went away fails the write with EPIPE, here as in a program that ignores SIGPIPE.
    sigset_t pipe;
    sigemptyset(&pipe);
    sigaddset(&pipe, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe, nullptr);
#endif
    State& s = *state;
    std::unique_lock<std::mutex> lock(s.mutex);
    for (;;) {
        s.changed.wait(lock, [&s] { return s.abandoned || !s.queue.empty() || s.closed; });
        if (s.abandoned || s.queue.empty())
            return;
        State::Chunk chunk = std::move(s.queue.front());
        s.queue.pop_front();
        if (chunk.kind == Kind::Redraw)
            s.redrawWaiting = false;
        qsizetype done = 0;
        while (done < chunk.bytes.size()) {
            lock.unlock();
            const qsizetype written =
                WriteSome(s.fd, chunk.bytes.constData() + done, chunk.bytes.size() - done);
            lock.lock();
            if (s.abandoned)
                return;
            if (written < 0) {
                // Gone for good: nothing is retried, nothing more is written.
                s.ended = true;
                s.queue.clear();
                s.queued = 0;
                s.changed.notify_all();
                return;
            }
            done += written;
            s.queued -= written;
            s.written += written;
            s.changed.notify_all();
        }
    }
}
