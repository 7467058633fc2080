// Seams for window tests: records every message box, opened address and sleep, and serves a set clock.
#pragma once

#include "WindowSeams.h"

#include <QList>
#include <QStringList>
#include <functional>

struct TWindowRecorder : IMessageBoxes, IUrlOpener, ISleeper, IUtcClock {
    struct TBox {
        TMessageKind kind;
        QString text;
        bool errorReport; // the application's report of an unhandled failure
    };

    QList<TBox> boxes;
    QStringList openedUrls;
    int sleeps = 0;
    QDateTime now = QDateTime::currentDateTimeUtc();
    std::function<void(const TBox&)> onBox; // runs while the "modal" box is open
    std::function<void()> onSleep;

    void Show(QWidget*, TMessageKind kind, const QString& text) override { Record({kind, text, false}); }
    void ShowErrorReport(QWidget*, const QString& text) override {
        Record({TMessageKind::Error, text, true});
    }
    void Open(QWidget*, const QString& url) override { openedUrls << url; }
    void Sleep(int) override {
        ++sleeps;
        if (onSleep)
            onSleep();
    }
    QDateTime UtcNow() override { return now; }

    TWindowSeams Seams() { return {this, this, this, this, QString()}; }

private:
    void Record(const TBox& box) {
        boxes << box;
        if (onBox)
            onBox(box);
    }
};
