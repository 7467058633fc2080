// TCommandProcessor: the device's side of its key store. It keeps `rpi-timestamp` ticking, takes the
// command list `dcmds` once "#1" heads it, and takes over a clock handed to it in `rpi-timestamp-set`.
#pragma once

#include "DeviceJournal.h"

#include <QObject>
#include <QString>
#include <QTimer>

#include <atomic>
#include <memory>

struct redisContext;

class TCommandProcessor : public QObject {
    Q_OBJECT
public:
    static constexpr int PollMilliseconds = 500;

    TCommandProcessor(const QString& address, TDeviceJournal& journal, QObject* parent = nullptr);
    ~TCommandProcessor() override;

    // Connects, seeds `firmware` and `rpi-timestamp` and starts polling; raises ESimError on failure.
    void Start(const QString& firmware, qint64 clockOffset);
    void Stop();

    // The device clock in Unix seconds; safe from any thread.
    qint64 DeviceSeconds() const;

private:
    void Poll();
    void WriteClock();
    void TakeOverClock();
    void TakeCommands();
    // One command; raises ESimError when the key store does not answer.
    struct ReplyDeleter {
        void operator()(void* reply) const;
    };
    using Reply = std::unique_ptr<void, ReplyDeleter>;
    Reply Command(const char* format, ...);

    QString address_;
    TDeviceJournal& journal_;
    redisContext* context_ = nullptr;
    QTimer timer_;
    std::atomic<qint64> clockOffset_{0};
    bool failed_ = false;
};
