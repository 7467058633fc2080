#ifdef _WIN32
#include <windows.h>
#endif

#include "fleet/Interrupt.h"

#include <algorithm>
#include <chrono>

#ifndef _WIN32
#include <pthread.h>
#include <signal.h>
#endif

namespace {

#ifdef _WIN32
// The console calls its handler on a thread of its own; one Interrupt catches at a time.
std::atomic<Interrupt*> g_catching{nullptr};

BOOL WINAPI ConsoleEvent(DWORD event) {
    Interrupt* target = g_catching.load();
    if (!target)
        return FALSE;
    switch (event) {
    case CTRL_C_EVENT:
    case CTRL_BREAK_EVENT:
    case CTRL_CLOSE_EVENT:
        target->Request();
        return TRUE;
    default:
        return FALSE;
    }
}
#else
sigset_t CaughtSignals() {
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, SIGINT);
    sigaddset(&set, SIGTERM);
    return set;
}
#endif

} // namespace

Interrupt::Interrupt(bool catchSignals) : m_catching(catchSignals) {
    if (!m_catching)
        return;
#ifdef _WIN32
    g_catching.store(this);
    SetConsoleCtrlHandler(ConsoleEvent, TRUE);
#else
    const sigset_t set = CaughtSignals();
    pthread_sigmask(SIG_BLOCK, &set, nullptr);
    m_watcher = std::thread([this] { Watch(); });
#endif
}

Interrupt::~Interrupt() {
    if (!m_catching)
        return;
#ifdef _WIN32
    SetConsoleCtrlHandler(ConsoleEvent, FALSE);
    g_catching.store(nullptr);
#else
    // The watcher waits in sigwait: a signal sent to it alone ends the wait without a request.
    m_closing.store(true);
    pthread_kill(m_watcher.native_handle(), SIGTERM);
    m_watcher.join();
    // A signal that came after the watcher left stays pending; the process ends as it would have.
    const sigset_t set = CaughtSignals();
    pthread_sigmask(SIG_UNBLOCK, &set, nullptr);
#endif
}

void Interrupt::Watch() {
#ifndef _WIN32
    const sigset_t set = CaughtSignals();
    for (;;) {
        int signal = 0;
        if (sigwait(&set, &signal) != 0)
            continue;
        if (m_closing.load())
            return;
        Request();
    }
#endif
}

void Interrupt::Request() {
    {
        const std::lock_guard<std::mutex> lock(m_mutex);
        m_requested.store(true);
    }
    m_changed.notify_all();
}

bool Interrupt::Sleep(int milliseconds) {
    std::unique_lock<std::mutex> lock(m_mutex);
    return m_changed.wait_for(lock, std::chrono::milliseconds(std::max(0, milliseconds)),
                              [this] { return m_requested.load(); });
}
