/*
 * Turns the command line into a SimOptions, or raises SimError at the first value that does not
 * fit. Parse declares the options with their defaults, lets QCommandLineParser split the
 * arguments, and then reads each value through a helper that checks its form and range. Options of
 * the single device and those of a fleet exclude each other, and --devices decides which group is
 * allowed. In a fleet the device count is read first, because it bounds the other counts and the
 * address range.
 */
#include "sim/SimOptions.h"

#include "platform/Ipv4.h"
#include "sim/FleetPlan.h"
#include "sim/HostAddress.h"
#include "sim/SimError.h"

#include <QCommandLineParser>
#include <QRegularExpression>

namespace {

// Bounds that keep a typing slip from a simulator that seems to hang.
constexpr int MaxFlakyCloses = 100;
constexpr int MaxPageDelaySeconds = 600;

// Reads as unsigned, so a negative number or other text fails the conversion. The range is checked
// before the cast to 16 bits, which would otherwise turn 70000 into 4464 without a word.
quint16 PortValue(const QCommandLineParser& parser, const QString& name) {
    bool ok = false;
    const uint port = parser.value(name).toUInt(&ok);
    if (!ok || port == 0 || port > 65535)
        throw SimError(QStringLiteral("--%1 needs a port from 1 to 65535").arg(name));
    return static_cast<quint16>(port);
}

QString LoopbackValue(const QCommandLineParser& parser, const QString& name) {
    const QString value = parser.value(name);
    // An empty text, as when the option is left out, is passed on unchecked and stays empty in the
    // options.
    if (value.isEmpty())
        return value;
    // Everything the simulator serves is unprotected (a redis-server without a password among it),
    // so it stays on this machine.
    if (!HostAddress::IsIPv4(value) || !value.startsWith(QStringLiteral("127.")))
        throw SimError(
            QStringLiteral("--%1 needs a loopback address (127.x.x.x), not \"%2\"").arg(name, value));
    return value;
}

// A whole number written plainly (no sign, blank or leading zero) within from .. to.
int CountValue(const QCommandLineParser& parser, const QString& name, int from, int to) {
    // Six digits at most keep toInt from overflowing, so the range check below can rely on its
    // result. The pattern is anchored because a match could otherwise lie inside a longer text:
    // "12x", "+5" and "05" are all refused, while "0" and "120" go on to the range check.
    static const QRegularExpression plain(
        QRegularExpression::anchoredPattern(QStringLiteral("0|[1-9][0-9]{0,5}")));
    const QString value = parser.value(name);
    // One arg call with several texts fills all the places in a single pass, so a "%1" typed by
    // the user is shown as it is and not filled in.
    if (!plain.match(value).hasMatch() || value.toInt() < from || value.toInt() > to)
        throw SimError(QStringLiteral("--%1 needs a whole number from %2 to %3, not \"%4\"")
                           .arg(name, QString::number(from), QString::number(to), value));
    return value.toInt();
}

// The fleet's first address: a loopback address by the program's one rule for address texts,
// with room above it for every device.
QString FleetAddress(const QCommandLineParser& parser, int devices) {
    const QString name = QStringLiteral("first-address");
    const QString value = parser.value(name);
    // Unlike LoopbackValue, this gives an empty text no way past: a fleet needs an address to
    // count up from.
    if (!Ipv4::DottedQuad(value) || !value.startsWith(QStringLiteral("127.")))
        throw SimError(QStringLiteral("--%1 needs a loopback address (127.x.x.x, four numbers without "
                                      "leading zeros), not \"%2\"")
                           .arg(name, value));
    // Sections count from 0, so section 3 is the address's fourth number. Only that number grows
    // from device to device; nothing carries into the third.
    const int first = value.section(u'.', 3).toInt();
    const int last = first + devices - 1;
    if (first < 1 || last > FleetPlan::LastHost)
        throw SimError(QStringLiteral("--%1 %2 with %3 device(s) spans %2 .. %4%5: the last number of every "
                                      "device's address must stay within 1 .. %6")
                           .arg(name, value, QString::number(devices), value.section(u'.', 0, 2) + u'.',
                                QString::number(last), QString::number(FleetPlan::LastHost)));
    return value;
}

} // namespace

// The list must begin with the program's name, as QCommandLineParser expects, since the parser
// skips that entry. The checks run in a fixed order, so with several mistakes only the first one
// met is reported.
SimOptions SimOptions::Parse(const QStringList& arguments) {
    // A default-made SimOptions supplies the default texts below, so that the help and the parsed
    // values follow the struct's own initial values.
    SimOptions defaults;
    QCommandLineParser parser;
    // Each arg call fills every place that has the lowest number left, so the first one puts the
    // key store port at each %1. The calls must therefore stay in the order of the numbers.
    parser.setApplicationDescription(
        QStringLiteral(
            "A simulated Velora device (or a fleet of them) and cloud for VeloraUpdater.\n\n"
            "A fleet (--devices N): devices VEL-0001 .. on consecutive addresses from\n"
            "--first-address, each with its key store (port %1) and update page. Firmwares 2.3.0,\n"
            "2.3.5, 2.4.0 and device clocks 3 h behind (the PC pushes its time), in step, 30 min\n"
            "behind go in turn. --bad K makes the last K devices fail, in turn: no-connection\n"
            "(nothing listens), firmware (1.0.0), no-clock (no rpi-timestamp), silent (port %1\n"
            "never answers), unknown-serial (the lookup does not know it). Before those, working\n"
            "devices that show the fleet's retries and page check: --flaky N makes N whose port\n"
            "%1 closes its first connections at once (--flaky-closes, default %2) and then serves,\n"
            "--page-missing N makes N with no update page (connection refused) and --page-slow N\n"
            "makes N whose update page answers after --page-delay seconds (default %3), in the\n"
            "order flaky, page-missing, page-slow. The ready file has a line\n"
            "\"device=<address> <serial> <kind>\" per device (kind \"ok\" or one of the above).\n"
            "Each GET of the script prints \"script download N\"; the end, \"script downloads: N\".")
            .arg(Loopback::KeyStorePort)
            .arg(FleetPlan::DefaultFlakyCloses)
            .arg(FleetPlan::DefaultPageDelaySeconds));
    parser.addHelpOption();
    // Adds an option that takes a value. An empty defaultValue means no default, and value() then
    // gives an empty text when the option is left out. Plain switches such as no-lookup go to
    // addOption directly, because a value name would make them swallow the next argument.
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
    add(QStringLiteral("devices"),
        QStringLiteral("Simulate a fleet of N devices (1 to %1) instead of the one device.")
            .arg(FleetPlan::MaxDevices),
        QStringLiteral("N"));
    // The default is a text like any typed value and goes through CountValue too, so it has to lie
    // within the range checked there.
    add(QStringLiteral("bad"),
        QStringLiteral("With --devices: the last K devices fail, each in the next way (default 0)."),
        QStringLiteral("K"), QStringLiteral("0"));
    add(QStringLiteral("flaky"),
        QStringLiteral("With --devices: N working devices, before the failing ones, whose key store port "
                       "closes its first connections at once (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    add(QStringLiteral("flaky-closes"),
        QStringLiteral("With --flaky: how many connections a flaky device closes before it serves (1 to %1, "
                       "default %2).")
            .arg(MaxFlakyCloses)
            .arg(FleetPlan::DefaultFlakyCloses),
        QStringLiteral("K"), QString::number(FleetPlan::DefaultFlakyCloses));
    add(QStringLiteral("page-missing"),
        QStringLiteral(
            "With --devices: N working devices, after the flaky ones, with no update page (default "
            "0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    add(QStringLiteral("page-slow"),
        QStringLiteral("With --devices: N working devices, after the page-missing ones, whose update page "
                       "answers only after --page-delay (default 0)."),
        QStringLiteral("N"), QStringLiteral("0"));
    add(QStringLiteral("page-delay"),
        QStringLiteral("With --page-slow: how long a page-slow device's page waits before it answers (1 to "
                       "%1, default %2).")
            .arg(MaxPageDelaySeconds)
            .arg(FleetPlan::DefaultPageDelaySeconds),
        QStringLiteral("seconds"), QString::number(FleetPlan::DefaultPageDelaySeconds));
    add(QStringLiteral("first-address"),
        QStringLiteral("With --devices: the first device's address (default %1); the others follow it (last "
                       "number at most %2).")
            .arg(defaults.firstAddress)
            .arg(FleetPlan::LastHost),
        QStringLiteral("ipv4"), defaults.firstAddress);

    // Unlike process(), parse() neither prints an error nor exits, so an unknown option or a
    // lacking value reaches the caller as a SimError. It does not act on --help either, which is
    // why that is handled next.
    if (!parser.parse(arguments))
        throw SimError(parser.errorText());
    // Tested before any value is read, so help is shown even beside a port out of range; an error
    // in the parsing itself still comes first.
    if (parser.isSet(QStringLiteral("help"))) {
        parser.showHelp(0); // exits
    }
    // No option here is positional, so a stray word, such as a value whose option name was
    // forgotten, is refused and not silently dropped.
    if (!parser.positionalArguments().isEmpty())
        throw SimError(QStringLiteral("unexpected argument: %1").arg(parser.positionalArguments().first()));

    SimOptions options;
    options.address = LoopbackValue(parser, QStringLiteral("address"));
    options.serial = parser.value(QStringLiteral("serial"));
    options.firmware = parser.value(QStringLiteral("firmware"));
    bool ok = false;
    // A sign is allowed here, since the device clock may be behind: -1800 means 30 minutes behind
    // the PC. A fraction or a unit, as in "1.5" or "30s", fails the conversion.
    options.clockOffset = parser.value(QStringLiteral("clock-offset")).toLongLong(&ok);
    if (!ok)
        throw SimError(QStringLiteral("--clock-offset needs a whole number of seconds"));
    options.pagePort = PortValue(parser, QStringLiteral("page-port"));
    options.cloudAddress = LoopbackValue(parser, QStringLiteral("cloud-address"));
    options.lookupPort = PortValue(parser, QStringLiteral("lookup-port"));
    options.lookup = !parser.isSet(QStringLiteral("no-lookup"));
    options.scriptAddress = LoopbackValue(parser, QStringLiteral("script-address"));
    options.scriptPort = PortValue(parser, QStringLiteral("script-port"));
    // Only the path is taken here; whether the file can be read is not checked at this point.
    options.scriptFile = parser.value(QStringLiteral("script"));
    options.tamperScript = parser.isSet(QStringLiteral("tamper-script"));
    options.readyFile = parser.value(QStringLiteral("ready-file"));
    if (options.serial.isEmpty())
        throw SimError(QStringLiteral("--serial must not be empty"));

    if (parser.isSet(QStringLiteral("devices"))) {
        // isSet tells whether the option was typed, while value() would also give a default. So
        // --serial is refused beside --devices even when its text equals the default.
        for (const QString& single : {QStringLiteral("address"), QStringLiteral("serial"),
                                      QStringLiteral("firmware"), QStringLiteral("clock-offset")}) {
            if (parser.isSet(single))
                throw SimError(
                    QStringLiteral("--%1 is the one device's: a fleet (--devices) gives each device its own")
                        .arg(single));
        }
        // This must come before the counts below, which use it as their upper bound.
        options.devices = CountValue(parser, QStringLiteral("devices"), 1, FleetPlan::MaxDevices);
        FleetPlan::Mix& mix = options.mix;
        mix.bad = CountValue(parser, QStringLiteral("bad"), 0, options.devices);
        mix.flaky = CountValue(parser, QStringLiteral("flaky"), 0, options.devices);
        mix.pageMissing = CountValue(parser, QStringLiteral("page-missing"), 0, options.devices);
        mix.pageSlow = CountValue(parser, QStringLiteral("page-slow"), 0, options.devices);
        // Each count alone may be as large as the fleet, so the sum needs its own check: with 5
        // devices, --bad 3 and --flaky 3 both pass above but ask for 6.
        if (mix.Total() > options.devices)
            throw SimError(
                QStringLiteral("--bad %1, --flaky %2, --page-missing %3 and --page-slow %4 add up to "
                               "%5 devices, more than the fleet's %6")
                    .arg(mix.bad)
                    .arg(mix.flaky)
                    .arg(mix.pageMissing)
                    .arg(mix.pageSlow)
                    .arg(mix.Total())
                    .arg(options.devices));
        // Checked even when the mix has no flaky or page-slow device, so --flaky-closes 0 is
        // refused without --flaky too. The least value is 1, as a flaky device that closes no
        // connection would show no fault.
        mix.flakyCloses = CountValue(parser, QStringLiteral("flaky-closes"), 1, MaxFlakyCloses);
        mix.pageDelaySeconds = CountValue(parser, QStringLiteral("page-delay"), 1, MaxPageDelaySeconds);
        options.firstAddress = FleetAddress(parser, options.devices);
    } else {
        // These options would have no effect on a single device, so they are refused rather than
        // ignored. Several of them have defaults, so only isSet can tell that one was typed.
        for (const QString& fleet :
             {QStringLiteral("bad"), QStringLiteral("flaky"), QStringLiteral("flaky-closes"),
              QStringLiteral("page-missing"), QStringLiteral("page-slow"), QStringLiteral("page-delay"),
              QStringLiteral("first-address")}) {
            if (parser.isSet(fleet))
                throw SimError(QStringLiteral("--%1 needs --devices").arg(fleet));
        }
    }
    return options;
}
