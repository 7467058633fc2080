#include "sim/Simulator.h"

#include "cloud/ScriptSignature.h"
#include "loopback/Addresses.h"
#include "sim/CloudReplies.h"
#include "sim/HostAddress.h"
#include "sim/SimError.h"
#include "sim/UpdatePage.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {

const QString ScriptPath = QStringLiteral("/update.b64");
const QString SignaturePath = ScriptPath + QStringLiteral(".sig");
const QString PagePath = QStringLiteral("/update");

std::string Std(const QByteArray& bytes) {
    return bytes.toStdString();
}

QString Param(const httplib::Request& request, const char* name) {
    return QString::fromStdString(request.get_param_value(name));
}

QString Offset(qint64 seconds) {
    const qint64 minutes = (seconds < 0 ? -seconds : seconds) / 60;
    const QString span = QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    if (seconds <= -7260)
        return QStringLiteral("%1 behind the PC: a run pushes the PC time").arg(span);
    return seconds < 0 ? QStringLiteral("%1 behind the PC").arg(span)
                       : QStringLiteral("%1 ahead of the PC").arg(span);
}

// The lookup can only be played where the program will ask: on the build's cloud host, when that
// is an address of this machine. Empty when it is not.
QString CloudHostAddress() {
    try {
        const QString address = HostAddress::Resolve(QStringLiteral(VELORA_CLOUD_HOST));
        return address.startsWith(QStringLiteral("127.")) ? address : QString();
    } catch (const SimError&) {
        return {};
    }
}

} // namespace

Simulator::Simulator(SimOptions options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

Simulator::~Simulator() {
    Stop();
}

QByteArray Simulator::ReadScript() const {
    const QString path =
        m_options.scriptFile.isEmpty() ? QStringLiteral(":/sim/sample-script.txt") : m_options.scriptFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SimError(QStringLiteral("cannot read the update script %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void Simulator::Start() {
    try {
        const QByteArray script = ReadScript();
        // Counted as the program splits them: CR dropped, empty lines skipped, blanks kept.
        m_scriptLines = 0;
        for (const QByteArray& line : QByteArray(script).replace('\r', QByteArray()).split('\n'))
            m_scriptLines += line.isEmpty() ? 0 : 1;
        QByteArray encodedScript = CloudReplies::EncodeScript(script);
        // A key pair of this start alone: nothing secret lives in the source or on disk.
        const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
        m_scriptKey = signer.publicKey;
        const QByteArray signature =
            ScriptSignature::ToText(ScriptSignature::Sign(encodedScript, signer.secretKey));
        if (m_options.tamperScript)
            encodedScript = CloudReplies::EncodeScript(CloudReplies::TamperScript(script));

        if (m_options.address.isEmpty())
            m_options.address = HostAddress::FirstFreeDeviceAddress(m_options.pagePort);
        m_cloudAddress = m_options.cloudAddress.isEmpty() ? CloudHostAddress() : m_options.cloudAddress;
        // The script may lie anywhere the settings point; loopback suits every build.
        m_scriptAddress = m_options.scriptAddress.isEmpty() ? QString::fromLatin1(Loopback::SimScript)
                                                            : m_options.scriptAddress;

        m_keyStore = std::make_unique<RedisServerProcess>(m_options.address, Loopback::KeyStorePort);
        m_keyStore->Start();
        m_processor = std::make_unique<CommandProcessor>(m_options.address, m_journal);
        m_processor->Start(m_options.firmware, m_options.clockOffset);

        const auto page = [this](const httplib::Request&, httplib::Response& response) {
            const DeviceFacts facts{m_options.address, m_options.serial, m_options.firmware,
                                    m_processor->DeviceSeconds()};
            response.set_content(Std(UpdatePage::Html(facts, m_journal.Entries())),
                                 "text/html; charset=utf-8");
        };
        m_page.Routes().Get(PagePath.toStdString(), page);
        m_page.Routes().Get("/", page);
        m_page.Routes().Get("/api/received", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(Std(UpdatePage::Text(m_journal.Entries())), "text/plain; charset=utf-8");
        });
        m_page.Start(m_options.address, m_options.pagePort);

        m_script.Routes().Get(ScriptPath.toStdString(),
                              [encodedScript](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(Std(encodedScript), "text/plain");
                              });
        m_script.Routes().Get(SignaturePath.toStdString(),
                              [signature](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(Std(signature), "text/plain");
                              });
        try {
            m_script.Start(m_scriptAddress, m_options.scriptPort);
        } catch (const SimError&) {
            // The script's port is only a default: another one serves as well, since the demo
            // settings are written from what the simulator reports.
            m_options.scriptPort = m_script.Start(m_scriptAddress, 0);
        }

        if (m_options.lookup && !m_cloudAddress.isEmpty()) {
            m_lookup.Routes().Get(
                "/api1", [this](const httplib::Request& request, httplib::Response& response) {
                    const QString reply = CloudReplies::Lookup(Param(request, "serial"), Param(request, "f"),
                                                               m_options.serial, m_options.address);
                    response.set_content(reply.toStdString(), "text/plain");
                });
            try {
                m_lookup.Start(m_cloudAddress, m_options.lookupPort);
                m_lookupServed = true;
            } catch (const SimError&) {
                // Another simulator (or a test's) may hold the one lookup port; everything else
                // still works when the address is typed in.
                m_lookupServed = false;
            }
        }
        WriteReadyFile();
    } catch (...) {
        Stop();
        throw;
    }
}

void Simulator::Stop() {
    m_lookup.Stop();
    m_script.Stop();
    m_page.Stop();
    if (m_processor)
        m_processor->Stop();
    if (m_keyStore)
        m_keyStore->Stop();
}

QStringList Simulator::Summary() const {
    const QString serial = QString::fromLatin1(QUrl::toPercentEncoding(m_options.serial));
    const QString lookupHost =
        m_options.cloudAddress.isEmpty() ? QStringLiteral(VELORA_CLOUD_HOST) : m_options.cloudAddress;
    const QString lookup = QStringLiteral("http://%1:%2/api1?serial=%3&f=LocalIP")
                               .arg(lookupHost)
                               .arg(m_options.lookupPort)
                               .arg(serial);
    const qint64 clock = m_processor ? m_processor->DeviceSeconds() : 0;
    QStringList lines;
    lines << QStringLiteral(
                 "Device serial   %1   <- type it into VeloraUpdater, then press the lookup button")
                 .arg(m_options.serial);
    lines << QStringLiteral("Device address  %1   (key store %1:%2, firmware \"%3\")")
                 .arg(m_options.address)
                 .arg(Loopback::KeyStorePort)
                 .arg(m_options.firmware);
    lines << QStringLiteral("Device clock    %1 UTC, %2")
                 .arg(QDateTime::fromSecsSinceEpoch(clock, Qt::UTC)
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      Offset(m_options.clockOffset));
    lines << QStringLiteral("Update page     http://%1:%2%3")
                 .arg(m_options.address)
                 .arg(m_options.pagePort)
                 .arg(PagePath);
    if (!m_options.lookup)
        lines << QStringLiteral("Address lookup  not served (--no-lookup): type the address in");
    else if (m_lookupServed)
        lines << QStringLiteral("Address lookup  %1").arg(lookup);
    else if (m_cloudAddress.isEmpty())
        lines << QStringLiteral("Address lookup  NOT served: the cloud host %1 is not on this machine; "
                                "type the address in")
                     .arg(QStringLiteral(VELORA_CLOUD_HOST));
    else
        lines << QStringLiteral("Address lookup  NOT served: %1:%2 is busy; type the address in")
                     .arg(m_cloudAddress)
                     .arg(m_options.lookupPort);
    lines << QStringLiteral("Update script   http://%1:%2%3 (%4 command lines)")
                 .arg(m_scriptAddress)
                 .arg(m_options.scriptPort)
                 .arg(ScriptPath)
                 .arg(m_scriptLines);
    lines << QStringLiteral("Script key      %1   (setting scriptkey; signature http://%2:%3%4)")
                 .arg(QString::fromLatin1(m_scriptKey.toBase64()), m_scriptAddress)
                 .arg(m_options.scriptPort)
                 .arg(SignaturePath);
    if (m_options.tamperScript)
        lines << QStringLiteral("                --tamper-script: a line changed after signing; a program "
                                "with the key refuses the script");
    return lines;
}

void Simulator::WriteReadyFile() const {
    if (m_options.readyFile.isEmpty())
        return;
    // Readers poll for the file: it appears whole or not at all.
    QSaveFile file(m_options.readyFile);
    if (!file.open(QIODevice::WriteOnly))
        throw SimError(QStringLiteral("cannot write %1: %2").arg(m_options.readyFile, file.errorString()));
    const QString page = QStringLiteral(":%1%2").arg(m_options.pagePort).arg(PagePath);
    QString text;
    text += QStringLiteral("address=%1\n").arg(m_options.address);
    text += QStringLiteral("serial=%1\n").arg(m_options.serial);
    text += QStringLiteral("firmware=%1\n").arg(m_options.firmware);
    text += QStringLiteral("updateurl=%1\n").arg(page);
    text += QStringLiteral("page=http://%1%2\n").arg(m_options.address, page);
    text +=
        QStringLiteral("received=http://%1:%2/api/received\n").arg(m_options.address).arg(m_options.pagePort);
    text += QStringLiteral("cloudserver=http://%1:%2%3\n")
                .arg(m_scriptAddress)
                .arg(m_options.scriptPort)
                .arg(ScriptPath);
    text += QStringLiteral("scriptkey=%1\n").arg(QString::fromLatin1(m_scriptKey.toBase64()));
    text += QStringLiteral("lookup=%1\n").arg(m_lookupServed ? QStringLiteral("on") : QStringLiteral("off"));
    file.write(text.toUtf8());
    if (!file.commit())
        throw SimError(QStringLiteral("cannot write %1: %2").arg(m_options.readyFile, file.errorString()));
}
