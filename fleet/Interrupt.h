// Ctrl+C and its kin for velora-fleet: SIGINT and SIGTERM on POSIX systems, the console's control
// events on Windows. They end nothing at once: the fleet starts no further device, lets transfers
// under way finish and abandons the waits.
#pragma once

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <thread>

class Interrupt {
public:
    // With catchSignals, the signals come here for this object's life instead of ending the
    // process. Construct it before any other thread starts: threads started later inherit the
    // blocked signals on POSIX systems, so only this object's own thread takes them.
    explicit Interrupt(bool catchSignals);
    ~Interrupt();

    Interrupt(const Interrupt&) = delete;
    Interrupt& operator=(const Interrupt&) = delete;

    void Request(); // what a signal does; safe from any thread
    bool Requested() const { return m_requested.load(); }

    // Sleeps milliseconds, or less when an interrupt comes first; true when it came.
    bool Sleep(int milliseconds);

private:
    void Watch();

    std::atomic<bool> m_requested{false};
    std::mutex m_mutex;
    std::condition_variable m_changed;
    bool m_catching = false;
#ifndef _WIN32
    std::atomic<bool> m_closing{false};
    std::thread m_watcher;
#endif
};
