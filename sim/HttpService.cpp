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

void THttpService::Start(const QString& address, quint16 port) {
    if (!server_.bind_to_port(address.toStdString(), port))
        throw ESimError(QStringLiteral("cannot serve on %1:%2 (port busy?)").arg(address).arg(port));
    thread_ = std::thread([this] { server_.listen_after_bind(); });
}

void THttpService::Stop() {
    server_.stop();
    if (thread_.joinable())
        thread_.join();
}
