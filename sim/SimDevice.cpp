/*
 * Builds one device from its setup and starts only the parts its kind calls for. NoConnection
 * merely checks that the port is unused, Silent opens a mute listener, and the other kinds run a
 * command processor on a key store that must already be serving. The page handlers read the
 * journal and the device clock on the HTTP server's threads, so Stop ends the page before the
 * processor.
 */
#include "sim/SimDevice.h"

#include "sim/HostAddress.h"
#include "sim/SimError.h"
#include "sim/UpdatePage.h"

#include <QDateTime>

#include <chrono>

namespace {

bool HasKeyStore(DeviceKind kind) {
    return kind != DeviceKind::NoConnection && kind != DeviceKind::Silent;
}

} // namespace

SimDevice::SimDevice(DeviceSetup setup, quint16 pagePort, const QString& name, std::size_t pageThreads)
    : m_setup(std::move(setup)), m_pagePort(pagePort), m_name(name), m_page(pageThreads) {
    // The parameter has been moved from by now, so the kind and address must come from m_setup.
    if (HasKeyStore(m_setup.kind))
        m_keyStore = std::make_unique<RedisServerProcess>(
            m_setup.address, m_setup.kind == DeviceKind::Flaky ? FlakyKeyStorePort : Loopback::KeyStorePort);
}

SimDevice::~SimDevice() {
    Stop();
    if (m_keyStore)
        m_keyStore->Stop();
}

void SimDevice::RequireNothingOn(quint16 port) const {
    // Its failure is that nothing answers there: a server left from elsewhere would hide it.
    if (!HostAddress::PortIsFree(m_setup.address, port))
        throw SimError(QStringLiteral("%1:%2 is busy, where device %3 must have nothing listening")
                           .arg(m_setup.address)
                           .arg(port)
                           .arg(m_setup.serial));
}

void SimDevice::Start() {
    {
        const std::lock_guard lock(m_stopLock);
        m_stopping = false;
    }
    if (m_setup.kind == DeviceKind::NoConnection) {
        RequireNothingOn(Loopback::KeyStorePort);
        return;
    }
    if (m_setup.kind == DeviceKind::Silent) {
        m_silent.Start(m_setup.address, Loopback::KeyStorePort);
        return;
    }
    // The processor takes the server's own port, so on a flaky device it does not go through the
    // flaky port.
    m_processor = std::make_unique<CommandProcessor>(m_setup.address, m_keyStore->Port(), m_journal, m_name);
    m_processor->Start(m_setup.firmware, m_setup.clockOffset, m_setup.kind != DeviceKind::NoClock);
    if (m_setup.kind == DeviceKind::Flaky)
        m_flaky.Start(m_setup.address, Loopback::KeyStorePort, m_setup.closedConnections, FlakyKeyStorePort);

    if (m_setup.kind == DeviceKind::PageMissing) {
        RequireNothingOn(m_pagePort);
        return;
    }
    // The facts are gathered anew for each request, so a reload shows the current device clock and
    // journal.
    const auto page = [this](const httplib::Request&, httplib::Response& response) {
        const DeviceFacts facts{m_setup.address, m_setup.serial, m_setup.firmware, DeviceSeconds()};
        response.set_content(UpdatePage::Html(facts, m_journal.Entries()).toStdString(),
                             "text/html; charset=utf-8");
    };
    m_page.Routes().Get(PagePath, page);
    m_page.Routes().Get("/", page);
    m_page.Routes().Get("/api/received", [this](const httplib::Request&, httplib::Response& response) {
        response.set_content(UpdatePage::Text(m_journal.Entries()).toStdString(),
                             "text/plain; charset=utf-8");
    });
    if (m_setup.kind == DeviceKind::PageSlow) {
        // Before routing, so that not even the status line goes out early.
        m_page.Routes().set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
            // The wait releases the lock, so several requests can wait together. With a delay of
            // 30, a request goes on to its route after 30 seconds, or as soon as Stop sets
            // m_stopping.
            std::unique_lock lock(m_stopLock);
            m_stopped.wait_for(lock, std::chrono::seconds(m_setup.pageDelaySeconds),
                               [this] { return m_stopping; });
            return httplib::Server::HandlerResponse::Unhandled;
        });
    }
    m_page.Start(m_setup.address, m_pagePort);
}

void SimDevice::Stop() {
    {
        // Setting the flag under the lock keeps a page request from missing the wake-up between
        // testing the flag and going to sleep. Without it, m_page.Stop() could wait out the whole
        // delay.
        const std::lock_guard lock(m_stopLock);
        m_stopping = true;
    }
    m_stopped.notify_all();
    m_page.Stop();
    m_silent.Stop();
    m_flaky.Stop();
    if (m_processor)
        m_processor->Stop();
}

qint64 SimDevice::DeviceSeconds() const {
    // Without a processor the clock is this machine's time plus the offset: -10800 puts it three
    // hours behind.
    return m_processor ? m_processor->DeviceSeconds()
                       : QDateTime::currentSecsSinceEpoch() + m_setup.clockOffset;
}
