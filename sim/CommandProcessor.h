// CommandProcessor: the device's side of its key store. It keeps `rpi-timestamp` ticking, takes the
// command list `dcmds` once "#1" heads it, and takes over a clock handed to it in `rpi-timestamp-set`.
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

    CommandProcessor(const QString& address, DeviceJournal& journal, QObject* parent = nullptr);
    ~CommandProcessor() override;

    // Connects, seeds `firmware` and `rpi-timestamp` and starts polling; raises SimError on failure.
    void Start(const QString& firmware, qint64 clockOffset);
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
    DeviceJournal& m_journal;
    Redis::ContextPtr m_context;
    QTimer m_timer;
    std::atomic<qint64> m_clockOffset{0};
    bool m_failed = false;
};
