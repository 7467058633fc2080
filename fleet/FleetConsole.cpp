#include "fleet/FleetConsole.h"

#include "fleet/DeviceColumns.h"
#include "platform/Text.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr int kBarWidth = 20;
constexpr int kShortestBar = 5;
// An address of four numbers, whole; longer names (a serial beside it) are cut to the room left.
constexpr int kNameWidth = 15;
constexpr int kWidestName = 30;
// A size beyond any screen is a wrong answer; it must not make every redraw megabytes.
constexpr int kLargestSide = 512;

// Terminal cells, counted so that nothing ever wraps: from U+1100 on (where the wide scripts begin)
// every code point counts two, below it one; a surrogate pair is one code point. U+FFFD, which
// Printable puts for what a terminal cannot show, is one cell in every terminal.
int Width(char16_t c) {
    return c < 0x1100 || c == QChar::ReplacementCharacter ? 1 : 2;
}

int Cells(const QString& text) {
    int cells = 0;
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i].isHighSurrogate() && i + 1 < text.size() && text[i + 1].isLowSurrogate()) {
            ++i;
            cells += 2;
        } else {
            cells += Width(text[i].unicode());
        }
    }
    return cells;
}

// text in at most width cells, its cut marked by "...".
QString Fit(const QString& text, int width) {
    if (width <= 0)
        return {};
    if (Cells(text) <= width)
        return text;
    const int room = width > 3 ? width - 3 : width;
    int cells = 0;
    qsizetype end = 0;
    while (end < text.size()) {
        const bool pair =
            text[end].isHighSurrogate() && end + 1 < text.size() && text[end + 1].isLowSurrogate();
        const int next = pair ? 2 : Width(text[end].unicode());
        if (cells + next > room)
            break;
        cells += next;
        end += pair ? 2 : 1;
    }
    return width > 3 ? text.left(end) + QStringLiteral("...") : text.left(end);
}

QString Padded(const QString& text, int width) {
    const QString fitted = Fit(text, width);
    return fitted + QString(std::max(0, width - Cells(fitted)), u' ');
}

// A device's name in width cells: an address with a serial beside it loses the serial first, since
// the address is what the line must show whole.
QString BoardName(const DeviceRecord& device, int width) {
    const QString name = FleetConsole::DeviceName(device);
    if (Cells(name) <= width || device.serial.isEmpty() || device.address.isEmpty())
        return Fit(name, width);
    const QString address = FleetConsole::Printable(device.address);
    return Cells(address) + 5 > width ? Fit(address, width) : Fit(name, width); // 5: " (..."
}

QString MinutesSeconds(qint64 seconds) {
    seconds = std::max<qint64>(seconds, 0);
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace

FleetConsole::FleetConsole(Mode mode, Sink sink, int columns, int rows)
    : FleetConsole(
          mode,
          [sink = std::move(sink)](const QByteArray& bytes, Chunk) {
              sink(bytes);
              return true;
          },
          [columns, rows] {
              return Size{columns, rows};
          }) {}

FleetConsole::FleetConsole(Mode mode, Output output, SizeSource size)
    : m_mode(mode), m_output(std::move(output)), m_size(std::move(size)),
      m_start(std::chrono::steady_clock::now()) {}

QString FleetConsole::Printable(const QString& text) {
    QString shown = Text::ValidUnicode(text);
    for (QChar& c : shown) {
        const QChar::Category category = c.category();
        if (category == QChar::Other_Control || category == QChar::Other_Format ||
            category == QChar::Separator_Line || category == QChar::Separator_Paragraph)
            c = u'?';
    }
    return shown;
}

QString FleetConsole::DeviceName(const DeviceRecord& device) {
    if (device.serial.isEmpty())
        return Printable(device.entry);
    if (device.address.isEmpty())
        return Printable(device.serial);
    return Printable(device.address + QStringLiteral(" (") + device.serial + u')');
}

bool FleetConsole::Write(const QString& text, Chunk chunk) {
    return m_output(text.toUtf8(), chunk);
}

QString FleetConsole::Elapsed() const {
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count() /
        100;
    return QStringLiteral("[%1.%2 s]").arg(tenths / 10, 5).arg(tenths % 10);
}

QString FleetConsole::PlainLine(const QString& text) const {
    return Elapsed() + u' ' + text + u'\n';
}

FleetConsole::Size FleetConsole::CurrentSize() const {
    Size size = m_size();
    size.columns = size.columns > 0 ? std::min(size.columns, kLargestSide) : 80;
    size.rows = size.rows > 0 ? std::min(size.rows, kLargestSide) : 24;
    return size;
}

bool FleetConsole::BoardFits(const Size& size) {
    return size.columns >= kBoardColumns && size.rows >= kBoardRows;
}

QString FleetConsole::Erase(const Size& size) const {
    if (m_board.empty())
        return {};
    // Each line was narrower than the terminal it was drawn in; a terminal made narrower since has
    // wrapped it anew over as many rows as it now needs. Above the screen's top the cursor cannot go.
    int rows = 0;
    for (const int cells : m_board)
        rows += std::max(1, (cells + size.columns - 1) / size.columns);
    return QStringLiteral("\x1b[%1F\x1b[J").arg(std::min(rows, size.rows));
}

void FleetConsole::Event(const DeviceRecord& device, const QString& text) {
    const QString line = DeviceName(device) + QStringLiteral(": ") + Printable(text);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Plain) {
        Write(PlainLine(line), Chunk::Text);
        return;
    }
    const Size size = CurrentSize();
    if (BoardFits(size))
        return;
    // Too small for the board: a whole line, wrapped by the terminal as it likes (it is never
    // redrawn), after the board that stood there goes.
    if (Write(Erase(size) + PlainLine(line), Chunk::Text))
        m_board.clear();
}

void FleetConsole::Note(const QString& text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Plain) {
        Write(PlainLine(Printable(text)), Chunk::Text);
        return;
    }
    // Above the board: the board goes, the note stays whole (it is never redrawn), the next Draw
    // puts the board below it.
    const Size size = CurrentSize();
    const QString line = BoardFits(size) ? Printable(text) + u'\n' : PlainLine(Printable(text));
    if (Write(Erase(size) + line, Chunk::Text))
        m_board.clear();
}

QString FleetConsole::BoardLine(const DeviceRecord& device, int nameWidth, int columns) {
    const qint64 seconds = [&device]() -> qint64 {
        if (!device.started.isValid())
            return 0;
        const QDateTime end = device.finished.isValid() ? device.finished : QDateTime::currentDateTimeUtc();
        return device.started.secsTo(end);
    }();
    const QString time = MinutesSeconds(seconds);
    const int stateWidth = columns - 1 - nameWidth - 1 - 1 - Cells(time);
    QString state;
    switch (device.result) {
    case DeviceResult::Pending:
        if (!device.started.isValid()) {
            state = QStringLiteral("waiting for its turn");
        } else if (device.inWait && device.maximum > 0) {
            const int position = std::clamp(device.position, 0, device.maximum);
            const QString count = QStringLiteral("%1/%2 s").arg(position).arg(device.maximum + 1);
            const QString counted = count + QStringLiteral(", preparing");
            // The bar as wide as the line leaves it, up to its own width; the count alone where
            // not even a short bar fits.
            const int bar = std::min(kBarWidth, stateWidth - 3 - Cells(counted));
            if (bar >= kShortestBar) {
                const int filled = bar * position / device.maximum;
                state = u'[' + QString(filled, u'#') + QString(bar - filled, u'.') + QStringLiteral("] ") +
                        counted;
            } else {
                state = count;
            }
        } else if (device.attempt > 1) {
            state = QStringLiteral("attempt %1/%2: ").arg(device.attempt).arg(device.attemptsAllowed) +
                    device.stage;
        } else {
            state = device.stage;
        }
        break;
    case DeviceResult::Prepared:
    case DeviceResult::Ready:
        state = ResultName(device.result) + u' ' + device.updatePage;
        break;
    default:
        state = ResultName(device.result) +
                (device.error.isEmpty() ? QString() : QStringLiteral(": ") + device.error);
        break;
    }
    // The last Fit holds a line within the terminal whatever its time says.
    return Fit(Padded(BoardName(device, nameWidth), nameWidth) + u' ' + Padded(Printable(state), stateWidth) +
                   u' ' + time,
               columns - 1);
}

void FleetConsole::Draw(const std::vector<DeviceRecord>& devices) {
    if (m_mode != Mode::Live)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    const Size size = CurrentSize();
    if (!BoardFits(size)) {
        // Lines from here on: the board goes, with nothing left of it on the screen.
        if (!m_board.empty() && Write(Erase(size), Chunk::Text))
            m_board.clear();
        return;
    }
    // Devices under way first, then those done, then those still to come, as many as the terminal
    // holds above a line of counts: a board taller than the terminal could not be redrawn in place.
    std::vector<const DeviceRecord*> order;
    int underWay = 0, done = 0, failed = 0, toCome = 0;
    int longestName = 0;
    for (const DeviceRecord& d : devices) {
        if (d.result == DeviceResult::Pending && d.started.isValid())
            ++underWay;
        else if (d.result == DeviceResult::Pending)
            ++toCome;
        else if (d.result == DeviceResult::Prepared || d.result == DeviceResult::Ready ||
                 d.result == DeviceResult::Skipped)
            ++done;
        else
            ++failed;
        longestName = std::max(longestName, Cells(DeviceName(d)));
    }
    const auto rank = [](const DeviceRecord& d) {
        if (d.result == DeviceResult::Pending)
            return d.started.isValid() ? 0 : 2;
        return 1;
    };
    for (int r = 0; r < 3; ++r)
        for (const DeviceRecord& d : devices)
            if (rank(d) == r)
                order.push_back(&d);
    // Names as wide as the longest of them, the whole fleet's so the columns stay put, within a
    // third of the line; an address always whole.
    const int nameWidth =
        std::min(longestName, std::max(kNameWidth, std::min(kWidestName, (size.columns - 1) / 3)));
    const int room = size.rows - 2;
    QStringList lines;
    for (const DeviceRecord* d : order) {
        if (int(lines.size()) >= room)
            break;
        lines << BoardLine(*d, nameWidth, size.columns);
    }
    lines << Fit(QStringLiteral("%1 under way, %2 done, %3 not prepared, %4 to come")
                     .arg(underWay)
                     .arg(done)
                     .arg(failed)
                     .arg(toCome),
                 size.columns - 1);

    QString out = m_board.empty() ? QStringLiteral("\x1b[J") : Erase(size);
    std::vector<int> cells;
    for (const QString& line : lines) {
        out += line + u'\n';
        cells.push_back(Cells(line));
    }
    if (Write(out, Chunk::Board))
        m_board = std::move(cells);
}

void FleetConsole::Summary(const std::vector<DeviceRecord>& devices) {
    QStringList header;
    QList<int> limits;
    for (const DeviceColumn& column : DeviceColumns::All()) {
        if (column.heading.isEmpty())
            continue;
        header << column.heading;
        limits << column.maxWidth;
    }
    QList<QStringList> rows;
    for (const DeviceRecord& d : devices) {
        QStringList row;
        for (const DeviceColumn& column : DeviceColumns::All())
            if (!column.heading.isEmpty())
                row << Printable(column.cell(d));
        rows << row;
    }
    // Columns as wide as their texts (within bounds); the last one is never cut, so a URL stays whole.
    QList<int> widths;
    for (qsizetype c = 0; c < header.size(); ++c) {
        int width = Cells(header[c]);
        for (const QStringList& row : rows)
            width = std::max(width, Cells(row[c]));
        widths << std::min(width, limits[c]);
    }
    QString out;
    const auto addRow = [&](const QStringList& row) {
        QString line;
        for (qsizetype c = 0; c + 1 < row.size(); ++c)
            line += Padded(row[c], widths[c]) + QStringLiteral("  ");
        line += row.last();
        out += line + u'\n';
    };
    addRow(header);
    for (const QStringList& row : rows)
        addRow(row);
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (Write(out, Chunk::Text))
        m_board.clear();
}
