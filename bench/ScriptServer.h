// A loopback HTTP responder for velora-bench-fleet: serves one file at one path (404 elsewhere) and
// counts the GETs of it, so the benchmark can tell how often a fleet fetched its script. The body
// goes out from the file in pieces, so serving adds almost nothing to the benchmark's own memory.
// POSIX sockets: the benchmarks are built on Linux only.
#pragma once

#include <QByteArray>
#include <QString>

#include <atomic>
#include <thread>

class ScriptServer {
public:
    // Listens on address:port and serves file at path from a thread of its own. Raises VeloraError
    // when the address is no loopback address, cannot be bound, or the file cannot be read.
    ScriptServer(const QString& address, quint16 port, const QByteArray& path, const QString& file);
    ~ScriptServer();

    ScriptServer(const ScriptServer&) = delete;
    ScriptServer& operator=(const ScriptServer&) = delete;

    QString Url() const { return m_url; }
    int Downloads() const { return m_downloads.load(); }    // GETs of the path
    int Requests() const { return m_requests.load(); }      // every request read, the file's or not
    qint64 BodyBytes() const { return m_bodyBytes.load(); } // bytes of the file sent

private:
    void Serve();
    void Answer(int connection);
    bool SendAll(int connection, const char* data, qsizetype size);

    QString m_url;
    QByteArray m_path;
    QByteArray m_file;
    qint64 m_fileSize = 0;
    int m_listener = -1;
    std::atomic<bool> m_stopping{false};
    std::atomic<int> m_downloads{0};
    std::atomic<int> m_requests{0};
    std::atomic<qint64> m_bodyBytes{0};
    std::thread m_thread;
};
