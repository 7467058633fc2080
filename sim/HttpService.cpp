#include "HttpService.h"

#include "SimError.h"

THttpService::THttpService() {
    // httplib's default adds SO_REUSEPORT, with which a second simulator would share a busy port
    // and the kernel would hand each request to either one; a busy port must be refused instead.
    server_.set_socket_options([](socket_t socket) {
        const int yes = 1;
        setsockopt(socket, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
    });
}

THttpService::~THttpService() {
    Stop();
}

quint16 THttpService::Start(const QString& address, quint16 port) {
    const int bound = port == 0 ? server_.bind_to_any_port(address.toStdString())
                                : (server_.bind_to_port(address.toStdString(), port) ? port : -1);
    if (bound <= 0)
        throw ESimError(QStringLiteral("cannot serve on %1:%2 (port busy?)").arg(address).arg(port));
    listenEnded_ = false;
    thread_ = std::thread([this] {
        server_.listen_after_bind();
        listenEnded_ = true;
    });
    // httplib's stop() only reaches a server that is already running: until then a Stop() after a
    // failure elsewhere in the start-up would wait for the thread forever.
    while (!server_.is_running() && !listenEnded_)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    if (listenEnded_) {
        thread_.join();
        throw ESimError(QStringLiteral("cannot serve on %1:%2").arg(address).arg(bound));
    }
    return quint16(bound);
}

void THttpService::Stop() {
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}
