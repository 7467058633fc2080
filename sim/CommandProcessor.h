// CommandProcessor: the device's side of its key store. It keeps `rpi-timestamp` ticking, takes the
// command list `dcmds` once "#1" heads it, and takes over a clock handed to it in `rpi-timestamp-set`.
// A device without a clock keeps no `rpi-timestamp` at all and only takes commands.
#pragma once

#include "device/RedisContext.h"
#include "sim/DeviceJournal.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>

class CommandProcessor : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMilliseconds = 500;

    // Plays the key store on address:port; name heads what it says on standard output ("device",
    // or a fleet device's serial).
    CommandProcessor(const QString& address, quint16 port, DeviceJournal& journal, const QString& name,
                     QObject* parent = nullptr);
    ~CommandProcessor() override;

    // Connects, seeds `firmware` and (with a clock) `rpi-timestamp` and starts polling; raises
    // SimError on failure.
    void Start(const QString& firmware, qint64 clockOffset, bool hasClock = true);
    void Stop();

    // The device clock in Unix seconds; safe from any thread.
    qint64 DeviceSeconds() const;

private:
    void Poll();
    void WriteClock();
    void TakeOverClock();
    void TakeCommands();
    // Connects (again) with the given timeout; false when the key store cannot be reached.
    bool Connect(int seconds);
    // One command; raises SimError when the key store does not answer.
    Redis::ReplyPtr Command(const char* format, ...);

    QString m_address;
    quint16 m_port;
    DeviceJournal& m_journal;
    QString m_name;
    bool m_hasClock = true;
    Redis::ContextPtr m_context;
    QTimer m_timer;
    std::atomic<qint64> m_clockOffset{0};
    bool m_failed = false;
};
