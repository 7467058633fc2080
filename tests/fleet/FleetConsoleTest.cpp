// velora-fleet's console: texts from outside cannot steer the terminal, and the live board never
// grows past the terminal it is redrawn in.
#include "fleet/FleetConsole.h"

#include <QRegularExpression>
#include <QtTest>

class FleetConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void printable_data();
    void printable();
    void boardFitsTheTerminal();
    void plainLinePerEvent();
};

void FleetConsoleTest::printable_data() {
    QTest::addColumn<QString>("text");
    QTest::addColumn<QString>("shown");
    QTest::newRow("plain") << QStringLiteral("Öffne 192.168.1.20") << QStringLiteral("Öffne 192.168.1.20");
    QTest::newRow("title escape") << QStringLiteral("\x1b]0;owned\x07") << QStringLiteral("?]0;owned?");
    QTest::newRow("cursor escape, C1 form") << QStringLiteral("a\u009b2Jb") << QStringLiteral("a?2Jb");
    QTest::newRow("line breaks") << QStringLiteral("a\r\nb") << QStringLiteral("a??b");
    QTest::newRow("bidi override") << QStringLiteral("a\u202eb") << QStringLiteral("a?b");
}

void FleetConsoleTest::printable() {
    QFETCH(QString, text);
    QFETCH(QString, shown);
    QCOMPARE(FleetConsole::Printable(text), shown);
}

void FleetConsoleTest::boardFitsTheTerminal() {
    QByteArray out;
    FleetConsole console(
        FleetConsole::Mode::Live, [&out](const QByteArray& bytes) { out += bytes; }, 80, 10);
    std::vector<DeviceRecord> devices(50);
    for (size_t i = 0; i < devices.size(); ++i) {
        devices[i].entry = QStringLiteral("127.0.3.%1").arg(i + 1);
        devices[i].address = devices[i].entry;
    }
    devices[7].started = QDateTime::currentDateTimeUtc();
    devices[7].stage = QStringLiteral("Update transfered. Preparing update, please wait... and a long tail");
    devices[7].waiting = true;
    devices[7].maximum = 190;
    devices[7].position = 95;
    devices[3].entry = QStringLiteral("\x1b[2J");
    devices[3].result = DeviceResult::Failed;

    console.Draw(devices);
    const QStringList first = QString::fromUtf8(out).split(u'\n');
    // The board's lines (the terminal's rows less one for the cursor) and what follows the last.
    QCOMPARE(first.size(), 10);
    const QRegularExpression control(QStringLiteral("\x1b\\[[0-9]*[A-Za-z]"));
    for (QString line : first) {
        line.remove(control);
        QVERIFY2(line.size() <= 79, qPrintable(line));
        QVERIFY(!line.contains(u'\x1b'));
    }
    // The device under way comes first, with its bar half full.
    QVERIFY(first[0].contains(QStringLiteral("127.0.3.8")));
    QVERIFY2(first[0].contains(QStringLiteral("[##########..........] 95/191 s")), qPrintable(first[0]));
    QVERIFY(first.last().isEmpty() || first.last() == QStringLiteral("\x1b[J"));

    out.clear();
    console.Draw(devices);
    // The next board goes where the last one was.
    QVERIFY(out.startsWith("\x1b[9F"));
}

void FleetConsoleTest::plainLinePerEvent() {
    QByteArray out;
    FleetConsole console(FleetConsole::Mode::Plain, [&out](const QByteArray& bytes) { out += bytes; });
    DeviceRecord device;
    device.entry = QStringLiteral("VEL-0001");
    device.serial = device.entry;
    device.address = QStringLiteral("127.0.3.1");
    console.Event(device, QStringLiteral("error: No connection to Velora!"));
    console.Draw({device}); // nothing to redraw in plain output
    QVERIFY(QRegularExpression(
                QStringLiteral("^\\[ +[0-9]+\\.[0-9] s\\] 127\\.0\\.3\\.1 \\(VEL-0001\\): error: No "
                               "connection to Velora!\\n$"))
                .match(QString::fromUtf8(out))
                .hasMatch());
}

QTEST_GUILESS_MAIN(FleetConsoleTest)
#include "FleetConsoleTest.moc"
