// HttpService: one cpp-httplib server on one address and port, listening on its own thread.
#pragma once

#include <httplib.h>

#include <QString>

#include <atomic>
#include <cstddef>
#include <thread>

class HttpService {
public:
    // threads: how many requests it answers at once; 0 takes cpp-httplib's default (at least 8),
    // more than a fleet's device pages need each.
    explicit HttpService(std::size_t threads = 0);
    ~HttpService();
    HttpService(const HttpService&) = delete;
    HttpService& operator=(const HttpService&) = delete;

    // Register routes here before Start.
    httplib::Server& Routes() { return m_server; }
    // Binds at once, so a busy port is told here; raises SimError when the bind fails. Port 0
    // takes a free one. Returns once the server is listening, with the port it listens on.
    quint16 Start(const QString& address, quint16 port);
    void Stop();

private:
    httplib::Server m_server;
    std::thread m_thread;
    std::atomic<bool> m_listenEnded{false};
};
