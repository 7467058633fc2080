// Seams for timing the window's update run: boxes and the browser are recorded and return at once,
// the wait takes no time, the clock is the system's. The first sleep marks the end of the transfer.
#pragma once

#include "app/WindowSeams.h"

#include <QList>
#include <QStringList>

#include <chrono>
#include <cstdio>
#include <optional>

#include <unistd.h>

struct InstantSeams : MessageBoxes, UrlOpener, Sleeper, UtcClock {
    struct Box {
        MessageKind kind;
        QString text;
    };

    QList<Box> boxes;
    QStringList openedUrls;
    int sleeps = 0;
    std::optional<std::chrono::steady_clock::time_point> firstSleep;
    long waitRssKib = -1; // resident memory when the wait began (Linux), what the wait holds

    void Show(QWidget*, MessageKind kind, const QString& text) override { boxes.append({kind, text}); }
    void ShowErrorReport(QWidget*, const QString& text) override { boxes.append({MessageKind::Error, text}); }
    void Open(QWidget*, const QString& url) override { openedUrls << url; }
    void Sleep(int) override {
        if (!firstSleep) {
            firstSleep = std::chrono::steady_clock::now();
            waitRssKib = ResidentKib();
        }
        ++sleeps;
    }
    QDateTime UtcNow() override { return QDateTime::currentDateTimeUtc(); }

    WindowSeams Seams() { return {this, this, this, this, QString(), HttpOptions()}; }

    static long ResidentKib() {
        // statm: size and resident, in pages.
        long size = 0, resident = -1;
        if (FILE* statm = std::fopen("/proc/self/statm", "r")) {
            if (std::fscanf(statm, "%ld %ld", &size, &resident) != 2)
                resident = -1;
            std::fclose(statm);
        }
        return resident < 0 ? -1 : resident * (sysconf(_SC_PAGESIZE) / 1024);
    }
};
