// velora-fleet's output. On a terminal (Live) each device has a line of its own, redrawn in place
// with its stage, the wait's bar and its time; elsewhere (Plain: a pipe, a CI log) every event is a
// line of its own. Texts from outside (device texts, lookup replies, file names) are shown with
// their control characters replaced, so none can move the cursor or retitle the terminal.
#pragma once

#include "fleet/DeviceRecord.h"

#include <QByteArray>
#include <QString>

#include <chrono>
#include <functional>
#include <mutex>
#include <vector>

class FleetConsole {
public:
    enum class Mode { Live, Plain };
    using Sink = std::function<void(const QByteArray& utf8)>;

    // columns and rows: the terminal's size (Live only).
    FleetConsole(Mode mode, Sink sink, int columns = 80, int rows = 24);

    Mode GetMode() const { return m_mode; }

    // A device's event: a line in Plain mode; Live shows it at the next Draw.
    void Event(const DeviceRecord& device, const QString& text);
    // A line of the fleet's own (the download, an interrupt), in both modes.
    void Note(const QString& text);
    // Live: the board of every device, in place of the one drawn before.
    void Draw(const std::vector<DeviceRecord>& devices);
    // The closing table: device, firmware, clock, lines sent, result, update page or error.
    void Summary(const std::vector<DeviceRecord>& devices);

    // text with every control character (C0, DEL, C1, and the invisible format characters such as
    // bidirectional overrides) replaced by "?".
    static QString Printable(const QString& text);
    // The short name a line and the table show for a device: its address, with the serial it was
    // looked up by.
    static QString DeviceName(const DeviceRecord& device);

private:
    void Write(const QString& text);
    QString Elapsed() const;
    QString BoardLine(const DeviceRecord& device) const;

    std::mutex m_mutex;
    Mode m_mode;
    Sink m_sink;
    int m_columns;
    int m_rows;
    int m_drawn = 0; // lines of the board on screen, below which the cursor stands
    std::chrono::steady_clock::time_point m_start;
};
