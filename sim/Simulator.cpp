/*
 * Plays one device or a fleet, plus the cloud the updater talks to, and brings them up and down as
 * one unit. Start goes in a fixed order: script and signature, addresses, devices, script server,
 * lookup server, ready file. What it settles on the way, such as a chosen address, the real script
 * port and whether the lookup is served, stays in members that Summary and the ready file read, so
 * Summary belongs after Start. The HTTP handlers work on the same download counter and serial
 * table. An error at any step stops what runs and is passed on.
 */
#include "sim/Simulator.h"

#include "cloud/ScriptSignature.h"
#include "loopback/Addresses.h"
#include "sim/CloudReplies.h"
#include "sim/Console.h"
#include "sim/FleetPlan.h"
#include "sim/HostAddress.h"
#include "sim/SimError.h"

#include <QDateTime>
#include <QFile>
#include <QSaveFile>
#include <QUrl>

#include <sys/resource.h>

namespace {

const QString ScriptPath = QStringLiteral("/update.b64");
// Built from ScriptPath, so it has to stay below it: constants of one source file are initialised
// from top to bottom.
const QString SignaturePath = ScriptPath + QStringLiteral(".sig");
const QString PagePath = QString::fromLatin1(SimDevice::PagePath);
// A fleet's device page serves one person's browser at a time; a hundred pages with httplib's
// default pool would hold a thousand threads.
constexpr std::size_t FleetPageThreads = 2;

std::string Std(const QByteArray& bytes) {
    return bytes.toStdString();
}

// A parameter the request lacks comes back from httplib as an empty string, so a lookup without a
// serial is answered like one for an empty serial.
QString Param(const httplib::Request& request, const char* name) {
    return QString::fromStdString(request.get_param_value(name));
}

// Works on the magnitude, so a negative offset puts no minus sign into the hours or minutes.
// Seconds are dropped, not rounded: -10800 gives 180 minutes and "3 h 0 min behind the PC", 59
// gives "0 h 0 min ahead of the PC". Zero counts as ahead.
QString Offset(qint64 seconds) {
    const qint64 minutes = (seconds < 0 ? -seconds : seconds) / 60;
    const QString span = QStringLiteral("%1 h %2 min").arg(minutes / 60).arg(minutes % 60);
    // -7260 is 2 h 1 min. At -7259 the text is still "2 h 0 min behind the PC", without the note
    // about the push.
    if (seconds <= -7260)
        return QStringLiteral("%1 behind the PC: a run pushes the PC time").arg(span);
    return seconds < 0 ? QStringLiteral("%1 behind the PC").arg(span)
                       : QStringLiteral("%1 ahead of the PC").arg(span);
}

// The lookup can only be played where the program will ask: on the build's cloud host, when that
// is an address of this machine. Empty when it is not.
QString CloudHostAddress() {
    // A host name that does not resolve is an ordinary outcome here and must not end the start. It
    // gives the same empty string as an address outside 127.x, and Start then leaves the lookup
    // out.
    try {
        const QString address = HostAddress::Resolve(QStringLiteral(VELORA_CLOUD_HOST));
        return address.startsWith(QStringLiteral("127.")) ? address : QString();
    } catch (const SimError&) {
        return {};
    }
}

// A fleet holds a few descriptors per device (its redis-server's pipes, the processor's connection,
// the page's listener, a silent port's clients, a flaky port's relayed connections): more than the
// soft limit of 1024 that many systems set. Everything here waits with poll, never select, so a
// higher limit is safe. Raises SimError when even the hard limit is too low, rather than failing
// somewhere in the start.
void RaiseDescriptorLimit(int devices) {
    constexpr rlim_t PerDevice = 8;
    constexpr rlim_t Base = 64;
    // 100 devices want 64 + 800 = 864 descriptors and fit a soft limit of 1024; 150 want 1264 and
    // need it raised.
    const rlim_t wanted = Base + PerDevice * static_cast<rlim_t>(devices);
    rlimit limit{};
    // A limit that cannot be read is left as it is, and one that is already high enough is not
    // lowered.
    if (getrlimit(RLIMIT_NOFILE, &limit) != 0 || limit.rlim_cur >= wanted)
        return;
    // RLIM_INFINITY stands for "no hard limit", so it is ruled out before the two values are
    // compared as numbers.
    if (limit.rlim_max != RLIM_INFINITY && limit.rlim_max < wanted)
        throw SimError(
            QStringLiteral("%1 devices need about %2 open files, but this process may have only %3 "
                           "(ulimit -Hn)")
                .arg(devices)
                .arg(wanted)
                .arg(limit.rlim_max));
    // Just the soft limit changes. The hard one is written back as read, which a process may do
    // without special rights.
    limit.rlim_cur = wanted;
    if (setrlimit(RLIMIT_NOFILE, &limit) != 0)
        throw SimError(QStringLiteral("cannot raise the open files limit to %1 for %2 devices")
                           .arg(wanted)
                           .arg(devices));
}

} // namespace

Simulator::Simulator(SimOptions options, QObject* parent) : QObject(parent), m_options(std::move(options)) {}

// main calls Stop itself before this runs, so Stop has to bear being called twice.
Simulator::~Simulator() {
    Stop();
}

QByteArray Simulator::ReadScript() const {
    // A path starting with ":/" names a Qt resource built into the program, so the sample script
    // needs no file on disk.
    const QString path =
        m_options.scriptFile.isEmpty() ? QStringLiteral(":/sim/sample-script.txt") : m_options.scriptFile;
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw SimError(QStringLiteral("cannot read the update script %1: %2").arg(path, file.errorString()));
    return file.readAll();
}

// Settings left empty in m_options are filled in on the way, so the later steps and the reports
// read the values really used.
void Simulator::Start() {
    try {
        const QByteArray script = ReadScript();
        // Counted as the program splits them: CR dropped, empty lines skipped, blanks kept.
        m_scriptLines = 0;
        // Works on a copy, as the bytes of the script itself are encoded below. "a\r\n\r\nb\n"
        // becomes "a", "", "b", "" and counts 2; a line of blanks alone counts as one.
        for (const QByteArray& line : QByteArray(script).replace('\r', QByteArray()).split('\n'))
            m_scriptLines += line.isEmpty() ? 0 : 1;
        QByteArray encodedScript = CloudReplies::EncodeScript(script);
        // A key pair of this start alone: nothing secret lives in the source or on disk.
        const ScriptSignature::KeyPair signer = ScriptSignature::GenerateKeyPair();
        m_scriptKey = signer.publicKey;
        // The signature covers the encoded text, the very bytes the server hands out, and not the
        // plain script. It must be made before the tamper step below: signed afterwards, the
        // changed script would match its signature.
        const QByteArray signature =
            ScriptSignature::ToText(ScriptSignature::Sign(encodedScript, signer.secretKey));
        if (m_options.tamperScript)
            encodedScript = CloudReplies::EncodeScript(CloudReplies::TamperScript(script));

        // A fleet takes its addresses from the plan instead. The address found is stored in the
        // options because CreateDevices, the summary and the ready file all read it there.
        if (!m_options.IsFleet() && m_options.address.isEmpty())
            m_options.address = HostAddress::FirstFreeDeviceAddress(m_options.pagePort);
        m_cloudAddress = m_options.cloudAddress.isEmpty() ? CloudHostAddress() : m_options.cloudAddress;
        // The script may lie anywhere the settings point; loopback suits every build.
        m_scriptAddress = m_options.scriptAddress.isEmpty() ? QString::fromLatin1(Loopback::SimScript)
                                                            : m_options.scriptAddress;

        // Must come before the lookup server starts, since it also fills the table that the lookup
        // answers from.
        CreateDevices();
        StartDevices();

        const bool fleet = m_options.IsFleet();
        // The handler keeps its own copy of the encoded script, because it runs on the server's
        // threads long after this function has returned.
        m_script.Routes().Get(
            ScriptPath.toStdString(),
            [this, encodedScript, fleet](const httplib::Request& request, httplib::Response& response) {
                response.set_content(Std(encodedScript), "text/plain");
                // HEAD is answered here too, but only a GET downloads.
                if (request.method != "GET")
                    return;
                // Requests can arrive on several threads at once; the atomic increment gives each
                // download its own number. It counts when the answer is prepared, not when the
                // client has received it.
                const int downloads = ++m_scriptDownloads;
                if (fleet)
                    Console::Say(QStringLiteral("cloud: script download %1").arg(downloads));
            });
        m_script.Routes().Get(SignaturePath.toStdString(),
                              [signature](const httplib::Request&, httplib::Response& response) {
                                  response.set_content(Std(signature), "text/plain");
                              });
        // Port 0 lets the system choose, and the port returned replaces the one in the options, so
        // the summary and the ready file name the real one. If the second attempt fails too, its
        // error reaches the outer handler and ends the start.
        try {
            m_script.Start(m_scriptAddress, m_options.scriptPort);
        } catch (const SimError&) {
            // The script's port is only a default: another one serves as well, since the demo
            // settings are written from what the simulator reports.
            m_options.scriptPort = m_script.Start(m_scriptAddress, 0);
        }

        // Unlike the script server, the lookup gets no second port to fall back on: a failure just
        // leaves m_lookupServed false, which CloudSummary and the ready file report.
        if (m_options.lookup && !m_cloudAddress.isEmpty()) {
            m_lookup.Routes().Get(
                "/api1", [this](const httplib::Request& request, httplib::Response& response) {
                    const QString reply =
                        CloudReplies::Lookup(Param(request, "serial"), Param(request, "f"), m_lookupAnswers);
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
        // Comes last because whoever waits for the file takes it as the sign that everything
        // serves, and because the final script port and the lookup's state are known only now.
        WriteReadyFile();
    } catch (...) {
        // Runs whichever step failed, so Stop also meets servers and devices that have not
        // started. The bare throw keeps the error's type, which main needs to catch it as a
        // VeloraError.
        Stop();
        throw;
    }
}

void Simulator::CreateDevices() {
    // Destroys the devices of an earlier start before new ones are made for the same addresses and
    // ports.
    m_devices.clear();
    if (m_options.IsFleet()) {
        for (const DeviceSetup& setup :
             FleetPlan::Devices(m_options.devices, m_options.mix, m_options.firstAddress))
            m_devices.push_back(
                std::make_unique<SimDevice>(setup, m_options.pagePort, setup.serial, FleetPageThreads));
    } else {
        const DeviceSetup setup{m_options.address, m_options.serial, m_options.firmware,
                                m_options.clockOffset, DeviceKind::Ok};
        m_devices.push_back(std::make_unique<SimDevice>(setup, m_options.pagePort, QStringLiteral("device")));
    }
    // Set before the lookup serves, and never changed while it does.
    m_lookupAnswers.clear();
    for (const auto& device : m_devices) {
        // A device of this kind runs like the others but is left out of the table, so the lookup
        // has no address for its serial. Should two devices share a serial, the later one's
        // address replaces the earlier.
        if (device->Setup().kind != DeviceKind::UnknownSerial)
            m_lookupAnswers.insert(device->Setup().serial, device->Setup().address);
    }
}

// The descriptor limit comes first, as the steps after it open the descriptors. Then all key
// stores are started, and only then the devices themselves.
void Simulator::StartDevices() {
    if (m_options.IsFleet())
        RaiseDescriptorLimit(m_options.devices);
    // The key stores start side by side: a fleet's hundred redis-servers take a second, not minutes.
    QList<RedisServerProcess*> keyStores;
    for (const auto& device : m_devices) {
        // Not every device need have a key store; a null one is skipped here and in Stop. The list
        // merely borrows the pointers, so m_devices must not change while it is in use.
        if (device->KeyStore())
            keyStores.append(device->KeyStore());
    }
    RedisServerProcess::StartAll(keyStores);
    for (const auto& device : m_devices)
        device->Start();
}

// Closes the HTTP servers first, then each device, and the key stores last, together, so that a
// device stops while its key store is still there. Devices and the download count are kept: main
// reads the count after stopping.
void Simulator::Stop() {
    m_lookup.Stop();
    m_script.Stop();
    QList<RedisServerProcess*> keyStores;
    for (const auto& device : m_devices) {
        device->Stop();
        if (device->KeyStore())
            keyStores.append(device->KeyStore());
    }
    RedisServerProcess::StopAll(keyStores);
}

QStringList Simulator::Summary() const {
    return (m_options.IsFleet() ? FleetSummary() : DeviceSummary()) + CloudSummary();
}

QStringList Simulator::DeviceSummary() const {
    // The device's clock at the moment of the call, not a running one. Without a device the line
    // shows the start of 1970.
    const qint64 clock = m_devices.empty() ? 0 : m_devices.front()->DeviceSeconds();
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
    return lines;
}

// Reads the first and last device directly, so the fleet must have been created before this is
// called.
QStringList Simulator::FleetSummary() const {
    const QString port = QString::number(Loopback::KeyStorePort);
    QStringList lines;
    // One arg() call with all the values fills the placeholders in a single pass. That form takes
    // strings alone, hence the QString::number calls.
    lines << QStringLiteral("Fleet           %1 devices, %2 .. %3, the last %4 failing (key store port %5, "
                            "update page :%6%7)")
                 .arg(QString::number(m_devices.size()), m_devices.front()->Setup().address,
                      m_devices.back()->Setup().address, QString::number(m_options.mix.bad), port,
                      QString::number(m_options.pagePort), PagePath);
    for (const auto& device : m_devices) {
        const DeviceSetup& setup = device->Setup();
        QString detail;
        switch (setup.kind) {
        case DeviceKind::NoConnection:
            detail = QStringLiteral("nothing listens on port %1").arg(port);
            break;
        case DeviceKind::Silent:
            detail = QStringLiteral("port %1 accepts and never answers").arg(port);
            break;
        case DeviceKind::NoClock:
            detail = QStringLiteral("firmware %1, no rpi-timestamp").arg(setup.firmware);
            break;
        // Kinds with a firmware and a clock share this text and add what sets them apart. A plain
        // Ok device adds nothing, and a new kind without a branch here would look just like one.
        default:
            detail = QStringLiteral("firmware %1, clock %2").arg(setup.firmware, Offset(setup.clockOffset));
            if (setup.kind == DeviceKind::UnknownSerial)
                detail += QStringLiteral("; the lookup answers unknown");
            else if (setup.kind == DeviceKind::Flaky)
                detail += QStringLiteral("; port %1 closes its first %2 connection(s) at once, then serves "
                                         "(key store behind it on port %3)")
                              .arg(port)
                              .arg(setup.closedConnections)
                              .arg(SimDevice::FlakyKeyStorePort);
            else if (setup.kind == DeviceKind::PageMissing)
                detail += QStringLiteral("; nothing listens on page port %1").arg(m_options.pagePort);
            else if (setup.kind == DeviceKind::PageSlow)
                detail += QStringLiteral("; the update page answers after %1 s").arg(setup.pageDelaySeconds);
        }
        lines << QStringLiteral("  %1  %2  %3  %4")
                     .arg(setup.serial, setup.address.leftJustified(15),
                          KindName(setup.kind).leftJustified(14), detail);
    }
    lines << QStringLiteral("Firmwares       %1   (setting firmwares; %2 is in no list)")
                 .arg(FleetPlan::Firmwares().join(u';'), QString::fromLatin1(FleetPlan::UnlistedFirmware));
    return lines;
}

QStringList Simulator::CloudSummary() const {
    // Encoded so that the printed link can be opened as it is: "A&B" becomes "A%26B".
    const QString serial = QString::fromLatin1(
        QUrl::toPercentEncoding(m_devices.empty() ? m_options.serial : m_devices.front()->Setup().serial));
    const QString lookupHost =
        m_options.cloudAddress.isEmpty() ? QStringLiteral(VELORA_CLOUD_HOST) : m_options.cloudAddress;
    // The serial has to be the last arg(): a later call would take the "%26" of an encoded serial
    // for a placeholder.
    const QString lookup = QStringLiteral("http://%1:%2/api1?serial=%3&f=LocalIP")
                               .arg(lookupHost)
                               .arg(m_options.lookupPort)
                               .arg(serial);
    QStringList lines;
    // The order of the branches matters. m_lookupServed is false for three reasons, told apart
    // here by the option first and by an empty cloud address after that.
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
    if (m_options.IsFleet())
        lines << QStringLiteral("Script GETs     counted: \"script download N\" at each, \"script downloads: "
                                "N\" at the end");
    return lines;
}

void Simulator::WriteReadyFile() const {
    if (m_options.readyFile.isEmpty())
        return;
    // Readers poll for the file: it appears whole or not at all.
    QSaveFile file(m_options.readyFile);
    if (!file.open(QIODevice::WriteOnly))
        throw SimError(QStringLiteral("cannot write %1: %2").arg(m_options.readyFile, file.errorString()));
    // Has no host, as it holds for each device of a fleet; the "page" line of a single device puts
    // the address in front.
    const QString page = QStringLiteral(":%1%2").arg(m_options.pagePort).arg(PagePath);
    const QString cloudServer =
        QStringLiteral("http://%1:%2%3").arg(m_scriptAddress).arg(m_options.scriptPort).arg(ScriptPath);
    const QString scriptKey = QString::fromLatin1(m_scriptKey.toBase64());
    const QString lookup = m_lookupServed ? QStringLiteral("on") : QStringLiteral("off");
    QString text;
    if (m_options.IsFleet()) {
        text += QStringLiteral("updateurl=%1\n").arg(page);
        text += QStringLiteral("cloudserver=%1\n").arg(cloudServer);
        text += QStringLiteral("scriptkey=%1\n").arg(scriptKey);
        text += QStringLiteral("firmwares=%1\n").arg(FleetPlan::Firmwares().join(u';'));
        text += QStringLiteral("lookup=%1\n").arg(lookup);
        if (m_lookupServed)
            text +=
                QStringLiteral("lookupurl=http://%1:%2/api1\n").arg(m_cloudAddress).arg(m_options.lookupPort);
        // Only with devices of their kind: without them the numbers mean nothing.
        if (m_options.mix.flaky > 0)
            text += QStringLiteral("flakycloses=%1\n").arg(m_options.mix.flakyCloses);
        if (m_options.mix.pageSlow > 0)
            text += QStringLiteral("pagedelay=%1\n").arg(m_options.mix.pageDelaySeconds);
        // The count comes before the device lines, so a reader knows how many to expect. Each has
        // address, serial and kind, separated by blanks.
        text += QStringLiteral("devices=%1\n").arg(m_devices.size());
        for (const auto& device : m_devices)
            text += QStringLiteral("device=%1 %2 %3\n")
                        .arg(device->Setup().address, device->Setup().serial, KindName(device->Setup().kind));
    } else {
        text += QStringLiteral("address=%1\n").arg(m_options.address);
        text += QStringLiteral("serial=%1\n").arg(m_options.serial);
        text += QStringLiteral("firmware=%1\n").arg(m_options.firmware);
        text += QStringLiteral("updateurl=%1\n").arg(page);
        text += QStringLiteral("page=http://%1%2\n").arg(m_options.address, page);
        text += QStringLiteral("received=http://%1:%2/api/received\n")
                    .arg(m_options.address)
                    .arg(m_options.pagePort);
        text += QStringLiteral("cloudserver=%1\n").arg(cloudServer);
        text += QStringLiteral("scriptkey=%1\n").arg(scriptKey);
        text += QStringLiteral("lookup=%1\n").arg(lookup);
    }
    // The result needs no check here: after a failed write, commit() returns false. Without a
    // successful commit the file's old content, if there was one, stays in place.
    file.write(text.toUtf8());
    if (!file.commit())
        throw SimError(QStringLiteral("cannot write %1: %2").arg(m_options.readyFile, file.errorString()));
}
