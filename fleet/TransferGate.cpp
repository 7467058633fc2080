#include "fleet/TransferGate.h"

#include <algorithm>
#include <chrono>

TransferGate::TransferGate(int slots) : m_slots(std::max(1, slots)) {}

bool TransferGate::Enter(const std::function<bool()>& stop, int pollMilliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    while (m_taken >= m_slots) {
        if (stop && stop())
            return false;
        m_freed.wait_for(lock, std::chrono::milliseconds(pollMilliseconds));
    }
    // A stop that came while a slot was free still wins: nothing has started yet.
    if (stop && stop())
        return false;
    ++m_taken;
    return true;
}

void TransferGate::Leave() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        if (m_taken > 0)
            --m_taken;
    }
    m_freed.notify_one();
}
