// Simulator: the simulated Velora device (key store, command processor, update page) and cloud
// (address lookup, update script), started and stopped as one.
#pragma once

#include "loopback/RedisServerProcess.h"
#include "sim/CommandProcessor.h"
#include "sim/DeviceJournal.h"
#include "sim/HttpService.h"
#include "sim/SimOptions.h"

#include <QObject>

#include <memory>

class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(SimOptions options, QObject* parent = nullptr);
    ~Simulator() override;

    // Starts everything or raises a VeloraError (SimError, or RedisServerError from the key store),
    // having stopped what had started.
    void Start();
    void Stop();

    // What a person (and the ready file) is told about what is served.
    QStringList Summary() const;

private:
    QByteArray ReadScript() const;
    void WriteReadyFile() const;

    SimOptions m_options;
    QString m_cloudAddress;
    QString m_scriptAddress;
    bool m_lookupServed = false;
    int m_scriptLines = 0;
    QByteArray m_scriptKey; // the public key of this start's signature, raw
    DeviceJournal m_journal;
    // The device's key store, bound to the device address; it never outlives the simulator.
    std::unique_ptr<RedisServerProcess> m_keyStore;
    std::unique_ptr<CommandProcessor> m_processor;
    HttpService m_page;
    HttpService m_lookup;
    HttpService m_script;
};
