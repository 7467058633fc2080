// THttpService: one cpp-httplib server on one address and port, listening on its own thread.
#pragma once

#include <httplib.h>

#include <QString>

#include <thread>

class THttpService {
public:
    THttpService();
    ~THttpService();
    THttpService(const THttpService&) = delete;
    THttpService& operator=(const THttpService&) = delete;

    // Register routes here before Start.
    httplib::Server& Routes() { return server_; }
    // Binds at once, so a busy port is told here; raises ESimError when the bind fails.
    void Start(const QString& address, quint16 port);
    void Stop();

private:
    httplib::Server server_;
    std::thread thread_;
};
