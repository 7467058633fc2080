// XdoTool: drives windows on the X display as a user would (real pointer and key events through
// the XTEST extension), by way of the xdotool command. Each call raises std::runtime_error when
// xdotool fails or hangs.
#pragma once

#include <QString>
#include <QStringList>

namespace XdoTool {

bool Available();

// For a program whose windows carry another process's id (Wine's): any window of the display.
constexpr qint64 AnyProcess = 0;

// Visible windows of the process whose title matches the regular expression.
QStringList Windows(qint64 pid, const QString& titlePattern);
// Waits for such a window; returns its id, or an empty text when none appears in time.
QString WaitForWindow(qint64 pid, const QString& titlePattern, int timeoutMilliseconds);
QString Title(const QString& window);

// Moves the pointer to x, y of the window (its own coordinates) and clicks the left button.
void Click(const QString& window, int x, int y);
// Selects the focused field's text and replaces it by typing.
void ReplaceText(const QString& text);
// Gives the window the keyboard focus and presses the key there (e.g. "Return").
void PressKey(const QString& window, const QString& key);

} // namespace XdoTool
