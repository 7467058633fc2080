/*
 * Carries a signal from its handler into the Qt event loop over a socket pair: OnSignal writes the
 * signal number as one byte, and the notifier on the other end calls Readable, which emits it. The
 * pair is global because a handler is given no object, so one watcher at a time may live.
 */
#include "sim/SignalWatcher.h"

#include "sim/SimError.h"

#include <csignal>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The handler may only write to a descriptor; the event loop reads the other end.
int pipeEnds[2] = {-1, -1};

void OnSignal(int signalNumber) {
    const unsigned char byte = static_cast<unsigned char>(signalNumber);
    [[maybe_unused]] const ssize_t written = write(pipeEnds[0], &byte, 1);
}

} // namespace

SignalWatcher::SignalWatcher(QObject* parent) : QObject(parent) {
    if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, pipeEnds) != 0)
        throw SimError(QStringLiteral("cannot watch for signals"));
    m_notifier = std::make_unique<QSocketNotifier>(pipeEnds[1], QSocketNotifier::Read);
    connect(m_notifier.get(), &QSocketNotifier::activated, this, &SignalWatcher::Readable);
    struct sigaction action {};
    action.sa_handler = OnSignal;
    sigemptyset(&action.sa_mask);
    action.sa_flags = SA_RESTART;
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        sigaction(signalNumber, &action, nullptr);
}

SignalWatcher::~SignalWatcher() {
    // Default handling returns before the descriptors close, so a late signal does not write to a
    // closed one.
    for (const int signalNumber : {SIGINT, SIGTERM, SIGHUP})
        signal(signalNumber, SIG_DFL);
    m_notifier.reset();
    close(pipeEnds[0]);
    close(pipeEnds[1]);
    pipeEnds[0] = pipeEnds[1] = -1;
}

void SignalWatcher::Readable() {
    unsigned char byte = 0;
    if (read(pipeEnds[1], &byte, 1) == 1)
        emit StopRequested(byte);
}
