// TKeyStoreServer: the device's key store, a redis-server child bound to the device address on port
// 6379, which never outlives the simulator.
#pragma once

#include <QProcess>
#include <QString>

class TKeyStoreServer {
public:
    static constexpr quint16 Port = 6379;

    explicit TKeyStoreServer(const QString& address);
    ~TKeyStoreServer();
    TKeyStoreServer(const TKeyStoreServer&) = delete;
    TKeyStoreServer& operator=(const TKeyStoreServer&) = delete;

    // Starts the server and waits until it answers PING; raises ESimError otherwise.
    void Start();
    // Asks the server to end, and kills it when it does not within a few seconds.
    void Stop();

private:
    QString address_;
    QProcess process_;
    QByteArray output_;
};
