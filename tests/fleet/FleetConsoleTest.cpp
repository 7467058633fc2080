// velora-fleet's console: texts from outside cannot steer the terminal, and the live board never
// grows past the terminal it is redrawn in, whatever size the terminal has at each redraw.
#include "fleet/FleetConsole.h"

#include <QRegularExpression>
#include <QtTest>

#include <algorithm>

namespace {

// Cells as the console must count them, counted here on their own: a code point from U+1100 up
// takes two, any other one.
int Cells(const QString& text) {
    int cells = 0;
    for (const char32_t cp : text.toUcs4())
        cells += cp < 0x1100 ? 1 : 2;
    return cells;
}

// What a terminal shows of the output: its lines without the cursor's control sequences.
QStringList Shown(const QByteArray& out) {
    static const QRegularExpression control(QStringLiteral("\x1b\\[[0-9]*[A-Za-z]"));
    QString text = QString::fromUtf8(out);
    text.remove(control);
    QStringList lines = text.split(u'\n');
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// The number in the cursor's move up at the start of a redraw; 0 without one.
int CursorUp(const QByteArray& out) {
    const QRegularExpressionMatch up =
        QRegularExpression(QStringLiteral("^\x1b\\[([0-9]+)F")).match(QString::fromUtf8(out));
    return up.hasMatch() ? up.captured(1).toInt() : 0;
}

DeviceRecord Device(const QString& address, const QString& serial = {}) {
    DeviceRecord d;
    d.entry = serial.isEmpty() ? address : serial;
    d.address = address;
    d.serial = serial;
    return d;
}

// A fleet with every kind of line: long names, wide and astral characters, a bar, long texts.
// A live console on a terminal whose size the test changes between draws; out holds what it wrote.
struct ResizableTerminal {
    explicit ResizableTerminal(FleetConsole::Size start) : size(start) {}

    FleetConsole::Size size;
    QByteArray out;
    FleetConsole console{FleetConsole::Mode::Live,
                         [this](const QByteArray& bytes, FleetConsole::Chunk) {
                             out += bytes;
                             return true;
                         },
                         [this] { return size; }};
};

std::vector<DeviceRecord> Fleet() {
    const QDateTime now = QDateTime::currentDateTimeUtc();
    std::vector<DeviceRecord> devices;
    devices.push_back(Device(QStringLiteral("127.0.7.101")));
    devices.back().started = now;
    devices.back().stage = QStringLiteral("Connecting to Velora...");
    devices.push_back(Device(QStringLiteral("255.255.255.255")));
    devices.back().started = now.addSecs(-95);
    devices.back().inWait = true;
    devices.back().maximum = 190;
    devices.back().position = 95;
    devices.push_back(Device(QStringLiteral("127.0.7.102"), QStringLiteral("東京東京-0001")));
    devices.back().started = now;
    devices.back().stage = QStringLiteral("ステータス: 接続しています");
    devices.push_back(Device({}, QStringLiteral("VEL-\U0001F600\U0001F600-0002")));
    devices.back().started = now;
    devices.back().stage = QStringLiteral("looking up its address");
    devices.push_back(Device(QStringLiteral("127.0.7.103")));
    devices.back().started = now.addSecs(-700);
    devices.back().finished = now;
    devices.back().result = DeviceResult::Failed;
    devices.back().error =
        QStringLiteral("Error: Cannot transfer update to your Velora! ") + QString(200, u'x');
    devices.push_back(
        Device(QStringLiteral("255.255.255.254"), QStringLiteral("VEL-0004-A-RATHER-LONG-SERIAL")));
    devices.back().started = now.addSecs(-191);
    devices.back().finished = now;
    devices.back().result = DeviceResult::Prepared;
    devices.back().updatePage = QStringLiteral("http://255.255.255.254:8080/update");
    devices.push_back(Device(QStringLiteral("127.0.7.105")));
    return devices;
}

} // namespace

class FleetConsoleTest : public QObject {
    Q_OBJECT
private slots:
    void printable_data();
    void printable();
    void boardFitsTheTerminal();
    void boardLinesFitAnyWidth_data();
    void boardLinesFitAnyWidth();
    void smallTerminalGetsLines_data();
    void smallTerminalGetsLines();
    void redrawAfterResize_data();
    void redrawAfterResize();
    void refusedBoardIsNotCounted();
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
    devices[7].inWait = true;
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
    QVERIFY(first.last().isEmpty());

    out.clear();
    console.Draw(devices);
    // The next board goes where the last one was.
    QVERIFY(out.startsWith("\x1b[9F"));
}

void FleetConsoleTest::boardLinesFitAnyWidth_data() {
    QTest::addColumn<int>("columns");
    for (const int columns : {10, 20, 39, 40, 41, 47, 60, 79, 80, 81, 120, 200})
        QTest::addRow("%d columns", columns) << columns;
}

void FleetConsoleTest::boardLinesFitAnyWidth() {
    QFETCH(int, columns);
    QByteArray out;
    FleetConsole console(
        FleetConsole::Mode::Live, [&out](const QByteArray& bytes) { out += bytes; }, columns, 30);
    const std::vector<DeviceRecord> devices = Fleet();
    console.Draw(devices);
    if (columns < FleetConsole::kBoardColumns) {
        // No board that cannot show a name: the events come as lines instead.
        QCOMPARE(out, QByteArray());
        return;
    }
    const QStringList lines = Shown(out);
    QCOMPARE(lines.size(), int(devices.size()) + 1);
    for (const QString& line : lines)
        QVERIFY2(Cells(line) <= columns - 1, qPrintable(line));
    // A device's line fills its row to the last cell but one: wide characters and astral ones
    // counted right, neither more nor less.
    for (qsizetype i = 0; i + 1 < lines.size(); ++i)
        QVERIFY2(Cells(lines[i]) == columns - 1, qPrintable(lines[i]));
    // Names whole, and addresses whole where a serial beside them has to give way.
    for (const char* name : {"127.0.7.101 ", "255.255.255.255 ", "127.0.7.102 ", "255.255.255.254 "})
        QVERIFY2(std::any_of(lines.begin(), lines.end(),
                             [name](const QString& line) { return line.startsWith(QLatin1String(name)); }),
                 name);
}

void FleetConsoleTest::smallTerminalGetsLines_data() {
    QTest::addColumn<int>("columns");
    QTest::addColumn<int>("rows");
    QTest::newRow("narrow") << FleetConsole::kBoardColumns - 1 << 24;
    QTest::newRow("very narrow") << 10 << 24;
    QTest::newRow("low") << 80 << FleetConsole::kBoardRows - 1;
}

void FleetConsoleTest::smallTerminalGetsLines() {
    QFETCH(int, columns);
    QFETCH(int, rows);
    ResizableTerminal terminal({100, 24});
    FleetConsole::Size& size = terminal.size;
    QByteArray& out = terminal.out;
    FleetConsole& console = terminal.console;
    const std::vector<DeviceRecord> devices = Fleet();
    console.Draw(devices);
    QVERIFY(!out.isEmpty());

    // The board stands; the terminal shrinks; the next event goes as a line, in place of the board.
    size = {columns, rows};
    out.clear();
    const QString error = QStringLiteral("error: No connection to Velora! (the whole text, however long)");
    console.Event(devices[0], error);
    QVERIFY2(out.startsWith("\x1b["), out.constData());
    QVERIFY(CursorUp(out) > 0);
    QVERIFY(out.contains("\x1b[J"));
    QStringList lines = Shown(out);
    QCOMPARE(lines.size(), 1);
    QVERIFY2(lines[0].endsWith(QStringLiteral("127.0.7.101: ") + error), qPrintable(lines[0]));

    // While it is small: no board, notes as lines, no cursor moved over them.
    out.clear();
    console.Draw(devices);
    console.Note(QStringLiteral("Interrupted"));
    QVERIFY2(!out.contains('\x1b'), out.constData());
    lines = Shown(out);
    QCOMPARE(lines.size(), 1);
    QVERIFY(lines[0].endsWith(QStringLiteral("] Interrupted")));

    // Room again: the board comes back below the lines, which stay.
    size = {100, 24};
    out.clear();
    console.Draw(devices);
    QCOMPARE(CursorUp(out), 0);
    QCOMPARE(Shown(out).size(), int(devices.size()) + 1);
    out.clear();
    console.Event(devices[0], error); // shown on the board, not as a line
    QCOMPARE(out, QByteArray());
}

void FleetConsoleTest::redrawAfterResize_data() {
    QTest::addColumn<int>("before");
    QTest::addColumn<int>("after");
    QTest::addColumn<int>("rows");
    QTest::newRow("same") << 80 << 80 << 24;
    QTest::newRow("narrower") << 120 << 50 << 24;
    QTest::newRow("narrower, rewrapped past the screen") << 200 << 40 << 12;
    QTest::newRow("to lines") << 120 << 30 << 24;
    QTest::newRow("wider") << 50 << 120 << 24;
}

void FleetConsoleTest::redrawAfterResize() {
    QFETCH(int, before);
    QFETCH(int, after);
    QFETCH(int, rows);
    ResizableTerminal terminal({before, rows});
    FleetConsole::Size& size = terminal.size;
    QByteArray& out = terminal.out;
    FleetConsole& console = terminal.console;
    const std::vector<DeviceRecord> devices = Fleet();
    console.Draw(devices);
    const QStringList drawn = Shown(out);
    QVERIFY(!drawn.isEmpty());

    // A reflowing terminal has wrapped each old line over as many rows as it needs at the new width.
    int occupied = 0;
    for (const QString& line : drawn)
        occupied += std::max(1, (Cells(line) + after - 1) / after);
    size.columns = after;
    out.clear();
    console.Draw(devices);
    QCOMPARE(CursorUp(out), std::min(occupied, rows));
    QVERIFY2(out.contains("F\x1b[J"), out.constData());
    for (const QString& line : Shown(out))
        QVERIFY2(Cells(line) <= after - 1, qPrintable(line));
}

void FleetConsoleTest::refusedBoardIsNotCounted() {
    bool refuse = false;
    QByteArray out;
    FleetConsole console(
        FleetConsole::Mode::Live,
        [&](const QByteArray& bytes, FleetConsole::Chunk chunk) {
            if (refuse && chunk == FleetConsole::Chunk::Board)
                return false;
            out += bytes;
            return true;
        },
        [] {
            return FleetConsole::Size{80, 24};
        });
    std::vector<DeviceRecord> devices = Fleet();
    console.Draw(devices);
    const int first = int(Shown(out).size());

    // An output still busy with that board refuses a taller one: what stands is still the first.
    refuse = true;
    devices.resize(devices.size() + 5, Device(QStringLiteral("127.0.7.106")));
    console.Draw(devices);
    refuse = false;
    out.clear();
    console.Draw(devices);
    QCOMPARE(CursorUp(out), first);
    out.clear();
    console.Draw(devices);
    QCOMPARE(CursorUp(out), int(devices.size()) + 1);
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
