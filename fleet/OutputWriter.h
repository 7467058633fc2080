// velora-fleet's way to its terminal or pipe: the console hands its bytes over and goes on at once, a
// thread of the writer's own writes them. A reader that went away or stopped reading must never hold
// up a device's run, nor end the program in the middle of a transfer: output is best effort.
#pragma once

#include <QByteArray>

#include <chrono>
#include <memory>
#include <thread>

class OutputWriter {
public:
    enum class Kind {
        Text,   // lines: dropped only past the bound
        Redraw, // a redraw of the live board: also dropped while an earlier one still waits to go out
    };

    // What may wait behind a writer that is blocked (a reader that stopped): one MiB holds minutes
    // of a fleet's plain lines and a few hundred boards of a large terminal, and costs nothing
    // worth a thought. Beyond it the new bytes are dropped, never the queued ones: what is queued
    // is whole lines and whole redraws, and dropping into their middle would garble the terminal.
    static constexpr qsizetype kDefaultBound = qsizetype(1) << 20;
    // The C runtime's descriptor of stdout, on POSIX systems and Windows alike.
    static constexpr int kStandardOutput = 1;

    explicit OutputWriter(int fd = kStandardOutput, qsizetype bound = kDefaultBound);
    // Without a Finish before, what is still queued is dropped and a blocked writer left behind.
    ~OutputWriter();

    OutputWriter(const OutputWriter&) = delete;
    OutputWriter& operator=(const OutputWriter&) = delete;

    // Queues bytes for the writer's thread and returns at once; false when they were dropped: the
    // output has ended or finished, the bound is reached, or (a redraw) an earlier redraw still
    // waits. One chunk arriving while nothing waits is always taken, whatever its size.
    bool Write(QByteArray bytes, Kind kind = Kind::Text);
    // True once a write failed (EPIPE, EBADF, ENOSPC, anything): nothing is written after it.
    bool Ended() const;
    // Waits until everything queued is written, the output has ended, or `bound` passed without
    // the writer getting a byte out. A writer still blocked after that is left behind with the
    // state it owns, so the process can exit while it is stuck; it writes nothing more.
    void Finish(std::chrono::milliseconds bound);

private:
    struct State;
    static void Run(const std::shared_ptr<State>& state);

    std::shared_ptr<State> m_state;
    std::thread m_thread;
};
