// SimDevice: one simulated device on its own address: its key store (a redis-server) with the
// command processor that plays the device, and its update page. A fleet's failing devices have
// less: no key store at all, or a silent port in its place, or a key store without a clock.
#pragma once

#include "loopback/RedisServerProcess.h"
#include "sim/CommandProcessor.h"
#include "sim/DeviceJournal.h"
#include "sim/DeviceSetup.h"
#include "sim/HttpService.h"
#include "sim/SilentListener.h"

#include <cstddef>
#include <memory>

class SimDevice {
public:
    // Where its update page answers (and at "/"); "/api/received" gives the journal as text.
    static constexpr const char* PagePath = "/update";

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
    DeviceSetup m_setup;
    quint16 m_pagePort;
    QString m_name;
    DeviceJournal m_journal;
    std::unique_ptr<RedisServerProcess> m_keyStore;
    std::unique_ptr<CommandProcessor> m_processor;
    HttpService m_page;
    SilentListener m_silent;
};
