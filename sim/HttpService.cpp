#include "sim/HttpService.h"

#include "sim/SimError.h"

HttpService::HttpService(std::size_t threads) {
    if (threads > 0)
        m_server.new_task_queue = [threads] { return new httplib::ThreadPool(threads); };
    // httplib's default adds SO_REUSEPORT, with which a second simulator would share a busy port
    // and the kernel would hand each request to either one; a busy port must be refused instead.
    m_server.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

HttpService::~HttpService() {
    Stop();
}

quint16 HttpService::Start(const QString& address, quint16 port) {
    const int bound = port == 0 ? m_server.bind_to_any_port(address.toStdString())
                                : (m_server.bind_to_port(address.toStdString(), port) ? port : -1);
    if (bound <= 0)
        throw SimError(QStringLiteral("cannot serve on %1:%2 (port busy?)").arg(address).arg(port));
    m_listenEnded = false;
    m_thread = std::thread([this] {
        m_server.listen_after_bind();
        m_listenEnded = true;
    });
    // httplib's stop() only reaches a server that is already running: until then a Stop() after a
    // failure elsewhere in the start-up would wait for the thread forever.
    while (!m_server.is_running() && !m_listenEnded)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (m_listenEnded) {
        m_thread.join();
        throw SimError(QStringLiteral("cannot serve on %1:%2").arg(address).arg(bound));
    }
    return quint16(bound);
}

void HttpService::Stop() {
    m_server.stop();
    if (m_thread.joinable())
        m_thread.join();
}
