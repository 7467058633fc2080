// How many devices take their command list at once. Every device's list crosses the same network
// link from this machine, and each transfer has a reply limit of its own: a hundred at once would
// share the link a hundred ways and run out of time together, where a few at a time each finish
// well inside it. The waits after the transfers still overlap without bound.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>

class TransferGate {
public:
    explicit TransferGate(int slots);

    // Waits for a free slot and takes it; false, with no slot taken, once stop() turns true first.
    // stop is asked at least every pollMilliseconds.
    bool Enter(const std::function<bool()>& stop, int pollMilliseconds = 50);
    void Leave();

    int Slots() const { return m_slots; }

private:
    const int m_slots;
    int m_taken = 0;
    std::mutex m_mutex;
    std::condition_variable m_freed;
};
