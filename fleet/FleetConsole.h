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
    // What the console writes: lines, or a redraw of the board, which an output still busy with an
    // earlier one may refuse.
    enum class Chunk { Text, Board };
    // Takes the bytes, or refuses them (false): the console then keeps to what the output holds.
    using Output = std::function<bool(const QByteArray& utf8, Chunk chunk)>;
    // Takes everything.
    using Sink = std::function<void(const QByteArray& utf8)>;
    // The terminal's size; 0 or less where it is not known (taken as 80 by 24).
    struct Size {
        int columns = 80;
        int rows = 24;
    };
    using SizeSource = std::function<Size()>;

    // Narrower or lower than this, a device's line cannot show its whole address and its state
    // apart: Live falls back to a line per event until the terminal has room again.
    static constexpr int kBoardColumns = 40;
    static constexpr int kBoardRows = 4;

    // A terminal of a fixed size (Live only).
    FleetConsole(Mode mode, Sink sink, int columns = 80, int rows = 24);
    // size: read before each redraw (Live only), so a resized terminal gets a board that fits.
    FleetConsole(Mode mode, Output output, SizeSource size);

    Mode GetMode() const { return m_mode; }

    // A device's event: a line in Plain mode; Live shows it at the next Draw, or as a line where
    // the terminal is too small for the board.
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
    bool Write(const QString& text, Chunk chunk);
    QString Elapsed() const;
    QString PlainLine(const QString& text) const;
    Size CurrentSize() const;
    static bool BoardFits(const Size& size);
    // The cursor's way back to the board's first line and the screen cleared below; empty when no
    // board stands.
    QString Erase(const Size& size) const;
    static QString BoardLine(const DeviceRecord& device, int nameWidth, int columns);

    std::mutex m_mutex;
    Mode m_mode;
    Output m_output;
    SizeSource m_size;
    // The cells of each line of the board on screen, below which the cursor stands.
    std::vector<int> m_board;
    std::chrono::steady_clock::time_point m_start;
};
