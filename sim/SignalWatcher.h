// SignalWatcher: turns SIGINT, SIGTERM and SIGHUP into a Qt signal, so the simulator stops its
// servers and its key store in order instead of dying in a signal handler.
#pragma once

#include <QObject>
#include <QSocketNotifier>

#include <memory>

class SignalWatcher : public QObject {
    Q_OBJECT
public:
    explicit SignalWatcher(QObject* parent = nullptr);
    ~SignalWatcher() override;

signals:
    void StopRequested(int signalNumber);

private:
    void Readable();

    std::unique_ptr<QSocketNotifier> m_notifier;
};
