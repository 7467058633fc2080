// Simulator: the simulated Velora device (key store, command processor, update page), or a fleet
// of them, and the cloud (address lookup, update script), started and stopped as one.
#pragma once

#include "sim/HttpService.h"
#include "sim/SimDevice.h"
#include "sim/SimOptions.h"

#include <QHash>
#include <QObject>

#include <atomic>
#include <memory>
#include <vector>

class Simulator : public QObject {
    Q_OBJECT
public:
    explicit Simulator(SimOptions options, QObject* parent = nullptr);
    ~Simulator() override;

    // Starts everything or raises a VeloraError (SimError, or RedisServerError from a key store),
    // having stopped what had started.
    void Start();
    void Stop();

    // What a person (and the ready file) is told about what is served.
    QStringList Summary() const;
    // How many times the update script (not its signature) was downloaded.
    int ScriptDownloads() const { return m_scriptDownloads.load(); }

private:
    QByteArray ReadScript() const;
    void CreateDevices();
    void StartDevices();
    QStringList DeviceSummary() const;
    QStringList FleetSummary() const;
    QStringList CloudSummary() const;
    void WriteReadyFile() const;

    SimOptions m_options;
    QString m_cloudAddress;
    QString m_scriptAddress;
    bool m_lookupServed = false;
    int m_scriptLines = 0;
    QByteArray m_scriptKey; // the public key of this start's signature, raw
    std::atomic<int> m_scriptDownloads{0};
    // The one device, or the fleet's in order; each device's key store never outlives the simulator.
    std::vector<std::unique_ptr<SimDevice>> m_devices;
    QHash<QString, QString> m_lookupAnswers; // serial to address, what the lookup knows
    HttpService m_lookup;
    HttpService m_script;
};
