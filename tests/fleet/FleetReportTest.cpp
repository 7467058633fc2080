// What velora-fleet tells of each device, from a few records: the closing table (its headings, each
// cell under its heading, "-" for what is unknown) and the JSON report (every key, null for what is
// missing, the run's own facts), both from the one list of columns.
#include "fleet/FleetReport.h"
#include "fleet/DeviceColumns.h"
#include "fleet/FleetConsole.h"

#include <QJsonArray>
#include <QJsonDocument>
#include <QJsonObject>
#include <QSet>
#include <QStringDecoder>
#include <QtTest>

namespace {

// Checks the device table and the JSON report against fixed records, with no device, network or
// clock involved. Records() builds the same three devices for each test that needs them;
// TableLines() sends them through a plain FleetConsole and hands back its lines, while the report
// tests parse what FleetReport::Json returns. One test checks the column list itself, two compare
// output cell by cell and key by key, and the last adds devices with broken Unicode. The tests
// share no changing state, so they can run in any order.
const QDateTime kStart = QDateTime(QDate(2026, 12, 17), QTime(10, 2, 11, 250), Qt::UTC);

// The order is part of the contract: the tests address prepared, failed and not started as indexes
// 0, 1 and 2, and as table rows 1, 2 and 3. Append new records at the end, and adjust the counts
// and indexes the tests use.
std::vector<DeviceRecord> Records() {
    DeviceRecord prepared;
    prepared.entry = QStringLiteral("VEL-0001");
    prepared.serial = QStringLiteral("VEL-0001");
    prepared.address = QStringLiteral("192.168.1.20");
    prepared.result = DeviceResult::Prepared;
    prepared.firmwareRead = true;
    prepared.firmware = QStringLiteral("2.4.0");
    prepared.clock = ClockStage::Result::Pushed;
    prepared.clockPushSent = true;
    prepared.list = CommandList::Whole;
    prepared.transferred = true;
    // One more than the 50 script lines in report(), since the transferred list also carries its
    // "#1" head.
    prepared.linesSent = 51;
    prepared.updatePage = QStringLiteral("http://192.168.1.20:8080/update");
    prepared.started = kStart;
    prepared.finished = kStart.addSecs(192);
    // Second try of three, so exactly one earlier error stands in failedAttempts.
    prepared.attempt = 2;
    prepared.attemptsAllowed = 3;
    prepared.failedAttempts = {QStringLiteral("No connection to Velora!")};
    prepared.pageText = QStringLiteral("200 in 35 ms");
    prepared.pageAnswered = true;
    prepared.pageOk = true;
    prepared.pageStatus = 200;
    prepared.pageMilliseconds = 35;

    // Clock, list and page fields keep their defaults, as for a device refused right after its
    // firmware was read; the table must show "-" for them.
    DeviceRecord failed;
    failed.entry = QStringLiteral("192.168.1.21");
    failed.address = QStringLiteral("192.168.1.21");
    failed.result = DeviceResult::Failed;
    failed.firmwareRead = true;
    failed.firmware = QStringLiteral("1.0.0");
    failed.error = QStringLiteral("Firmware of your Velora is not supported for this update!");
    failed.started = kStart;
    failed.finished = kStart.addMSecs(40);
    failed.attempt = 1;
    failed.failedAttempts = {failed.error};
    failed.cause = FailureCause::Refused;

    // Has neither address nor times, so the output must fall back to the entry and to null.
    DeviceRecord notStarted;
    notStarted.entry = QStringLiteral("velora.lan");
    notStarted.result = DeviceResult::NotStarted;
    notStarted.error = QStringLiteral("interrupted before its run");
    return {prepared, failed, notStarted};
}

QStringList TableLines(const std::vector<DeviceRecord>& devices) {
    QByteArray out;
    // The sink appends to a local buffer by reference, so the console must not outlive this
    // function.
    FleetConsole console(FleetConsole::Mode::Plain, [&out](const QByteArray& bytes) { out += bytes; });
    console.Summary(devices);
    // Dropping empty parts removes blank lines around the table, which leaves the header at index
    // 0 and device n at index n + 1.
    return QString::fromUtf8(out).split(u'\n', Qt::SkipEmptyParts);
}

} // namespace

// QtTest runs the private slots as tests, so a new check has to be declared there to run at all.
class FleetReportTest : public QObject {
    Q_OBJECT
private slots:
    void columnsAreWellFormed();
    void table();
    void report();
    void unpairedSurrogates();
};

void FleetReportTest::columnsAreWellFormed() {
    QSet<QString> headings, keys;
    for (const DeviceColumn& column : DeviceColumns::All()) {
        QVERIFY(!column.heading.isEmpty() || !column.key.isEmpty());
        // A column may serve the table, the report or both, but its cell function exists exactly
        // when it has a heading, and its value function exactly when it has a key.
        QCOMPARE(bool(column.cell), !column.heading.isEmpty());
        QCOMPARE(bool(column.value), !column.key.isEmpty());
        if (!column.heading.isEmpty()) {
            // table() finds columns by heading text, and a JSON object holds one value per key, so
            // a repeated name would hide a column.
            QVERIFY2(!headings.contains(column.heading), qPrintable(column.heading));
            headings.insert(column.heading);
        }
        if (!column.key.isEmpty()) {
            QVERIFY2(!keys.contains(column.key), qPrintable(column.key));
            keys.insert(column.key);
        }
    }
}

void FleetReportTest::table() {
    const QStringList lines = TableLines(Records());
    QCOMPARE(lines.size(), 4);
    const QStringList headings = {"DEVICE", "FIRMWARE", "CLOCK",  "LINES",
                                  "TRIES",  "PAGE",     "RESULT", "UPDATE PAGE / ERROR"};
    // Each heading's column: where it starts in the header line.
    QList<qsizetype> at;
    for (const QString& heading : headings) {
        at << lines[0].indexOf(heading);
        // Each heading must start right of the one before. This also settles "PAGE", which occurs
        // again inside "UPDATE PAGE / ERROR": indexOf takes the first hit, the column of its own.
        QVERIFY2(at.last() >= 0 && (at.size() == 1 || at.last() > at[at.size() - 2]), qPrintable(lines[0]));
    }
    // Cuts from the start of one heading to the start of the next, or to the line's end for the
    // last column. A text that ran past its column would spill into the next slice and fail the
    // comparison.
    const auto cell = [&](int row, int column) {
        const QString& line = lines[row];
        const qsizetype end = column + 1 < at.size() ? at[column + 1] : line.size();
        return line.mid(at[column], end - at[column]).trimmed();
    };
    // The entry follows in brackets only where it differs from the address, and a failure's cause
    // follows its result.
    const QStringList expected[] = {
        {"192.168.1.20 (VEL-0001)", "2.4.0", "pushed", "51", "2", "200 in 35 ms", "prepared",
         "http://192.168.1.20:8080/update"},
        {"192.168.1.21", "1.0.0", "-", "-", "1", "-", "failed (refused)",
         "Firmware of your Velora is not supported for this update!"},
        {"velora.lan", "-", "-", "-", "-", "-", "not started", "interrupted before its run"},
    };
    for (int row = 0; row < 3; ++row)
        for (int column = 0; column < headings.size(); ++column)
            QCOMPARE(cell(row + 1, column), expected[row][column]);
}

void FleetReportTest::report() {
    FleetReportFacts facts;
    facts.started = kStart;
    // 10:02:11.250 plus 200 s gives the 10:05:31.250 expected below.
    facts.finished = kStart.addSecs(200);
    facts.interrupted = true;
    facts.cloudserver = QStringLiteral("https://cloud.example/update.b64");
    facts.signatureChecked = true;
    facts.downloadOk = true;
    facts.scriptLines = 50;
    facts.activityLog = QStringLiteral("/home/a/.local/share/VeloraUpdater/velora-updater.log");
    facts.rerunOf = QStringLiteral("yesterday.json");
    facts.retries = 2;
    facts.retryPauseSeconds = 5;
    const QJsonObject root = QJsonDocument::fromJson(FleetReport::Json(facts, Records())).object();

    QCOMPARE(root.value("program").toString(), QStringLiteral("velora-fleet"));
    QCOMPARE(root.value("started").toString(), QStringLiteral("2026-12-17T10:02:11.250Z"));
    QCOMPARE(root.value("finished").toString(), QStringLiteral("2026-12-17T10:05:31.250Z"));
    QCOMPARE(root.value("interrupted").toBool(), true);
    QCOMPARE(root.value("dryRun").toBool(), false);
    QCOMPARE(root.value("signatureChecked").toBool(), true);
    QCOMPARE(root.value("download").toString(), QStringLiteral("ok"));
    // isNull() is false for an absent key, so this also proves that the key is written.
    QVERIFY(root.value("downloadError").isNull());
    QCOMPARE(root.value("scriptLines").toInt(), 50);
    QCOMPARE(root.value("activityLog").toString(), facts.activityLog);
    QCOMPARE(root.value("cloudserver").toString(), facts.cloudserver);
    QCOMPARE(root.value("schemaVersion").toInt(), 3);
    QCOMPARE(root.value("rerunOf").toString(), QStringLiteral("yesterday.json"));
    QCOMPARE(root.value("retries").toInt(), 2);
    QCOMPARE(root.value("retryPauseSeconds").toInt(), 5);
    QCOMPARE(root.value("requirePage").toBool(), false);

    const QJsonArray devices = root.value("devices").toArray();
    QCOMPARE(devices.size(), 3);
    // Whole objects are compared, so a key added, dropped or renamed in the column list fails here
    // and must be changed in both expected objects. Key order does not matter. The finish is the
    // start plus 192 s, or 3 min 12 s.
    const QJsonObject prepared{
        {"entry", "VEL-0001"},
        {"serial", "VEL-0001"},
        {"address", "192.168.1.20"},
        {"result", "prepared"},
        {"error", QJsonValue()},
        {"firmware", "2.4.0"},
        {"clock", "pushed"},
        {"clockPushed", true},
        {"clockPushSent", true},
        {"transferred", true},
        {"commandList", "whole"},
        {"failureCause", QJsonValue()},
        {"linesSent", 51},
        {"attempts", 2},
        {"attemptErrors", QJsonArray{"No connection to Velora!"}},
        {"pageCheck", QJsonObject{{"text", "200 in 35 ms"},
                                  {"answered", true},
                                  {"ok", true},
                                  {"status", 200},
                                  {"milliseconds", 35}}},
        {"updatePage", "http://192.168.1.20:8080/update"},
        {"started", "2026-12-17T10:02:11.250Z"},
        {"finished", "2026-12-17T10:05:23.250Z"},
    };
    QCOMPARE(devices[0].toObject(), prepared);
    // Unknown texts, times and the page check become null, while flags stay false, counts 0 and
    // the list of errors an empty array.
    const QJsonObject notStarted{
        {"entry", "velora.lan"},
        {"serial", QJsonValue()},
        {"address", QJsonValue()},
        {"result", "not started"},
        {"error", "interrupted before its run"},
        {"firmware", QJsonValue()},
        {"clock", QJsonValue()},
        {"clockPushed", false},
        {"clockPushSent", false},
        {"transferred", false},
        {"commandList", "untouched"},
        {"failureCause", QJsonValue()},
        {"linesSent", 0},
        {"attempts", 0},
        {"attemptErrors", QJsonArray()},
        {"pageCheck", QJsonValue()},
        {"updatePage", QJsonValue()},
        {"started", QJsonValue()},
        {"finished", QJsonValue()},
    };
    QCOMPARE(devices[2].toObject(), notStarted);
    QCOMPARE(devices[1].toObject().value("firmware").toString(), QStringLiteral("1.0.0"));
    QCOMPARE(devices[1].toObject().value("failureCause").toString(), QStringLiteral("refused"));
    QVERIFY(devices[1].toObject().value("clock").isNull());
}

// A lookup reply or an entry with an unpaired surrogate or a noncharacter: the report stays JSON that
// any reader takes (strict UTF-8, no "\ud800" escape), with U+FFFD in their place, and the table's
// columns stay where the header has them.
void FleetReportTest::unpairedSurrogates() {
    std::vector<DeviceRecord> devices = Records();
    // A high surrogate followed by a digit, a low one with nothing before it, and a noncharacter.
    for (const QChar c : {QChar(0xD800), QChar(0xDC00), QChar(0xFFFE)}) {
        // Copied from the failed record, so firmware "1.0.0" and the result "failed" are there to
        // measure the columns by.
        DeviceRecord d = devices[1];
        d.entry = c + QStringLiteral("127.0.7.9");
        d.address = d.entry;
        d.error = QStringLiteral("said ") + c;
        devices.push_back(d);
    }
    FleetReportFacts facts;
    facts.cloudserver = QStringLiteral("http://x/") + QChar(0xDBFF);
    const QByteArray json = FleetReport::Json(facts, devices);
    // Lower-cased first, so an escape is found whichever case its hex digits have.
    QVERIFY(!json.toLower().contains("\\ud") && !json.toLower().contains("\\ufffe"));
    // Stateless makes a sequence cut off at the end an error instead of keeping it for a next
    // call.
    QStringDecoder strict(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    // The decoder converts only when its result becomes a QString, so the type must be spelled
    // out, and hasError() asked afterwards.
    const QString text = strict(json);
    QVERIFY(!strict.hasError());
    const QString replaced = QChar(QChar::ReplacementCharacter) + QStringLiteral("127.0.7.9");
    // Indexes 3 to 5 are the added devices, behind the three from Records().
    for (qsizetype i = 3; i < 6; ++i)
        QCOMPARE(QJsonDocument::fromJson(json)
                     .object()
                     .value("devices")
                     .toArray()[i]
                     .toObject()
                     .value("entry")
                     .toString(),
                 replaced);
    QVERIFY(text.contains(QStringLiteral("http://x/") + QChar(QChar::ReplacementCharacter)));

    const QStringList lines = TableLines(devices);
    const qsizetype firmware = lines[0].indexOf(QStringLiteral("FIRMWARE"));
    const qsizetype result = lines[0].indexOf(QStringLiteral("RESULT"));
    for (qsizetype row = 4; row < 7; ++row) {
        QVERIFY2(lines[row].startsWith(replaced), qPrintable(lines[row]));
        QCOMPARE(lines[row].indexOf(QStringLiteral("1.0.0")), firmware);
        QCOMPARE(lines[row].indexOf(QStringLiteral("failed")), result);
    }
}

// Runs without a GUI application, so no display is needed.
QTEST_GUILESS_MAIN(FleetReportTest)
#include "FleetReportTest.moc"
