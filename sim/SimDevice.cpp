#include "sim/SimDevice.h"

#include "loopback/Addresses.h"
#include "sim/HostAddress.h"
#include "sim/SimError.h"
#include "sim/UpdatePage.h"

#include <QDateTime>

namespace {

bool HasKeyStore(DeviceKind kind) {
    return kind != DeviceKind::NoConnection && kind != DeviceKind::Silent;
}

} // namespace

SimDevice::SimDevice(DeviceSetup setup, quint16 pagePort, const QString& name, std::size_t pageThreads)
    : m_setup(std::move(setup)), m_pagePort(pagePort), m_name(name), m_page(pageThreads) {
    if (HasKeyStore(m_setup.kind))
        m_keyStore = std::make_unique<RedisServerProcess>(m_setup.address, Loopback::KeyStorePort);
}

SimDevice::~SimDevice() {
    Stop();
    if (m_keyStore)
        m_keyStore->Stop();
}

void SimDevice::Start() {
    if (m_setup.kind == DeviceKind::NoConnection) {
        // Its whole failure is that nothing answers there: a server left from elsewhere would hide it.
        if (!HostAddress::PortIsFree(m_setup.address, Loopback::KeyStorePort))
            throw SimError(QStringLiteral("%1:%2 is busy, where device %3 must have nothing listening")
                               .arg(m_setup.address)
                               .arg(Loopback::KeyStorePort)
                               .arg(m_setup.serial));
        return;
    }
    if (m_setup.kind == DeviceKind::Silent) {
        m_silent.Start(m_setup.address, Loopback::KeyStorePort);
        return;
    }
    m_processor = std::make_unique<CommandProcessor>(m_setup.address, m_journal, m_name);
    m_processor->Start(m_setup.firmware, m_setup.clockOffset, m_setup.kind != DeviceKind::NoClock);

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
    m_page.Start(m_setup.address, m_pagePort);
}

void SimDevice::Stop() {
    m_page.Stop();
    m_silent.Stop();
    if (m_processor)
        m_processor->Stop();
}

qint64 SimDevice::DeviceSeconds() const {
    return m_processor ? m_processor->DeviceSeconds()
                       : QDateTime::currentSecsSinceEpoch() + m_setup.clockOffset;
}
