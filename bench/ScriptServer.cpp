/*
 * Serves one file over HTTP/1.0 from a background thread, one connection at a time. The
 * constructor checks the file and address and binds the socket before it starts the thread, so
 * those failures reach the caller as exceptions. Serve accepts each connection and hands it to
 * Answer, which reads the request head and replies through SendAll. The paths and the file size
 * are fixed before the thread starts and only read afterwards; the stop flag and the counters,
 * which both threads touch, are atomic.
 */
#include "ScriptServer.h"

#include "platform/VeloraError.h"

#include <QFile>
#include <QFileInfo>
#include <QList>

#include <algorithm>

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

namespace {

// A request line and headers from curl fit in a fraction of this; more is not a client of ours.
constexpr qsizetype kMaxRequest = 8 * 1024;
// The most file data held in memory at once, whatever the file's size.
constexpr qsizetype kPiece = 256 * 1024;

// Reads errno, so nothing that may change it can come between the failed call and this one.
[[noreturn]] void Fail(const QString& what) {
    throw VeloraError(
        QStringLiteral("script server: %1: %2").arg(what, QString::fromLocal8Bit(strerror(errno))));
}

} // namespace

// If this throws, the destructor does not run, so a socket already opened has to be closed here.
ScriptServer::ScriptServer(const QString& address, quint16 port, const QByteArray& path, const QString& file)
    : m_url(QStringLiteral("http://%1:%2%3").arg(address).arg(port).arg(QString::fromLatin1(path))),
      m_path(path), m_file(QFile::encodeName(file)) {
    const QFileInfo info(file);
    if (!info.isFile() || !info.isReadable())
        throw VeloraError(QStringLiteral("script server: %1 is no readable file").arg(file));
    // Taken once and announced in each Content-Length; Answer sends no more than this even if the
    // file grows later.
    m_fileSize = info.size();

    sockaddr_in where{};
    where.sin_family = AF_INET;
    where.sin_port = htons(port);
    if (inet_pton(AF_INET, address.toLatin1().constData(), &where.sin_addr) != 1 ||
        (ntohl(where.sin_addr.s_addr) >> 24) != 127)
        throw VeloraError(QStringLiteral("script server: %1 is no loopback address").arg(address));
    m_listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (m_listener < 0)
        Fail(QStringLiteral("socket"));
    // Lets a new run bind the port while connections of the last one still linger in TIME_WAIT.
    const int on = 1;
    ::setsockopt(m_listener, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (::bind(m_listener, reinterpret_cast<const sockaddr*>(&where), sizeof where) != 0 ||
        ::listen(m_listener, 64) != 0) {
        // close() may overwrite errno, which Fail still has to report.
        const int error = errno;
        ::close(m_listener);
        errno = error;
        Fail(QStringLiteral("cannot listen on %1:%2").arg(address).arg(port));
    }
    // Last, because Serve uses the members set above as soon as it runs.
    m_thread = std::thread([this] { Serve(); });
}

// The listener is closed only after the join, since Serve may still be polling it. The join can
// wait for one poll to end or for the answer in progress.
ScriptServer::~ScriptServer() {
    m_stopping = true;
    m_thread.join();
    ::close(m_listener);
}

void ScriptServer::Serve() {
    while (!m_stopping) {
        // A short poll, so that the destructor's flag is seen soon.
        pollfd ready{m_listener, POLLIN, 0};
        // Zero is a timeout and a negative value an error; both go back to look at the stop flag.
        if (::poll(&ready, 1, 100) <= 0)
            continue;
        const int connection = ::accept4(m_listener, nullptr, nullptr, SOCK_CLOEXEC);
        if (connection < 0)
            continue;
        // A client that stops halfway holds up nothing for long.
        const timeval limit{10, 0};
        ::setsockopt(connection, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
        ::setsockopt(connection, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
        // Serve owns the descriptor, so Answer may return at any point without closing it.
        Answer(connection);
        ::close(connection);
    }
}

void ScriptServer::Answer(int connection) {
    QByteArray request;
    char chunk[2048];
    while (!request.contains("\r\n\r\n")) {
        // Checked before each read, so a request can reach 8192 + 2048 = 10240 bytes before it is
        // dropped without a reply.
        if (request.size() > kMaxRequest)
            return;
        const ssize_t n = ::recv(connection, chunk, sizeof chunk, 0);
        if (n < 0 && errno == EINTR)
            continue;
        // The client closed, or the receive timeout ran out. Such a request is not counted.
        if (n <= 0)
            return;
        request.append(chunk, qsizetype(n));
    }
    ++m_requests;
    // "GET /path HTTP/1.1": the method and the target, nothing else is needed.
    const QList<QByteArray> words = request.left(request.indexOf("\r\n")).split(' ');
    // The target must match byte for byte: a query string after the path, or a HEAD request, gets
    // the 404.
    const bool ours = words.size() == 3 && words[0] == "GET" && words[1] == m_path;
    if (!ours) {
        const QByteArray reply = "HTTP/1.0 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(connection, reply.constData(), reply.size());
        return;
    }
    // Counted before the file is opened, so a GET answered with 500 counts as well.
    ++m_downloads;
    const int file = ::open(m_file.constData(), O_RDONLY | O_CLOEXEC);
    if (file < 0) {
        const QByteArray reply = "HTTP/1.0 500 Cannot Read\r\nContent-Length: 0\r\nConnection: close\r\n\r\n";
        SendAll(connection, reply.constData(), reply.size());
        return;
    }
    const QByteArray head =
        "HTTP/1.0 200 OK\r\nContent-Type: text/plain\r\nContent-Length: " + QByteArray::number(m_fileSize) +
        "\r\nConnection: close\r\n\r\n";
    if (SendAll(connection, head.constData(), head.size())) {
        QByteArray piece(kPiece, Qt::Uninitialized);
        qint64 left = m_fileSize;
        while (left > 0) {
            // A file of 600 KiB goes out as 256, 256 and 88 KiB.
            const ssize_t n = ::read(file, piece.data(), size_t(std::min<qint64>(left, kPiece)));
            if (n < 0 && errno == EINTR)
                continue;
            // A read of 0 means the file has become shorter; the connection then closes before the
            // announced length is reached.
            if (n <= 0 || !SendAll(connection, piece.constData(), qsizetype(n)))
                break;
            left -= n;
            m_bodyBytes += n;
        }
    }
    ::close(file);
}

// send() may take only part of the data, so the loop goes on from where it stopped. MSG_NOSIGNAL
// turns a vanished client into an error return instead of a SIGPIPE that would end the process.
bool ScriptServer::SendAll(int connection, const char* data, qsizetype size) {
    while (size > 0) {
        const ssize_t n = ::send(connection, data, size_t(size), MSG_NOSIGNAL);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        data += n;
        size -= n;
    }
    return true;
}
