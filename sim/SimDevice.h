// SimDevice: one simulated device on its own address: its key store (a redis-server) with the
// command processor that plays the device, and its update page. A fleet's failing devices have
// less: no key store at all, or a silent port in its place, or a key store without a clock; a
// flaky device has a port in front of its key store, and a device may lack its page or answer it
// late.
#pragma once

#include "loopback/Addresses.h"
#include "loopback/RedisServerProcess.h"
#include "sim/CommandProcessor.h"
#include "sim/DeviceJournal.h"
#include "sim/DeviceSetup.h"
#include "sim/FlakyPort.h"
#include "sim/HttpService.h"
#include "sim/SilentListener.h"

#include <condition_variable>
#include <cstddef>
#include <memory>
#include <mutex>

class SimDevice {
public:
    // Where its update page answers (and at "/"); "/api/received" gives the journal as text.
    static constexpr const char* PagePath = "/update";
    // Where a flaky device's redis-server listens, on the device's own address, behind the flaky
    // port that holds the key store port.
    static constexpr quint16 FlakyKeyStorePort = Loopback::KeyStorePort + 1;

    // name heads what its command processor says; pageThreads as HttpService takes them.
    SimDevice(DeviceSetup setup, quint16 pagePort, const QString& name, std::size_t pageThreads = 0);
    ~SimDevice();
    SimDevice(const SimDevice&) = delete;
    SimDevice& operator=(const SimDevice&) = delete;

    // Its key store, to be started (a fleet's side by side) before Start; none for a device
    // without one.
    RedisServerProcess* KeyStore() const { return m_keyStore.get(); }
    // Once its key store serves: its command processor and update page, or its silent port.
    // Raises SimError.
    void Start();
    // Everything but the key store, which its owner stops (a fleet's side by side).
    void Stop();

    const DeviceSetup& Setup() const { return m_setup; }
    // The device clock in Unix seconds.
    qint64 DeviceSeconds() const;

private:
    // Raises SimError when something listens on address:port, where this device must have nothing.
    void RequireNothingOn(quint16 port) const;

    DeviceSetup m_setup;
    quint16 m_pagePort;
    QString m_name;
    DeviceJournal m_journal;
    std::unique_ptr<RedisServerProcess> m_keyStore;
    std::unique_ptr<CommandProcessor> m_processor;
    HttpService m_page;
    SilentListener m_silent;
    FlakyPort m_flaky;
    // A slow page's waits end early when the device stops, so stopping never waits out the delay.
    std::mutex m_stopLock;
    std::condition_variable m_stopped;
    bool m_stopping = false;
};
