// Seams for window tests: records every message box, opened address and sleep, and serves a set clock.
#pragma once

#include "app/WindowSeams.h"

#include <QList>
#include <QStringList>
#include <functional>

struct WindowRecorder : MessageBoxes, UrlOpener, Sleeper, UtcClock {
    struct Box {
        MessageKind kind;
        QString text;
        bool errorReport; // the application's report of an unhandled failure
    };

    QList<Box> boxes;
    QStringList openedUrls;
    int sleeps = 0;
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::function<void(const Box&)> onBox; // runs while the "modal" box is open
    std::function<void()> onSleep;

    void Show(QWidget*, MessageKind kind, const QString& text) override { Record({kind, text, false}); }
    void ShowErrorReport(QWidget*, const QString& text) override { Record({MessageKind::Error, text, true}); }
    void Open(QWidget*, const QString& url) override { openedUrls << url; }
    void Sleep(int) override {
        ++sleeps;
        if (onSleep)
            onSleep();
    }
    QDateTime UtcNow() override { return now; }

    WindowSeams Seams() { return {this, this, this, this, QString(), HttpOptions()}; }

private:
    void Record(const Box& box) {
        boxes << box;
        if (onBox)
            onBox(box);
    }
};
