// The window's seams to the world outside the process: message boxes, the browser, the wait and the
// clock. The program uses the real ones (RealSeams); tests hand in recorders.
#pragma once

#include "UpdateHost.h"

#include <QDateTime>
#include <QString>

class QWidget;

class IMessageBoxes {
public:
    virtual ~IMessageBoxes() = default;
    // Modal, one OK button; returns when the user has closed it.
    virtual void Show(QWidget* owner, TMessageKind kind, const QString& text) = 0;
    // The application's report of a failure nobody else handled: an error box titled with the
    // application's title, the text ending in a full stop.
    virtual void ShowErrorReport(QWidget* owner, const QString& text) = 0;
};

class IUrlOpener {
public:
    virtual ~IUrlOpener() = default;
    // The outcome is not reported: the caller relies on the desktop's default browser.
    virtual void Open(QWidget* owner, const QString& url) = 0;
};

class ISleeper {
public:
    virtual ~ISleeper() = default;
    virtual void Sleep(int milliseconds) = 0;
};

class IUtcClock {
public:
    virtual ~IUtcClock() = default;
    virtual QDateTime UtcNow() = 0;
};

struct TWindowSeams {
    IMessageBoxes* messages = nullptr;
    IUrlOpener* urls = nullptr;
    ISleeper* sleeper = nullptr;
    IUtcClock* clock = nullptr;
    // Where the address lookup asks; empty for the build's cloud host. Tests name a loopback server.
    QString lookupServiceBase;

    // The real message boxes, browser, sleep and system clock.
    static TWindowSeams Real();
};
