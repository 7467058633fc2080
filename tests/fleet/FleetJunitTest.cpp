// velora-fleet's JUnit XML as a CI reads it: valid against the Jenkins/Ant schema, one case per
// device with its outcome, time and error text, counts that agree with the cases, and a document
// that stays well-formed whatever text a device or a user gave.
#include "fleet/FleetJunit.h"

#include <QMap>
#include <QProcess>
#include <QStandardPaths>
#include <QTemporaryDir>
#include <QXmlStreamReader>
#include <QtTest>

#include <tuple>

namespace {

// The device times below are milliseconds from here. The 250 ms show that the suite's timestamp
// drops the fraction: it is expected to end in 10:02:11.
const QDateTime kStart = QDateTime(QDate(2026, 12, 17), QTime(10, 2, 11, 250), Qt::UTC);

// A case as read back; outcome is the child's element name, empty for a pass.
struct Case {
    // The order matters: the tables below fill these fields by position.
    QString classname, name, time, outcome, type, message, text;
    bool operator==(const Case& o) const {
        return std::tie(classname, name, time, outcome, type, message, text) ==
               std::tie(o.classname, o.name, o.time, o.outcome, o.type, o.message, o.text);
    }
};

// QCOMPARE finds this by the argument's type and prints both cases when they differ; without it a
// failure would not show their contents.
char* toString(const Case& c) {
    return QTest::toString(
        QStringList{c.classname, c.name, c.time, c.outcome, c.type, c.message, c.text}.join(
            QStringLiteral(" | ")));
}

// What Read found in one document; an empty error means that nothing was wrong with its form.
struct Suite {
    QMap<QString, QString> attributes;
    QMap<QString, QString> properties;
    QList<Case> cases;
    QString error; // the reader's, or what is out of place
};

// A missing attribute reads as an empty text, so for a case the two look the same. The suite's own
// attributes are kept as a map, where a missing one can be told from an empty one.
QString Attribute(const QXmlStreamReader& xml, const char* name) {
    return xml.attributes().value(QLatin1String(name)).toString();
}

// Flat: where the elements may stand is the schema's to check.
Suite Read(const QByteArray& bytes) {
    Suite suite;
    QXmlStreamReader xml(bytes);
    int suites = 0;
    // Ends at the document's end or at the first XML error, which is picked up after the loop.
    while (!xml.atEnd()) {
        if (xml.readNext() != QXmlStreamReader::StartElement)
            continue;
        const QString element = xml.name().toString();
        if (element == "testsuite") {
            ++suites;
            // Takes whatever attributes are there, so the later comparison also notices one that
            // should not be.
            for (const QXmlStreamAttribute& a : xml.attributes())
                suite.attributes.insert(a.name().toString(), a.value().toString());
        } else if (element == "property") {
            suite.properties.insert(Attribute(xml, "name"), Attribute(xml, "value"));
        } else if (element == "testcase") {
            Case c;
            c.classname = Attribute(xml, "classname");
            c.name = Attribute(xml, "name");
            c.time = Attribute(xml, "time");
            suite.cases << c;
        } else if (element == "failure" || element == "error" || element == "skipped") {
            // The loop does not follow nesting: an outcome belongs to the case read last. A second
            // outcome for the same case would otherwise silently replace the first.
            if (suite.cases.isEmpty() || !suite.cases.last().outcome.isEmpty()) {
                suite.error = element + " outside a case or a second one in a case";
                continue;
            }
            Case& c = suite.cases.last();
            c.outcome = element;
            c.type = Attribute(xml, "type");
            c.message = Attribute(xml, "message");
            // Reads up to the closing tag and sets the reader's error if a child element comes
            // first, so markup in an error text that was not escaped shows up here.
            c.text = xml.readElementText();
        } else if (element != "testsuites" && element != "properties") {
            suite.error = "unexpected element " + element;
        }
    }
    // The reader's error goes first: a document broken off early may also have a wrong number of
    // suites, which would hide the cause.
    if (xml.hasError())
        suite.error = xml.errorString();
    else if (suites != 1)
        suite.error = QStringLiteral("%1 test suites").arg(suites);
    return suite;
}

// The schema check; the test fails when xmllint is missing, since scripts/setup installs it.
void Validate(const QList<QByteArray>& documents) {
#ifdef _WIN32
    // Leaves just this function. Both tests call it last, so their comparisons have been made by
    // then.
    QSKIP("xmllint is the Linux build's; the Windows build checks the document by reading it back only");
#endif
    const QString xmllint = QStandardPaths::findExecutable(QStringLiteral("xmllint"));
    if (xmllint.isEmpty())
        QFAIL("xmllint not found: install libxml2-utils (scripts/setup does)");
    QTemporaryDir dir;
    QVERIFY(dir.isValid());
    for (const QByteArray& bytes : documents) {
        // The same name for each document: opening for writing empties the file, so a shorter
        // document keeps no tail of a longer one.
        QFile file(dir.filePath(QStringLiteral("fleet.xml")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
        // Closed before xmllint starts, so that no bytes are still waiting in the buffer.
        file.close();
        QProcess process;
        // xmllint tells schema violations on its error output; merged, they get into the failure
        // message below.
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(xmllint, {QStringLiteral("--noout"), QStringLiteral("--schema"),
                                QStringLiteral(VELORA_JUNIT_XSD), file.fileName()});
        // No time limit of its own; false here means that the program could not be started or
        // waited for.
        QVERIFY2(process.waitForFinished(-1), qPrintable(process.errorString()));
        QVERIFY2(process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0,
                 (process.readAll() + "\n" + bytes).constData());
    }
}

// The times are offsets from kStart in milliseconds; -1 leaves the time unset, as for a device
// that never started or never finished.
DeviceRecord Device(const QString& entry, const QString& address, DeviceResult result, const QString& error,
                    qint64 startedMs = -1, qint64 finishedMs = -1) {
    DeviceRecord device;
    device.entry = entry;
    device.address = address;
    device.result = result;
    device.error = error;
    if (startedMs >= 0)
        device.started = kStart.addMSecs(startedMs);
    if (finishedMs >= 0)
        device.finished = kStart.addMSecs(finishedMs);
    return device;
}

} // namespace

// cases() holds the mapping from device results to JUnit outcomes, hostileText() the escaping.
// Both read the document back first and then have the schema checked.
class FleetJunitTest : public QObject {
    Q_OBJECT
private slots:
    void cases();
    void hostileText();
};

void FleetJunitTest::cases() {
    const QString unsupported = QStringLiteral("Firmware of your Velora is not supported for this update!");
    const QString vf = QStringLiteral("velora-fleet");
    struct Row {
        bool dryRun;
        DeviceRecord device;
        Case expected;
    };
    // A case's time is the end less the start in seconds: 1236067 - 1500 = 1234567 ms gives
    // "1234.567". Its name is the entry, with the address in brackets when there is one and it
    // differs from the entry. dryRun says which of the two documents the row goes into.
    const Row rows[] = {
        // A real run: prepared passes, ready cannot come from it and is not let pass.
        {false,
         Device("VEL-0001", "192.168.1.20", DeviceResult::Prepared, "", 0, 192000),
         {vf, "VEL-0001 (192.168.1.20)", "192.000", "", "", "", ""}},
        {false,
         Device("192.168.1.21", "192.168.1.21", DeviceResult::Failed, unsupported, 0, 40),
         {vf, "192.168.1.21", "0.040", "failure", "failed", unsupported, unsupported}},
        {false,
         Device("velora.lan", "", DeviceResult::Interrupted, "interrupted during its wait", 1500, 1236067),
         {vf, "velora.lan", "1234.567", "failure", "interrupted", "interrupted during its wait",
          "interrupted during its wait"}},
        // No error text: the result's word is the message, the text stays empty.
        {false,
         Device("VEL-0003", "192.168.1.23", DeviceResult::Interrupted, "", 10, 20),
         {vf, "VEL-0003 (192.168.1.23)", "0.010", "failure", "interrupted", "interrupted", ""}},
        {false,
         Device("VEL-0002", "", DeviceResult::NotStarted, "interrupted before its run"),
         {vf, "VEL-0002", "0.000", "skipped", "", "interrupted before its run", ""}},
        // Started but never finished, and a clock that stepped back: no time rather than a wrong one.
        {false,
         Device("VEL-0004", "192.168.1.24", DeviceResult::Pending, "", 100),
         {vf, "VEL-0004 (192.168.1.24)", "0.000", "skipped", "", "pending", ""}},
        {false,
         Device("192.168.1.25", "", DeviceResult::Failed, "no answer", 5000, 4000),
         {vf, "192.168.1.25", "0.000", "failure", "failed", "no answer", "no answer"}},
        // A failure's cause and what reached the device stand below its error.
        {false,
         [] {
             // The text has the error, then a line for the cause, then one for what was written.
             // Rows that leave the cause at its default expect the error alone.
             DeviceRecord d = Device("192.168.1.27", "", DeviceResult::Failed, "transfer", 0, 1);
             d.cause = FailureCause::AfterWrite;
             d.clockPushSent = true;
             d.list = CommandList::Partial;
             return d;
         }(),
         {vf, "192.168.1.27", "0.001", "failure", "failed", "transfer",
          "transfer\ncause: after a write\nwritten to the device: the clock push, DEL dcmds and part of the "
          "list"}},
        {false,
         [] {
             // Nothing is marked as sent here, and the report has to say so in words and not leave
             // the line out.
             DeviceRecord d = Device("192.168.1.28", "", DeviceResult::Failed, "closed", 0, 1);
             d.cause = FailureCause::Network;
             return d;
         }(),
         {vf, "192.168.1.28", "0.001", "failure", "failed", "closed",
          "closed\ncause: network\nwritten to the device: nothing"}},
        // Another entry's device: skipped, no failure.
        {false,
         Device("VEL-0006", "192.168.1.20", DeviceResult::Skipped, "the same device as \"VEL-0001\"", 0, 0),
         {vf, "VEL-0006 (192.168.1.20)", "0.000", "skipped", "", "the same device as \"VEL-0001\"", ""}},
        {false,
         Device("VEL-0005", "192.168.1.26", DeviceResult::Ready, "", 0, 900),
         {vf, "VEL-0005 (192.168.1.26)", "0.900", "error", "unexpected result", "ready in a real run", ""}},
        // A dry run: ready passes, prepared does not.
        {true,
         Device("VEL-0001", "192.168.1.20", DeviceResult::Ready, "", 0, 5000),
         {vf, "VEL-0001 (192.168.1.20)", "5.000", "", "", "", ""}},
        {true,
         Device("VEL-0002", "192.168.1.22", DeviceResult::Prepared, "", 0, 7000),
         {vf, "VEL-0002 (192.168.1.22)", "7.000", "error", "unexpected result", "prepared in a dry run", ""}},
        {true,
         Device("192.168.1.21", "", DeviceResult::Failed, unsupported, 100, 350),
         {vf, "192.168.1.21", "0.250", "failure", "failed", unsupported, unsupported}},
    };
    // Each run's own facts: the suite's time runs from the start to the last device's end.
    const struct {
        bool dryRun;
        QString hostname;
        // The latest end, not the sum of the cases: the dry run's devices end at 5000, 7000 and
        // 350 ms, so 7.000, while their own times add up to 12.250.
        QString time;
    } runs[] = {{false, "ci-runner-7", "1236.067"}, {true, "", "7.000"}};

    QList<QByteArray> documents;
    for (const auto& run : runs) {
        const QString what = run.dryRun ? QStringLiteral("dry run") : QStringLiteral("real run");
        std::vector<DeviceRecord> devices;
        QList<Case> expected;
        QMap<QString, int> outcomes;
        for (const Row& row : rows) {
            if (row.dryRun != run.dryRun)
                continue;
            devices.push_back(row.device);
            expected << row.expected;
            // The expected counts come from the table, so a new row needs no number changed.
            // Passes are counted under the empty outcome, which is not looked up. The real run has
            // 11 cases: 6 failures, 3 skipped, 1 error and 1 pass.
            ++outcomes[row.expected.outcome];
        }
        FleetJunitFacts facts;
        facts.started = kStart;
        facts.dryRun = run.dryRun;
        facts.hostname = run.hostname;
        const QByteArray xml = FleetJunit::Xml(facts, devices);
        const Suite suite = Read(xml);
        // Checked first, since the comparisons below would say little about a document that could
        // not be read.
        QVERIFY2(suite.error.isEmpty(), qPrintable(what + ": " + suite.error));

        QMap<QString, QString> attributes{
            {"name", "velora-fleet"},
            {"tests", QString::number(devices.size())},
            {"failures", QString::number(outcomes.value("failure"))},
            {"errors", QString::number(outcomes.value("error"))},
            {"skipped", QString::number(outcomes.value("skipped"))},
            {"time", run.time},
            {"timestamp", "2026-12-17T10:02:11"},
        };
        // Without a host name the attribute has to be absent, not empty; the comparison of whole
        // maps tells the two apart.
        if (!run.hostname.isEmpty())
            attributes.insert("hostname", run.hostname);
        QCOMPARE(suite.attributes, attributes);
        QCOMPARE(suite.properties, (QMap<QString, QString>{{"dryRun", run.dryRun ? "true" : "false"}}));
        // The sizes have to agree before the loop below may index both lists.
        QCOMPARE(suite.cases.size(), expected.size());
        for (qsizetype i = 0; i < expected.size(); ++i)
            QCOMPARE(suite.cases[i], expected[i]);
        // Kept until both runs have been compared; the schema check then takes the documents
        // together.
        documents << xml;
    }
    Validate(documents);
}

void FleetJunitTest::hostileText() {
    // What XML 1.0 can carry comes back as it was (CR included); C0 controls come back as \xHH,
    // U+FFFE, U+FFFF and unpaired surrogates as U+FFFD; a surrogate pair, DEL and a C1 control stay.
    const QString given = QStringLiteral("a") + QChar(0) + QStringLiteral("b\x01\x1b[31m]]></failure>") +
                          QStringLiteral("<x a=\"1\" b='2'>&amp;&#0;\r\n\t") + QChar(0xFFFE) + QChar(0xFFFF) +
                          QChar(0xD800) + QStringLiteral("x") + QChar(0xDC00) +
                          QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0x7F) + QChar(0x85) +
                          QStringLiteral("end\r");
    // The doubled backslashes stand for a visible \x00, four plain characters. The text goes into
    // attributes and into an element, where a parser changes different things: a bare CR LF
    // becomes LF, and a bare tab or line break in an attribute becomes a space. They come back
    // unchanged only if written as character references.
    const QString shown = QStringLiteral("a\\x00b\\x01\\x1B[31m]]></failure>") +
                          QStringLiteral("<x a=\"1\" b='2'>&amp;&#0;\r\n\t") + QChar(0xFFFD) + QChar(0xFFFD) +
                          QChar(0xFFFD) + QStringLiteral("x") + QChar(0xFFFD) +
                          QString::fromUtf8("\xF0\x9F\x98\x80") + QChar(0x7F) + QChar(0x85) +
                          QStringLiteral("end\r");

    FleetJunitFacts facts;
    facts.started = kStart;
    facts.hostname = given;
    // The quote before the first address makes it differ from the entry, so it is shown in
    // brackets and the name carries the text twice. The second device has no address and puts the
    // text into the message of a skipped case.
    const std::vector<DeviceRecord> devices = {
        Device(given, QStringLiteral("\"") + given, DeviceResult::Failed, given, 0, 1),
        Device(given, "", DeviceResult::NotStarted, given),
    };
    const QByteArray xml = FleetJunit::Xml(facts, devices);
    const Suite suite = Read(xml);
    QVERIFY2(suite.error.isEmpty(), qPrintable(suite.error));
    QCOMPARE(suite.attributes.value("hostname"), shown);
    QCOMPARE(suite.cases.size(), 2);
    // The failure has the text both as an attribute and as the element's content, so both ways of
    // escaping are compared here.
    QCOMPARE(suite.cases[0], (Case{"velora-fleet", shown + " (\"" + shown + ")", "0.001", "failure", "failed",
                                   shown, shown}));
    QCOMPARE(suite.cases[1], (Case{"velora-fleet", shown, "0.000", "skipped", "", shown, ""}));
    // xmllint is a second parser besides Qt's, so the document has to be well-formed for both.
    Validate({xml});
}

// Runs without a GUI application object, so the test needs no display.
QTEST_GUILESS_MAIN(FleetJunitTest)
#include "FleetJunitTest.moc"
