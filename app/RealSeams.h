// The seams as the program uses them: real message boxes, the desktop's browser, a real sleep that
// keeps the window painted, and the system clock.
#pragma once

#include "WindowSeams.h"

class TRealMessageBoxes : public IMessageBoxes {
public:
    void Show(QWidget* owner, TMessageKind kind, const QString& text) override;
    void ShowErrorReport(QWidget* owner, const QString& text) override;
};

class TShellUrlOpener : public IUrlOpener {
public:
    void Open(QWidget* owner, const QString& url) override;
};

class TPaintingSleeper : public ISleeper {
public:
    void Sleep(int milliseconds) override;
};

class TSystemUtcClock : public IUtcClock {
public:
    QDateTime UtcNow() override;
};
