// velora-fleet's command line and device lists: what runs, and what is wrong usage.
#include "fleet/FleetOptions.h"
#include "fleet/FleetSettings.h"
#include "platform/RegularFile.h"
#include "settings/SettingsKeys.h"

#include <QTemporaryDir>
#include <QtTest>

#ifndef _WIN32
#include <sys/stat.h>
#endif

// Checks how command-line arguments, device list files, reports of earlier runs and a settings
// file become the fleet's options, and which inputs are refused. Qt Test calls each slot whose
// name ends in _data before its partner and then runs the partner once for each row. In those
// tables an empty list of expected results stands for a refusal, so the partner expects a
// UsageError and returns before it compares anything. The remaining slots build their own files in
// a temporary directory. No slot leaves state for another, so they can run alone or in any order.
class FleetOptionsTest : public QObject {
    Q_OBJECT
private slots:
    void parse_data();
    void parse();
    void deviceLines_data();
    void deviceLines();
    void deviceFiles();
    void everyRunKeyReachesTheFleet();
    void triesAndPause();
    void rerunTakesWhatDidNotSucceed_data();
    void rerunTakesWhatDidNotSucceed();
};

void FleetOptionsTest::parse_data() {
    QTest::addColumn<QStringList>("arguments");
    QTest::addColumn<QStringList>("entries"); // empty: a usage error
    QTest::addColumn<int>("jobs");

    const QStringList none;
    // Without a jobs option the count is 16, and the entries keep the order in which they were
    // given.
    QTest::newRow("devices") << QStringList{"192.168.1.20", "VEL-0001"}
                             << QStringList{"192.168.1.20", "VEL-0001"} << 16;
    QTest::newRow("jobs") << QStringList{"--jobs", "4", "a.lan"} << QStringList{"a.lan"} << 4;
    // 256 is the largest count taken: the rows below refuse 257, and 0 at the other end.
    QTest::newRow("jobs=") << QStringList{"--jobs=256", "a.lan"} << QStringList{"a.lan"} << 256;
    QTest::newRow("-- ends options") << QStringList{"--", "--open"} << QStringList{"--open"} << 16;
    // The 0 in the jobs column of a refused row is only a filler, because parse() returns before
    // it reads that column.
    QTest::newRow("no device") << QStringList{"--jobs", "2"} << none << 0;
    QTest::newRow("jobs 0") << QStringList{"-j", "0", "a.lan"} << none << 0;
    QTest::newRow("jobs too many") << QStringList{"--jobs=257", "a.lan"} << none << 0;
    QTest::newRow("jobs text") << QStringList{"--jobs", "four", "a.lan"} << none << 0;
    QTest::newRow("jobs missing") << QStringList{"a.lan", "--jobs"} << none << 0;
    // QString::toInt alone would turn both " 8" and "+8" into 8, so this row and the next hold the
    // parser to plain digits.
    QTest::newRow("jobs with blanks") << QStringList{"--jobs", " 8", "a.lan"} << none << 0;
    QTest::newRow("jobs with a sign") << QStringList{"--jobs=+8", "a.lan"} << none << 0;
    QTest::newRow("jobs empty") << QStringList{"--jobs=", "a.lan"} << none << 0;
    QTest::newRow("report without a name") << QStringList{"--report", "", "a.lan"} << none << 0;
    QTest::newRow("unknown option") << QStringList{"--fast", "a.lan"} << none << 0;
    QTest::newRow("window key") << QStringList{"--IP", "1.2.3.4", "a.lan"} << none << 0;
    QTest::newRow("flag with value") << QStringList{"--open=yes", "a.lan"} << none << 0;
    QTest::newRow("open in a dry run") << QStringList{"--open", "--dry-run", "a.lan"} << none << 0;
    QTest::newRow("device too long") << QStringList{QString(256, u'a')} << none << 0;
    // The entry carries ESC [2J, which clears the screen of a terminal that prints it. The hex
    // escape ends after 1b because '[' is no hex digit.
    QTest::newRow("device with a control character")
        << QStringList{QStringLiteral("VEL-1\x1b[2J")} << none << 0;
    // --exclude leaves out every entry written so, in any case, with or without its prefix.
    QTest::newRow("exclude") << QStringList{"a.lan", "VEL-1", "b.lan", "--exclude", "vel-1"}
                             << QStringList{"a.lan", "b.lan"} << 16;
    // Both entries go, each for a different reason: "address:A.lan" matches a.lan once prefix and
    // case are ignored, and the bare b.lan matches although the exclusion has a prefix. With no
    // device left the command is wrong usage, the same as naming none.
    QTest::newRow("exclude by prefix")
        << QStringList{"address:A.lan", "b.lan", "--exclude=a.lan", "--exclude", "serial:b.lan"} << none
        << 0; // every device excluded
    QTest::newRow("exclude prefixed")
        << QStringList{"serial:VEL-1", "b.lan", "--exclude", "VEL-1"} << QStringList{"b.lan"} << 16;
    // An exclusion that removes nothing is refused, so a mistyped name cannot pass unnoticed.
    // Entries are compared whole: a.lan is the beginning of a.lan.example but does not match it.
    QTest::newRow("exclude matching nothing")
        << QStringList{"a.lan", "--exclude", "a.lan.example"} << none << 0;
    QTest::newRow("exclude empty") << QStringList{"a.lan", "--exclude", " "} << none << 0;
    QTest::newRow("retries too many") << QStringList{"--retries", "11", "a.lan"} << none << 0;
    QTest::newRow("retries signed") << QStringList{"--retries=-1", "a.lan"} << none << 0;
    QTest::newRow("retry pause text") << QStringList{"--retry-pause", "5s", "a.lan"} << none << 0;
    QTest::newRow("junit without a name") << QStringList{"--junit=", "a.lan"} << none << 0;
    QTest::newRow("two reruns") << QStringList{"--rerun", "a.json", "--rerun", "b.json"} << none << 0;
}

void FleetOptionsTest::parse() {
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, entries);
    QFETCH(int, jobs);
    // The return is needed, since the call further down would throw again, this time outside the
    // macro that expects it.
    if (entries.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(UsageError, FleetOptions::Parse(arguments));
        return;
    }
    const FleetOptions options = FleetOptions::Parse(arguments);
    QCOMPARE(options.entries, entries);
    QCOMPARE(options.jobs, jobs);
}

void FleetOptionsTest::deviceLines_data() {
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("lines"); // empty: refused

    // Five lines give two entries. The whole-line comments and the blank line vanish, the carriage
    // return is taken off the address, and "  VEL-0001  # kitchen" loses its comment first and
    // then the blanks on both sides.
    QTest::newRow("comments and blanks")
        << QByteArray("# shelf 1\r\n192.168.1.20\r\n\r\n  VEL-0001  # kitchen\n#\n")
        << QStringList{"192.168.1.20", "VEL-0001"};
    // The mark must not become part of the first entry. A hex escape runs on through every hex
    // digit, so a name beginning with a to f or a digit could not follow \xBF directly in this
    // literal; the v ends it.
    QTest::newRow("byte-order mark") << QByteArray("\xEF\xBB\xBFvelora.lan\n") << QStringList{"velora.lan"};
    QTest::newRow("no final line break") << QByteArray("a.lan") << QStringList{"a.lan"};
    // The byte 0xFF occurs nowhere in valid UTF-8, so the list is refused instead of being read
    // with a replacement character.
    QTest::newRow("not UTF-8") << QByteArray("VEL-\xFF\n") << QStringList{};
    QTest::newRow("line too long") << QByteArray(300, 'a') << QStringList{};
    // The length is given because the constructor would otherwise stop at the NUL and leave a
    // plain VEL-1. Five characters, the NUL and the line feed make 7.
    QTest::newRow("NUL in a line") << QByteArray("VEL-1\0\n", 7) << QStringList{};
}

void FleetOptionsTest::deviceLines() {
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, lines);
    if (lines.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(UsageError, FleetOptions::DeviceLines(bytes, QStringLiteral("devices.txt")));
        return;
    }
    QCOMPARE(FleetOptions::DeviceLines(bytes, QStringLiteral("devices.txt")), lines);
}

void FleetOptionsTest::deviceFiles() {
    QTemporaryDir dir;
    const QString list = dir.filePath(QStringLiteral("devices.txt"));
    QFile file(list);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write("127.0.3.1\nVEL-0002\n");
    // Closing writes out the buffered bytes; until then Parse could find the file empty.
    file.close();
    // Arguments first, then each file's lines.
    QCOMPARE(FleetOptions::Parse({"--devices", list, "a.lan"}).entries,
             (QStringList{"a.lan", "127.0.3.1", "VEL-0002"}));
    // Only a regular file is read: a folder, and on POSIX systems a FIFO with no writer, which would
    // otherwise hold the program for ever.
    QVERIFY_THROWS_EXCEPTION(FileReadError, FleetOptions::Parse({"--devices", dir.path()}));
#ifndef _WIN32
    // Mode 0600 lets the owner read the FIFO, so the refusal has to come from the kind of file and
    // not from its permissions.
    const QString fifo = dir.filePath(QStringLiteral("fifo"));
    QCOMPARE(mkfifo(QFile::encodeName(fifo).constData(), 0600), 0);
    QVERIFY_THROWS_EXCEPTION(FileReadError, FleetOptions::Parse({"--devices", fifo}));
#endif
}

// Zero retries is a real choice and must not be mistaken for an option left out, which gives 2.
void FleetOptionsTest::triesAndPause() {
    const FleetOptions defaults = FleetOptions::Parse({"a.lan"});
    QCOMPARE(defaults.retries, 2);
    QCOMPARE(defaults.retryPauseSeconds, 5);
    QVERIFY(!defaults.requirePage);
    const FleetOptions given =
        FleetOptions::Parse({"--retries", "0", "--retry-pause=3600", "--require-page", "a.lan"});
    QCOMPARE(given.retries, 0);
    QCOMPARE(given.retryPauseSeconds, 3600);
    QVERIFY(given.requirePage);
}

void FleetOptionsTest::rerunTakesWhatDidNotSucceed_data() {
    QTest::addColumn<QByteArray>("report");
    QTest::addColumn<QStringList>("arguments"); // beside --rerun
    QTest::addColumn<QStringList>("entries");   // empty: wrong usage
    QTest::addColumn<QStringList>("done");      // "address=entry" of the devices not to contact again
    // A fragment without its outer braces, so that each row can put its own header before it.
    // VEL-1 was skipped and shares its address with a.lan; it shows up in neither expected list.
    const QByteArray devices = R"("devices": [
        {"entry": "a.lan", "address": "127.0.7.1", "result": "prepared"},
        {"entry": "VEL-2", "result": "failed"},
        {"entry": "c.lan", "result": "not started"},
        {"entry": "d.lan", "address": "127.0.7.4", "result": "ready"},
        {"entry": "e.lan", "result": "interrupted"},
        {"entry": "VEL-1", "address": "127.0.7.1", "result": "skipped"}])";
    const QByteArray ours = R"({"program": "velora-fleet", "schemaVersion": 3, )";
    // In a real run only "prepared" counts as done. The merely "ready" d.lan is therefore taken
    // again, and a.lan is kept under its address so that the device is not contacted twice.
    QTest::newRow("run") << QByteArray(ours + devices + "}") << QStringList()
                         << QStringList{"VEL-2", "c.lan", "d.lan", "e.lan"} << QStringList{"127.0.7.1=a.lan"};
    // In a dry run the two results change places: "ready" is the success, so d.lan is done, while
    // a.lan is taken again.
    QTest::newRow("dry run") << QByteArray(ours + R"("dryRun": true, )" + devices + "}") << QStringList()
                             << QStringList{"a.lan", "VEL-2", "c.lan", "e.lan"}
                             << QStringList{"127.0.7.4=d.lan"};
    QTest::newRow("a report without schemaVersion")
        << QByteArray(R"({"program": "velora-fleet", )" + devices + "}") << QStringList()
        << QStringList{"VEL-2", "c.lan", "d.lan", "e.lan"} << QStringList{"127.0.7.1=a.lan"};
    // Devices from the arguments come before those of the report, although --rerun is given first.
    // c.lan is in both and appears once, at its earlier place, and E.LAN removes e.lan from the
    // report's share.
    QTest::newRow("with devices given, and excluded")
        << QByteArray(ours + devices + "}") << QStringList{"c.lan", "x.lan", "--exclude", "E.LAN"}
        << QStringList{"c.lan", "x.lan", "VEL-2", "d.lan"} << QStringList{"127.0.7.1=a.lan"};
    QTest::newRow("a newer form") << QByteArray(R"({"program": "velora-fleet", "schemaVersion": 4, )" +
                                                devices + "}")
                                  << QStringList() << QStringList() << QStringList();
    // 1.5 lies below the accepted 3, so a check for newer forms alone would let it through.
    QTest::newRow("a form that is no whole number")
        << QByteArray(R"({"program": "velora-fleet", "schemaVersion": 1.5, )" + devices + "}")
        << QStringList() << QStringList() << QStringList();
    QTest::newRow("another program's") << QByteArray(R"({"program": "other", )" + devices + "}")
                                       << QStringList() << QStringList() << QStringList();
    QTest::newRow("not JSON") << QByteArray("a.lan\nb.lan\n") << QStringList() << QStringList()
                              << QStringList();
    QTest::newRow("an entry that is no text")
        << QByteArray(ours + R"("devices": [{"entry": 7, "result": "failed"}]})") << QStringList()
        << QStringList() << QStringList();
    QTest::newRow("an entry too long") << QByteArray(ours + R"("devices": [{"entry": ")" +
                                                     QByteArray(256, 'a') + R"(", "result": "failed"}]})")
                                       << QStringList() << QStringList() << QStringList();
    // In a raw string the escape reaches the JSON parser unchanged, and only there becomes a NUL
    // character.
    QTest::newRow("an entry with NUL")
        << QByteArray(ours + R"("devices": [{"entry": "\u0000", "result": "failed"}]})") << QStringList()
        << QStringList() << QStringList();
    QTest::newRow("an entry with an unpaired surrogate")
        << QByteArray(ours + R"("devices": [{"entry": "\ud800127.0.7.9", "result": "failed"}]})")
        << QStringList() << QStringList() << QStringList();
    // A report with nothing left to do gives no entries, which is refused like a command line
    // without devices.
    QTest::newRow("all prepared") << QByteArray(ours +
                                                R"("devices": [{"entry": "a.lan", "result": "prepared"}]})")
                                  << QStringList() << QStringList() << QStringList();
}

void FleetOptionsTest::rerunTakesWhatDidNotSucceed() {
    QFETCH(QByteArray, report);
    QFETCH(QStringList, arguments);
    QFETCH(QStringList, entries);
    QFETCH(QStringList, done);
    QTemporaryDir dir;
    const QString file = dir.filePath(QStringLiteral("run.json"));
    QFile out(file);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(report);
    out.close();
    const QStringList given = QStringList{"--rerun", file} + arguments;
    if (entries.isEmpty()) {
        QVERIFY_THROWS_EXCEPTION(UsageError, FleetOptions::Parse(given));
        return;
    }
    const FleetOptions options = FleetOptions::Parse(given);
    QCOMPARE(options.entries, entries);
    QCOMPARE(options.rerunFile, file);
    // The map is flattened to "address=entry" texts for comparison. The successful rows expect one
    // pair each, so the map's order plays no part.
    QStringList doneRead;
    for (auto it = options.rerunDone.begin(); it != options.rerunDone.end(); ++it)
        doneRead << it.key() + u'=' + it.value();
    QCOMPARE(doneRead, done);
}

// Each key the update run reads is read by the fleet from a settings file and taken as --<key>; the
// window's own keys are neither.
void FleetOptionsTest::everyRunKeyReachesTheFleet() {
    QTemporaryDir dir;
    const QString settings = dir.filePath(QStringLiteral("settings.cfg"));
    QByteArray ini = "[CFG]\r\n";
    // The window's own keys are written too, so that their absence from the loaded values shows
    // they were passed over. Each value ends in its key's name, which exposes a value stored under
    // the wrong key. The second use of data() passes no length and needs the name to end in NUL.
    for (const SettingsKeys::Key& key : SettingsKeys::All)
        ini += QByteArray(key.name.data(), key.name.size()) + "=/from the file " + key.name.data() + "\r\n";
    QFile file(settings);
    QVERIFY(file.open(QIODevice::WriteOnly));
    file.write(ini);
    file.close();
    for (const SettingsKeys::Key& key : SettingsKeys::All) {
        const QString option = QStringLiteral("--") + key.name;
        if (!key.readByRun) {
            QVERIFY_THROWS_EXCEPTION(UsageError, FleetOptions::Parse({option, "x", "a.lan"}));
            continue;
        }
        // The file sets every key and the command line just one, so each pass checks that the
        // option wins for its own key and leaves the other keys' file values alone.
        const FleetOptions options = FleetOptions::Parse({"--settings", settings, option, "/given", "a.lan"});
        const FleetSettings read =
            FleetSettings::Load(options, dir.filePath(QStringLiteral("VeloraUpdater")));
        for (const SettingsKeys::Key& other : SettingsKeys::All) {
            if (!other.readByRun)
                QVERIFY(!read.values.contains(other.name));
            else if (other.name == key.name)
                QCOMPARE(read.values.value(other.name), QStringLiteral("/given"));
            else
                QCOMPARE(read.values.value(other.name), QStringLiteral("/from the file ") + other.name);
        }
    }
    // An update page on another host is wrong usage, from the file or the command line.
    const QString window = dir.filePath(QStringLiteral("VeloraUpdater"));
    QVERIFY_THROWS_EXCEPTION(
        UsageError,
        FleetSettings::Load(
            FleetOptions::Parse({"--settings", settings, "--updateurl", "@127.0.9.9/x", "a.lan"}), window));
    QFile bad(settings);
    QVERIFY(bad.open(QIODevice::WriteOnly));
    bad.write("[CFG]\r\nupdateurl=:8080@127.0.9.9/update\r\n");
    bad.close();
    QVERIFY_THROWS_EXCEPTION(
        UsageError, FleetSettings::Load(FleetOptions::Parse({"--settings", settings, "a.lan"}), window));
}

// The generated main() creates a QCoreApplication, so the tests need no display. The moc file
// included after it is required because the Q_OBJECT class is defined in a source file and not in
// a header.
QTEST_GUILESS_MAIN(FleetOptionsTest)
#include "FleetOptionsTest.moc"
