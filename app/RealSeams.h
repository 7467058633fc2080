// The seams as the program uses them: real message boxes, the desktop's browser, a real sleep that
// keeps the window painted, and the system clock.
#pragma once

#include "app/WindowSeams.h"

class RealMessageBoxes : public MessageBoxes {
public:
    void Show(QWidget* owner, MessageKind kind, const QString& text) override;
    void ShowErrorReport(QWidget* owner, const QString& text) override;
};

class ShellUrlOpener : public UrlOpener {
public:
    void Open(QWidget* owner, const QString& url) override;
};

class PaintingSleeper : public Sleeper {
public:
    void Sleep(int milliseconds) override;
};

class SystemUtcClock : public UtcClock {
public:
    QDateTime UtcNow() override;
};
