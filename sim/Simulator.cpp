#include "Simulator.h"

#include "CloudReplies.h"
#include "HostAddress.h"
#include "SimError.h"
#include "UpdatePage.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

namespace {

const QString ScriptPath = QStringLiteral("/update.b64");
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
        const QString address = THostAddress::Resolve(QStringLiteral(VELORA_CLOUD_HOST));
        return address.startsWith(QStringLiteral("127.")) ? address : QString();
    } catch (const ESimError&) {
        return {};
    }
}

} // namespace

TSimulator::TSimulator(TSimOptions options, QObject* parent)
    : QObject(parent), options_(std::move(options)) {}

TSimulator::~TSimulator() {
    Stop();
}

QByteArray TSimulator::ReadScript() const {
    const QString path =
        options_.scriptFile.isEmpty() ? QStringLiteral(":/sim/sample-script.txt") : options_.scriptFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw ESimError(QStringLiteral("cannot read the update script %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

void TSimulator::Start() {
    try {
        const QByteArray script = ReadScript();
        // Counted as the program splits them: CR dropped, empty lines skipped, blanks kept.
        scriptLines_ = 0;
        for (const QByteArray& line : QByteArray(script).replace('\r', QByteArray()).split('\n'))
            scriptLines_ += line.isEmpty() ? 0 : 1;
        const QByteArray encodedScript = TCloudReplies::EncodeScript(script);

        if (options_.address.isEmpty())
            options_.address = THostAddress::FirstFreeDeviceAddress(options_.pagePort);
        cloudAddress_ = options_.cloudAddress.isEmpty() ? CloudHostAddress() : options_.cloudAddress;
        // The script may lie anywhere the settings point; loopback suits every build.
        scriptAddress_ = options_.scriptAddress.isEmpty() ? QStringLiteral("127.0.0.1") : options_.scriptAddress;

        keyStore_ = std::make_unique<TKeyStoreServer>(options_.address);
        keyStore_->Start();
        processor_ = std::make_unique<TCommandProcessor>(options_.address, journal_);
        processor_->Start(options_.firmware, options_.clockOffset);

        const auto page = [this](const httplib::Request&, httplib::Response& response) {
            const TDeviceFacts facts{options_.address, options_.serial, options_.firmware,
                                     processor_->DeviceSeconds()};
            response.set_content(Std(TUpdatePage::Html(facts, journal_.Entries())),
                                 "text/html; charset=utf-8");
        };
        page_.Routes().Get(PagePath.toStdString(), page);
        page_.Routes().Get("/", page);
        page_.Routes().Get("/api/received", [this](const httplib::Request&, httplib::Response& response) {
            response.set_content(Std(TUpdatePage::Text(journal_.Entries())), "text/plain; charset=utf-8");
        });
        page_.Start(options_.address, options_.pagePort);

        script_.Routes().Get(ScriptPath.toStdString(),
                             [encodedScript](const httplib::Request&, httplib::Response& response) {
                                 response.set_content(Std(encodedScript), "text/plain");
                             });
        try {
            script_.Start(scriptAddress_, options_.scriptPort);
        } catch (const ESimError&) {
            // The script's port is only a default: another one serves as well, since the demo
            // settings are written from what the simulator reports.
            options_.scriptPort = script_.Start(scriptAddress_, 0);
        }

        if (options_.lookup && !cloudAddress_.isEmpty()) {
            lookup_.Routes().Get(
                "/api1", [this](const httplib::Request& request, httplib::Response& response) {
                    const QString reply = TCloudReplies::Lookup(Param(request, "serial"), Param(request, "f"),
                                                                options_.serial, options_.address);
                    response.set_content(reply.toStdString(), "text/plain");
                });
            try {
                lookup_.Start(cloudAddress_, options_.lookupPort);
                lookupServed_ = true;
            } catch (const ESimError&) {
                // Another simulator (or a test's) may hold the one lookup port; everything else
                // still works when the address is typed in.
                lookupServed_ = false;
            }
        }
        WriteReadyFile();
    } catch (...) {
        Stop();
        throw;
    }
}

void TSimulator::Stop() {
    lookup_.Stop();
    script_.Stop();
    page_.Stop();
    if (processor_)
        processor_->Stop();
    if (keyStore_)
        keyStore_->Stop();
}

QStringList TSimulator::Summary() const {
    const QString serial = QString::fromLatin1(QUrl::toPercentEncoding(options_.serial));
    const QString lookupHost =
        options_.cloudAddress.isEmpty() ? QStringLiteral(VELORA_CLOUD_HOST) : options_.cloudAddress;
    const QString lookup = QStringLiteral("http://%1:%2/api1?serial=%3&f=LocalIP")
                               .arg(lookupHost)
                               .arg(options_.lookupPort)
                               .arg(serial);
    const qint64 clock = processor_ ? processor_->DeviceSeconds() : 0;
    QStringList lines;
    lines << QStringLiteral(
                 "Device serial   %1   <- type it into VeloraUpdater, then press the lookup button")
                 .arg(options_.serial);
    lines << QStringLiteral("Device address  %1   (key store %1:%2, firmware \"%3\")")
                 .arg(options_.address)
                 .arg(TKeyStoreServer::Port)
                 .arg(options_.firmware);
    lines << QStringLiteral("Device clock    %1 UTC, %2")
                 .arg(QDateTime::fromSecsSinceEpoch(clock, Qt::UTC)
                          .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")),
                      Offset(options_.clockOffset));
    lines << QStringLiteral("Update page     http://%1:%2%3")
                 .arg(options_.address)
                 .arg(options_.pagePort)
                 .arg(PagePath);
    if (!options_.lookup)
        lines << QStringLiteral("Address lookup  not served (--no-lookup): type the address in");
    else if (lookupServed_)
        lines << QStringLiteral("Address lookup  %1").arg(lookup);
    else if (cloudAddress_.isEmpty())
        lines << QStringLiteral("Address lookup  NOT served: the cloud host %1 is not on this machine; "
                                "type the address in")
                     .arg(QStringLiteral(VELORA_CLOUD_HOST));
    else
        lines << QStringLiteral("Address lookup  NOT served: %1:%2 is busy; type the address in")
                     .arg(cloudAddress_)
                     .arg(options_.lookupPort);
    lines << QStringLiteral("Update script   http://%1:%2%3 (%4 command lines)")
                 .arg(scriptAddress_)
                 .arg(options_.scriptPort)
                 .arg(ScriptPath)
                 .arg(scriptLines_);
    return lines;
}

void TSimulator::WriteReadyFile() const {
    if (options_.readyFile.isEmpty())
        return;
    // Readers poll for the file: it appears whole or not at all.
    QSaveFile file(options_.readyFile);
    if (!file.open(QIODevice::WriteOnly))
        throw ESimError(QStringLiteral("cannot write %1: %2").arg(options_.readyFile, file.errorString()));
    const QString page = QStringLiteral(":%1%2").arg(options_.pagePort).arg(PagePath);
    QString text;
    text += QStringLiteral("address=%1\n").arg(options_.address);
    text += QStringLiteral("serial=%1\n").arg(options_.serial);
    text += QStringLiteral("firmware=%1\n").arg(options_.firmware);
    text += QStringLiteral("updateurl=%1\n").arg(page);
    text += QStringLiteral("page=http://%1%2\n").arg(options_.address, page);
    text +=
        QStringLiteral("received=http://%1:%2/api/received\n").arg(options_.address).arg(options_.pagePort);
    text += QStringLiteral("cloudserver=http://%1:%2%3\n")
                .arg(scriptAddress_)
                .arg(options_.scriptPort)
                .arg(ScriptPath);
    text += QStringLiteral("lookup=%1\n").arg(lookupServed_ ? QStringLiteral("on") : QStringLiteral("off"));
    file.write(text.toUtf8());
    if (!file.commit())
        throw ESimError(QStringLiteral("cannot write %1: %2").arg(options_.readyFile, file.errorString()));
}
