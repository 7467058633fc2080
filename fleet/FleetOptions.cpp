/*
 * Turns the argument list into a checked FleetOptions, or raises UsageError with a text for the
 * user. Parse first walks the arguments and only notes the file names it meets; then it reads the
 * device lists, then the earlier report, and last applies the exclusions, each step working on the
 * entries the steps before it left. Entries from all three sources pass through AddEntry, which
 * holds them to the same rules and the same limit. DeviceLines and RerunEntries take bytes, not
 * files, and use the file name for their messages alone.
 */
#include "fleet/FleetOptions.h"

#include "fleet/FleetSettings.h"
#include "platform/Ipv4.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QStringDecoder>

#include <algorithm>
#include <cmath>
#include <optional>

namespace {

// The one place that appends to entries. The where text heads the message and is "argument 3" for
// the command line or the file's name for a list or a report.
void AddEntry(FleetOptions& options, const QString& text, const QString& where) {
    if (const QString problem = FleetOptions::EntryProblem(text); !problem.isEmpty())
        throw UsageError(QStringLiteral("%1: %2").arg(where, problem));
    // Tested before the append, so exactly kMaxDevices entries fit and the next one raises.
    // Exclusions run later and cannot make room for it.
    if (options.entries.size() >= FleetOptions::kMaxDevices)
        throw UsageError(QStringLiteral("more than %1 devices").arg(FleetOptions::kMaxDevices));
    options.entries << text;
}

// A count typed by a user: decimal digits only (toInt() would also take blanks around them, a sign
// or "0x"), within its range.
int Count(const QString& option, const QString& text, int minimum, int maximum) {
    // all_of is true for an empty text, hence the separate test. Comparing with '0' to '9' also
    // keeps out the decimal digits of other scripts, which QChar::isDigit would take.
    const bool digits = !text.isEmpty() &&
                        std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; });
    // Wrong characters and a number out of range both end as nullopt and so share one message: for
    // --jobs, "+4" and "0" are refused alike, while "16" gives 16.
    const std::optional<qint64> value = digits ? Text::ParseDecimal(text, minimum, maximum) : std::nullopt;
    if (!value)
        throw UsageError(QStringLiteral("%1 takes a number from %2 to %3, not \"%4\"")
                             .arg(option)
                             .arg(minimum)
                             .arg(maximum)
                             .arg(text));
    // Both bounds are ints, so a value between them fits the narrower type.
    return int(*value);
}

// What an entry names, for --exclude: the text without its "serial:" or "address:", any case.
QString Named(const QString& entry) {
    // At most one prefix is taken off, in whatever case it was typed: "Serial:VEL-0001" and
    // "vel-0001" both become "vel-0001".
    for (const QString& prefix : {QStringLiteral("serial:"), QStringLiteral("address:")})
        if (entry.startsWith(prefix, Qt::CaseInsensitive))
            return entry.mid(prefix.size()).toCaseFolded();
    return entry.toCaseFolded();
}

} // namespace

FleetOptions FleetOptions::Parse(const QStringList& arguments) {
    FleetOptions options;
    bool optionsEnded = false;
    // The index is shared with the value lambda below, which moves it past an argument it
    // consumes.
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "-" counts as a device text here, not as an option. Once "--" was seen everything
        // does, a second "--" included.
        if (optionsEnded || !argument.startsWith(u'-') || argument == u"-") {
            // The position counts every argument, options and their values too: in "--jobs 4 BAD"
            // the device text is argument 3.
            AddEntry(options, argument, QStringLiteral("argument %1").arg(i + 1));
            continue;
        }
        if (argument == u"--") {
            optionsEnded = true;
            continue;
        }
        // "--name=value" or "--name value".
        const qsizetype equals = argument.indexOf(u'=');
        // The split is at the first "=", so a value may hold more of them: "--updateurl=/u?a=1"
        // gives the name "--updateurl" and the value "/u?a=1".
        const QString name = equals < 0 ? argument : argument.left(equals);
        std::optional<QString> inlineValue;
        if (equals >= 0)
            inlineValue = argument.mid(equals + 1);
        // Call this at most once per option, as without an inline value each call consumes an
        // argument. The next argument is taken whatever it looks like, which is what lets
        // "--report -" mean standard output.
        const auto value = [&]() -> QString {
            if (inlineValue)
                return *inlineValue;
            if (i + 1 >= arguments.size())
                throw UsageError(QStringLiteral("option %1 needs a value").arg(name));
            return arguments[++i];
        };
        // A switch refuses "--open=no" instead of ignoring the "no" and switching on.
        const auto flag = [&](bool& target) {
            if (inlineValue)
                throw UsageError(QStringLiteral("option %1 takes no value").arg(name));
            target = true;
        };
        if (name == u"--help" || name == u"-h") {
            flag(options.help);
        } else if (name == u"--version") {
            flag(options.version);
        } else if (name == u"--open") {
            flag(options.open);
        } else if (name == u"--dry-run") {
            flag(options.dryRun);
        } else if (name == u"--devices") {
            // Only noted here and read after the loop, so the arguments' devices come first in the
            // list wherever --devices stands among them.
            options.deviceFiles << value();
        } else if (name == u"--settings") {
            options.settingsFile = value();
        } else if (name == u"--report") {
            options.reportFile = value();
            // An empty name means "no report" in the options, so "--report=" would otherwise run
            // without writing the report that was asked for.
            if (options.reportFile.isEmpty())
                throw UsageError(QStringLiteral("--report needs a file name (\"-\" for standard output)"));
        } else if (name == u"--jobs" || name == u"-j") {
            // The long name is passed even for "-j", so messages name the option as --jobs.
            options.jobs = Count(QStringLiteral("--jobs"), value(), 1, kMaxJobs);
        } else if (name == u"--retries") {
            options.retries = Count(name, value(), 0, kMaxRetries);
        } else if (name == u"--retry-pause") {
            options.retryPauseSeconds = Count(name, value(), 0, kMaxRetryPauseSeconds);
        } else if (name == u"--require-page") {
            flag(options.requirePage);
        } else if (name == u"--junit") {
            options.junitFile = value();
            if (options.junitFile.isEmpty())
                throw UsageError(QStringLiteral("--junit needs a file name (\"-\" for standard output)"));
        } else if (name == u"--rerun") {
            // A non-empty name marks an earlier --rerun; the refusal of an empty one below keeps
            // that mark reliable.
            if (!options.rerunFile.isEmpty())
                throw UsageError(QStringLiteral("--rerun takes one report"));
            options.rerunFile = value();
            if (options.rerunFile.isEmpty())
                throw UsageError(QStringLiteral("--rerun needs a report file"));
        } else if (name == u"--exclude") {
            // Trimmed as the lines of a device list are, so that blanks around the text do not
            // keep it from matching.
            const QString entry = value().trimmed();
            if (entry.isEmpty())
                throw UsageError(QStringLiteral("--exclude needs a device"));
            options.excludes << entry;
        } else if (name.startsWith(u"--") && FleetSettings::Keys().contains(name.mid(2))) {
            // Stored under the key without its "--", as FleetSettings::Load looks it up. A
            // repeated option replaces the earlier value, and an empty value still counts as given
            // because Load asks contains().
            options.overrides.insert(name.mid(2), value());
        } else {
            throw UsageError(QStringLiteral("unknown option %1").arg(name));
        }
    }
    // Returns before any file is read and before the checks for a device, so --help works alone. A
    // wrong option anywhere on the line has already raised by now.
    if (options.help || options.version)
        return options;
    if (options.dryRun && options.open)
        throw UsageError(QStringLiteral("--open has nothing to open in a dry run"));
    // DeviceLines checks each line with its line number; AddEntry then checks it again and applies
    // the device limit across all sources.
    for (const QString& file : options.deviceFiles) {
        const QByteArray bytes = RegularFile::Read(file, kMaxDeviceFileBytes);
        for (const QString& line : DeviceLines(bytes, file))
            AddEntry(options, line, file);
    }
    if (!options.rerunFile.isEmpty()) {
        // An entry the list names too runs once, where the list has it.
        const QByteArray bytes = RegularFile::Read(options.rerunFile, kMaxReportBytes);
        // The comparison with the list is by exact text: "VEL-0001" and "serial:VEL-0001" count as
        // two entries here.
        Rerun rerun = RerunEntries(bytes, options.rerunFile);
        for (const QString& entry : rerun.entries)
            if (!options.entries.contains(entry))
                AddEntry(options, entry, options.rerunFile);
        options.rerunDone = std::move(rerun.done);
        options.rerunDoneResult = rerun.doneResult;
    }
    // An exclusion that leaves nothing out is a typo that would have the device changed after all.
    for (const QString& exclude : options.excludes) {
        // Runs after the report's entries were added, so those can be excluded too. One exclusion
        // removes every entry of that name: "vel-0001" takes out both "VEL-0001" and
        // "serial:VEL-0001".
        const QString named = Named(exclude);
        const qsizetype before = options.entries.size();
        options.entries.removeIf([&](const QString& entry) { return Named(entry) == named; });
        if (options.entries.size() == before)
            throw UsageError(QStringLiteral("--exclude %1: no such device in the list").arg(exclude));
    }
    // With exclusions given, an empty list means they emptied it: on a list empty from the start,
    // the first of them would have raised above.
    if (options.entries.isEmpty())
        throw UsageError(options.excludes.isEmpty() ? QStringLiteral("no device given")
                                                    : QStringLiteral("every device is excluded"));
    return options;
}

QStringList FleetOptions::DeviceLines(const QByteArray& bytes, const QString& fileName) {
    // Stateless makes a sequence cut off at the end of the bytes an error, instead of a state kept
    // for a next call that never comes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    QString text = decoder(bytes);
    // Ask only after the assignment above: the decoder converts when its result is turned into a
    // QString.
    if (decoder.hasError())
        throw UsageError(QStringLiteral("%1: not UTF-8 text").arg(fileName));
    // trimmed() and EntryProblem both let U+FEFF through, so a byte order mark left here would
    // become part of the first device's text.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QStringList lines;
    int number = 0;
    // Blank and comment lines are counted too, so the number in a message is the one an editor
    // shows.
    for (QStringView line : QStringView(text).split(u'\n')) {
        ++number;
        if (const qsizetype hash = line.indexOf(u'#'); hash >= 0)
            line = line.left(hash);
        // Also removes the carriage return of a Windows line end: "VEL-0001 # hall\r" is cut to
        // "VEL-0001 " and then to "VEL-0001".
        line = line.trimmed();
        if (line.isEmpty())
            continue;
        if (const QString problem = EntryProblem(line.toString()); !problem.isEmpty())
            throw UsageError(QStringLiteral("%1:%2: %3").arg(fileName).arg(number).arg(problem));
        lines << line.toString();
    }
    return lines;
}

// Returns the first problem found, worded to follow a "where: " prefix. Blanks alone count as
// empty, but blanks around a text are left for the caller to trim.
QString FleetOptions::EntryProblem(const QString& text) {
    if (text.trimmed().isEmpty())
        return QStringLiteral("an empty device text");
    // Counts UTF-16 units, so a character outside the basic plane takes two of the 255.
    if (text.size() > kMaxEntryLength)
        return QStringLiteral("a device text longer than %1 characters").arg(kMaxEntryLength);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        // A proper pair is stepped over whole; any surrogate the test below still meets is
        // therefore unpaired.
        if (c.isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            continue;
        }
        // The character is named by its code, padded to four digits, and not printed itself: a tab
        // inside the text is reported as U+0009.
        if (c.category() == QChar::Other_Control || c.isSurrogate())
            return QStringLiteral("a device text with the character U+%1")
                .arg(QString::number(c.unicode(), 16).toUpper().rightJustified(4, u'0'));
    }
    return {};
}

FleetOptions::Rerun FleetOptions::RerunEntries(const QByteArray& bytes, const QString& fileName) {
    // Returns the error rather than throwing it, so each use reads as a throw and visibly ends the
    // path.
    const auto refuse = [&fileName](const QString& why) {
        return UsageError(QStringLiteral("--rerun %1: %2").arg(fileName, why));
    };
    QJsonParseError error{};
    const QJsonDocument document = QJsonDocument::fromJson(bytes, &error);
    if (error.error != QJsonParseError::NoError || !document.isObject())
        throw refuse(QStringLiteral("not a report of velora-fleet (no JSON object)"));
    const QJsonObject report = document.object();
    // A missing key reads as an undefined value, which gives an empty string and is no array, so
    // it is refused like a wrong one.
    if (report.value(QStringLiteral("program")).toString() != u"velora-fleet" ||
        !report.value(QStringLiteral("devices")).isArray())
        throw refuse(QStringLiteral("not a report of velora-fleet"));
    // Reports before schemaVersion 2 have none; their devices read the same. A form is a whole number.
    const QJsonValue schema = report.value(QStringLiteral("schemaVersion"));
    // With a kReportSchemaVersion of 3, the numbers 1, 2 and 3 pass while 0, 2.5 and 4 do not. A
    // null or a text is not "undefined" and is refused too, shown as "?".
    if (!schema.isUndefined() && (!schema.isDouble() || schema.toDouble() != std::floor(schema.toDouble()) ||
                                  schema.toDouble() < 1 || schema.toDouble() > kReportSchemaVersion))
        throw refuse(QStringLiteral("a report form this velora-fleet does not know (schemaVersion %1)")
                         .arg(schema.isDouble() ? QString::number(schema.toDouble()) : QStringLiteral("?")));
    // Taken from the report's own dryRun, not from the present command line. A report without the
    // key reads as a real run.
    const QString success = report.value(QStringLiteral("dryRun")).toBool() ? QStringLiteral("ready")
                                                                            : QStringLiteral("prepared");
    Rerun rerun;
    rerun.doneResult = success;
    for (const QJsonValue& value : report.value(QStringLiteral("devices")).toArray()) {
        const QJsonValue entry = value.toObject().value(QStringLiteral("entry"));
        const QJsonValue result = value.toObject().value(QStringLiteral("result"));
        if (!entry.isString() || !result.isString())
            throw refuse(QStringLiteral("a device without its entry or result"));
        // The report may have been edited since it was written, so its entries meet the same rules
        // as typed ones.
        if (const QString problem = EntryProblem(entry.toString()); !problem.isEmpty())
            throw refuse(problem);
        if (result.toString() == success) {
            // The device as it was connected to: an address of four numbers, whatever named it.
            const QJsonValue address = value.toObject().value(QStringLiteral("address"));
            // The first entry with an address keeps it. A success without a usable address is left
            // out of done, and it does not run again either.
            if (const auto quad = Ipv4::DottedQuad(address.toString()); quad && !rerun.done.contains(*quad))
                rerun.done.insert(*quad, entry.toString());
        } else if (result.toString() != u"skipped" && !rerun.entries.contains(entry.toString())) {
            // Reached by every result but success and "skipped", so a result word unknown here
            // runs again. An entry listed twice is taken once.
            rerun.entries << entry.toString();
        }
    }
    return rerun;
}

// The defaults and limits are typed into the text (16 and 256 jobs, 2 and 10 retries, 5 seconds)
// and must be changed together with the constants in FleetOptions.h.
QString FleetOptions::HelpText() {
    return QStringLiteral(
        "Usage: velora-fleet [OPTION]... DEVICE...\n"
        "Prepare the update of many Velora devices at once: the update script is downloaded (and its\n"
        "signature checked) once, then every device gets the same run as in VeloraUpdater's window:\n"
        "connection, firmware, clock, transfer of the command lines, the wait, the update page.\n"
        "\n"
        "A DEVICE is an address (192.168.1.20, velora.example.lan) or a serial (VEL-0001), which is\n"
        "looked up at the cloud service as the window's lookup button does. A text with a dot is an\n"
        "address, one without is a serial; \"address:NAME\" and \"serial:TEXT\" say which outright.\n"
        "\n"
        "Devices:\n"
        "      --devices FILE     read devices from FILE, one per line; \"#\" starts a comment\n"
        "      --rerun REPORT     run again the devices of an earlier --report that were not\n"
        "                         prepared (not ready, for a dry run); devices given too are added\n"
        "      --exclude DEVICE   leave DEVICE out, as its entry is written (repeatable)\n"
        "  -j, --jobs N           prepare up to N devices at once (default 16, at most 256)\n"
        "\n"
        "Settings (read as VeloraUpdater reads them; the window's IP and SERIAL are never written):\n"
        "      --settings FILE    read firmwares, cloudserver, updateurl, scriptkey from FILE instead\n"
        "      --firmwares TEXT   supported firmwares, e.g. \"2.3.0;2.4.0\"\n"
        "      --cloudserver URL  the update script's URL\n"
        "      --updateurl PATH   the update page's path on the device, e.g. \":8080/update\"\n"
        "      --scriptkey KEY    the key the script must be signed with (velora-script keygen)\n"
        "\n"
        "Run:\n"
        "      --dry-run          look up, download, verify, connect, read firmware and clock, and\n"
        "                         change nothing on any device\n"
        "      --retries N        try a device again up to N times (default 2, at most 10) when it\n"
        "                         failed on the network before anything was written to it\n"
        "      --retry-pause S    seconds between tries (default 5)\n"
        "      --require-page     fail a device whose update page does not answer after its wait\n"
        "      --open             open each device's update page in the browser when it answered\n"
        "      --report FILE      write the result of every device to FILE as JSON (\"-\": to standard\n"
        "                         output, the lines and the table then going to standard error)\n"
        "      --junit FILE       write every device as a test case to FILE in JUnit XML\n"
        "  -h, --help             show this help and exit\n"
        "      --version          show the version and exit\n"
        "\n"
        "On a terminal every device has a line that shows its stage; elsewhere each event is a line\n"
        "of its own. Every device's lines go to VeloraUpdater's activity log, headed by its address.\n"
        "Ctrl+C starts no further device, lets each transfer under way finish and abandons the waits;\n"
        "during the download or the lookups it stops at once.\n"
        "\n"
        "An entry whose device another entry has, or an earlier report has as prepared, is skipped:\n"
        "never contacted, and no failure.\n"
        "\n"
        "Exit status: 0 when every device is prepared (ready, in a dry run), 1 when some failed or the\n"
        "download failed, 2 for wrong usage, 130 when interrupted.\n");
}
