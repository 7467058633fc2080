// THttpService: one cpp-httplib server on one address and port, listening on its own thread.
#pragma once

#include <httplib.h>

#include <QString>

#include <atomic>
#include <thread>

class THttpService {
public:
    THttpService();
    ~THttpService();
    THttpService(const THttpService&) = delete;
    THttpService& operator=(const THttpService&) = delete;

    // Register routes here before Start.
    httplib::Server& Routes() { return server_; }
    // Binds at once, so a busy port is told here; raises ESimError when the bind fails. Port 0
    // takes a free one. Returns once the server is listening, with the port it listens on.
    quint16 Start(const QString& address, quint16 port);
    void Stop();

private:
    httplib::Server server_;
    std::thread thread_;
    std::atomic<bool> listenEnded_{false};
};
