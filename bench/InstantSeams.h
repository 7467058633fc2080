// Seams for timing the window's update run: boxes and the browser are recorded and return at once,
// the wait takes no time, the clock is the system's. The first sleep marks the end of the transfer.
#pragma once

#include "app/WindowSeams.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <optional>

struct InstantSeams : MessageBoxes, UrlOpener, Sleeper, UtcClock {
    struct Box {
        MessageKind kind;
        QString text;
    };

    QList<Box> boxes;
    QStringList openedUrls;
    int sleeps = 0;
    std::optional<std::chrono::steady_clock::time_point> firstSleep;

    void Show(QWidget*, MessageKind kind, const QString& text) override { boxes.append({kind, text}); }
    void ShowErrorReport(QWidget*, const QString& text) override { boxes.append({MessageKind::Error, text}); }
    void Open(QWidget*, const QString& url) override { openedUrls << url; }
    void Sleep(int) override {
        if (!firstSleep)
            firstSleep = std::chrono::steady_clock::now();
        ++sleeps;
    }
    QDateTime UtcNow() override { return QDateTime::currentDateTimeUtc(); }

    WindowSeams Seams() { return {this, this, this, this, QString(), HttpOptions()}; }
};
