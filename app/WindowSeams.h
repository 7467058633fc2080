// The window's seams to the world outside the process: message boxes, the browser, the wait, the
// clock and the HTTP client's options. The program uses the real ones (RealSeams); tests hand in
// recorders.
#pragma once

#include "cloud/HttpClient.h"
#include "run/UpdateHost.h"

#include <QDateTime>
#include <QString>

class QWidget;

class MessageBoxes {
public:
    virtual ~MessageBoxes() = default;
    // Modal, one OK button; returns when the user has closed it.
    virtual void Show(QWidget* owner, MessageKind kind, const QString& text) = 0;
    // The application's report of a failure nobody else handled: an error box titled with the
    // application's title, the text ending in a full stop.
    virtual void ShowErrorReport(QWidget* owner, const QString& text) = 0;
};

class UrlOpener {
public:
    virtual ~UrlOpener() = default;
    // The outcome is not reported: the caller relies on the desktop's default browser.
    virtual void Open(QWidget* owner, const QString& url) = 0;
};

class Sleeper {
public:
    virtual ~Sleeper() = default;
    virtual void Sleep(int milliseconds) = 0;
};

class UtcClock {
public:
    virtual ~UtcClock() = default;
    virtual QDateTime UtcNow() = 0;
};

struct WindowSeams {
    MessageBoxes* messages = nullptr;
    UrlOpener* urls = nullptr;
    Sleeper* sleeper = nullptr;
    UtcClock* clock = nullptr;
    // Where the address lookup asks; empty for the build's cloud host. Tests name a loopback server.
    QString lookupServiceBase;
    // How the update script and the lookup are fetched; tests trust their own certificates.
    HttpOptions http;

    // The real message boxes, browser, sleep and system clock, and the default HTTP options.
    static WindowSeams Real();
};
