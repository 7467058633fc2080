#include "fleet/FleetConsole.h"

#include <QDateTime>

#include <algorithm>

namespace {

constexpr int kBarWidth = 20;

QString Fit(const QString& text, int width) {
    if (width <= 0)
        return {};
    if (text.size() <= width)
        return text;
    if (width <= 3)
        return text.left(width);
    return text.left(width - 3) + QStringLiteral("...");
}

QString Padded(const QString& text, int width) {
    return Fit(text, width).leftJustified(width, u' ');
}

QString MinutesSeconds(qint64 seconds) {
    return QStringLiteral("%1:%2").arg(seconds / 60).arg(seconds % 60, 2, 10, QChar(u'0'));
}

} // namespace

FleetConsole::FleetConsole(Mode mode, Sink sink, int columns, int rows)
    : m_mode(mode), m_sink(std::move(sink)), m_columns(std::max(columns, 20)), m_rows(std::max(rows, 4)),
      m_start(std::chrono::steady_clock::now()) {}

QString FleetConsole::Printable(const QString& text) {
    QString shown = text;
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

void FleetConsole::Write(const QString& text) {
    m_sink(text.toUtf8());
}

QString FleetConsole::Elapsed() const {
    const auto tenths =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - m_start)
            .count() /
        100;
    return QStringLiteral("[%1.%2 s]").arg(tenths / 10, 5).arg(tenths % 10);
}

void FleetConsole::Event(const DeviceRecord& device, const QString& text) {
    if (m_mode != Mode::Plain)
        return;
    const std::lock_guard<std::mutex> lock(m_mutex);
    Write(Elapsed() + u' ' + DeviceName(device) + QStringLiteral(": ") + Printable(text) + u'\n');
}

void FleetConsole::Note(const QString& text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    if (m_mode == Mode::Plain) {
        Write(Elapsed() + u' ' + Printable(text) + u'\n');
        return;
    }
    // Above the board: the board goes, the note stays, the next Draw puts the board below it.
    QString out;
    if (m_drawn > 0)
        out += QStringLiteral("\x1b[%1F").arg(m_drawn);
    out += QStringLiteral("\x1b[J") + Fit(Printable(text), m_columns - 1) + u'\n';
    m_drawn = 0;
    Write(out);
}

QString FleetConsole::BoardLine(const DeviceRecord& device) const {
    const int nameWidth = std::min(30, m_columns / 3);
    QString line = Padded(DeviceName(device), nameWidth) + u' ';
    const auto seconds = [&device]() -> qint64 {
        if (!device.started.isValid())
            return 0;
        const QDateTime end = device.finished.isValid() ? device.finished : QDateTime::currentDateTimeUtc();
        return device.started.secsTo(end);
    };
    QString state;
    switch (device.result) {
    case DeviceResult::Pending:
        if (!device.started.isValid()) {
            state = QStringLiteral("waiting for its turn");
        } else if (device.waiting && device.maximum > 0) {
            const int filled = kBarWidth * std::clamp(device.position, 0, device.maximum) / device.maximum;
            state = QStringLiteral("[") + QString(filled, u'#') + QString(kBarWidth - filled, u'.') +
                    QStringLiteral("] ") +
                    QStringLiteral("%1/%2 s, preparing").arg(device.position).arg(device.maximum + 1);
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
    const QString time = MinutesSeconds(seconds());
    const int stateWidth = m_columns - 1 - nameWidth - 1 - 1 - int(time.size());
    return line + Padded(Printable(state), stateWidth) + u' ' + time;
}

void FleetConsole::Draw(const std::vector<DeviceRecord>& devices) {
    if (m_mode != Mode::Live)
        return;
    // Devices under way first, then those done, then those still to come, as many as the terminal
    // holds above a line of counts: a board taller than the terminal could not be redrawn in place.
    std::vector<const DeviceRecord*> order;
    int underWay = 0, done = 0, failed = 0, toCome = 0;
    for (const DeviceRecord& d : devices) {
        if (d.result == DeviceResult::Pending && d.started.isValid())
            ++underWay;
        else if (d.result == DeviceResult::Pending)
            ++toCome;
        else if (d.result == DeviceResult::Prepared || d.result == DeviceResult::Ready)
            ++done;
        else
            ++failed;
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
    const int room = m_rows - 2;
    QStringList lines;
    for (const DeviceRecord* d : order) {
        if (int(lines.size()) >= room)
            break;
        lines << BoardLine(*d);
    }
    lines << Fit(QStringLiteral("%1 under way, %2 done, %3 not prepared, %4 to come")
                     .arg(underWay)
                     .arg(done)
                     .arg(failed)
                     .arg(toCome),
                 m_columns - 1);

    const std::lock_guard<std::mutex> lock(m_mutex);
    QString out;
    if (m_drawn > 0)
        out += QStringLiteral("\x1b[%1F").arg(m_drawn);
    for (const QString& line : lines)
        out += QStringLiteral("\x1b[2K") + line + u'\n';
    out += QStringLiteral("\x1b[J");
    m_drawn = int(lines.size());
    Write(out);
}

void FleetConsole::Summary(const std::vector<DeviceRecord>& devices) {
    const QStringList header = {QStringLiteral("DEVICE"), QStringLiteral("FIRMWARE"),
                                QStringLiteral("CLOCK"),  QStringLiteral("LINES"),
                                QStringLiteral("RESULT"), QStringLiteral("UPDATE PAGE / ERROR")};
    QList<QStringList> rows;
    for (const DeviceRecord& d : devices) {
        rows << QStringList{DeviceName(d),
                            Printable(d.firmwareRead ? d.firmware : QStringLiteral("-")),
                            ClockName(d.clock).isEmpty() ? QStringLiteral("-") : ClockName(d.clock),
                            d.transferred ? QString::number(d.listLength) : QStringLiteral("-"),
                            ResultName(d.result),
                            Printable(d.error.isEmpty() ? d.updatePage : d.error)};
    }
    // Columns as wide as their texts (within bounds); the last one is never cut, so a URL stays whole.
    QList<int> widths;
    for (qsizetype c = 0; c < header.size(); ++c) {
        int width = int(header[c].size());
        for (const QStringList& row : rows)
            width = std::max(width, int(row[c].size()));
        widths << std::min(width, c == 0 ? 40 : 24);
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
    m_drawn = 0;
    Write(out);
}
