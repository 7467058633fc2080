#include "sim/SimOptions.h"

#include "sim/HostAddress.h"
#include "sim/SimError.h"

#include <QCommandLineParser>

namespace {

quint16 PortValue(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw SimError(QStringLiteral("--%1 needs a port from 1 to 65535").arg(name));
    return static_cast<quint16>(port);
}

QString LoopbackValue(const QCommandLineParser& parser, const QString& name) {
    const QString value = parser.value(name);
    if (value.isEmpty())
        return value;
    // Everything the simulator serves is unprotected (a redis-server without a password among it),
    // so it stays on this machine.
    if (!HostAddress::IsIPv4(value) || !value.startsWith(QStringLiteral("127.")))
        throw SimError(
            QStringLiteral("--%1 needs a loopback address (127.x.x.x), not \"%2\"").arg(name, value));
    return value;
}

} // namespace

SimOptions SimOptions::Parse(const QStringList& arguments) {
    SimOptions defaults;
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("A simulated Velora device and cloud for VeloraUpdater."));
    parser.addHelpOption();
    const auto add = [&parser](const QString& name, const QString& description, const QString& value,
                               const QString& defaultValue = {}) {
        parser.addOption(QCommandLineOption(name, description, value, defaultValue));
    };
    add(QStringLiteral("address"),
        QStringLiteral("Device address (key store on port %1, update page).").arg(Loopback::KeyStorePort),
        QStringLiteral("ipv4"));
    add(QStringLiteral("serial"), QStringLiteral("Serial the lookup service knows."), QStringLiteral("text"),
        defaults.serial);
    add(QStringLiteral("firmware"), QStringLiteral("Firmware text of the device."), QStringLiteral("text"),
        defaults.firmware);
    add(QStringLiteral("clock-offset"), QStringLiteral("Device clock minus PC clock, in seconds."),
        QStringLiteral("seconds"), QString::number(defaults.clockOffset));
    add(QStringLiteral("page-port"), QStringLiteral("Port of the device's update page."),
        QStringLiteral("port"), QString::number(defaults.pagePort));
    add(QStringLiteral("cloud-address"),
        QStringLiteral("Address of the cloud services (default: the cloud host)."), QStringLiteral("ipv4"));
    add(QStringLiteral("lookup-port"), QStringLiteral("Port of the lookup service."), QStringLiteral("port"),
        QString::number(defaults.lookupPort));
    parser.addOption(
        QCommandLineOption(QStringLiteral("no-lookup"), QStringLiteral("Serve no lookup service.")));
    add(QStringLiteral("script-address"),
        QStringLiteral("Address of the update-script server (default: cloud)."), QStringLiteral("ipv4"));
    add(QStringLiteral("script-port"), QStringLiteral("Port of the update-script server."),
        QStringLiteral("port"), QString::number(defaults.scriptPort));
    add(QStringLiteral("script"), QStringLiteral("Text file with the update script (default: a sample)."),
        QStringLiteral("file"));
    parser.addOption(QCommandLineOption(
        QStringLiteral("tamper-script"),
        QStringLiteral("Change one command line of the script after signing it, so that a program with "
                       "the key refuses it.")));
    add(QStringLiteral("ready-file"), QStringLiteral("Write what is served to this file once it serves."),
        QStringLiteral("file"));

    if (!parser.parse(arguments))
        throw SimError(parser.errorText());
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0); // exits
    }
    if (!parser.positionalArguments().isEmpty())
        throw SimError(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    SimOptions options;
    options.address = LoopbackValue(parser, QStringLiteral("address"));
    options.serial = parser.value(QStringLiteral("serial"));
    options.firmware = parser.value(QStringLiteral("firmware"));
    bool ok = false;
    options.clockOffset = parser.value(QStringLiteral("clock-offset")).toLongLong(&ok);
    if (!ok)
        throw SimError(QStringLiteral("--clock-offset needs a whole number of seconds"));
    options.pagePort = PortValue(parser, QStringLiteral("page-port"));
    options.cloudAddress = LoopbackValue(parser, QStringLiteral("cloud-address"));
    options.lookupPort = PortValue(parser, QStringLiteral("lookup-port"));
    options.lookup = !parser.isSet(QStringLiteral("no-lookup"));
    options.scriptAddress = LoopbackValue(parser, QStringLiteral("script-address"));
    options.scriptPort = PortValue(parser, QStringLiteral("script-port"));
    options.scriptFile = parser.value(QStringLiteral("script"));
    options.tamperScript = parser.isSet(QStringLiteral("tamper-script"));
    options.readyFile = parser.value(QStringLiteral("ready-file"));
    if (options.serial.isEmpty())
        throw SimError(QStringLiteral("--serial must not be empty"));
    return options;
}
