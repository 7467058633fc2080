// UpdateHost for tests: keeps every call the stages make of the window, with a clock set by the test.
#pragma once

#include "run/UpdateHost.h"

#include <QHash>
#include <QList>
#include <QPair>
#include <QStringList>

// Stands in for the window while a stage runs: the test fills address, settings and utcNow
// beforehand, and afterwards reads what the stage did from the lists and counters. Nothing blocks
// or opens, so sleeps, boxes and URLs are only noted. Calls of different kinds go to separate
// lists, so their order relative to each other is lost.
class UpdateHostRecorder : public UpdateHost {
public:
    QString address;
    QHash<QString, QString> settings;
    QDateTime utcNow;

    QStringList statuses;
    QList<QPair<MessageKind, QString>> messages;
    QStringList logLines;
    QStringList openedUrls;
    QList<int> sleeps;
    QList<QPair<QString, QString>> serverTimes; // caption, hint
    QStringList closeCaptions;
    int position = 0;
    int maximum = 100;
    int pumps = 0;

    QString Address() override { return address; }
    void SetStatus(const QString& text) override { statuses << text; }
    // Clamped as a progress bar would: 150 with a maximum of 100 is kept as 100.
    void SetProgressPosition(int value) override { position = qBound(0, value, maximum); }
    int ProgressMaximum() override { return maximum; }
    void SetProgressMaximum(int value) override { maximum = value; }
    void StepProgress() override;
    void Pump() override { ++pumps; }
    // Runs at once on the caller's thread; an exception from the work reaches the stage directly.
    void RunAside(const std::function<void()>& work) override { work(); }
    void ShowMessage(MessageKind kind, const QString& text) override { messages.append({kind, text}); }
    void DoLog(const QString& text) override { logLines << text; }
    // A key the test did not set reads as an empty string.
    QString ReadSetting(const QString& key) override { return settings.value(key); }
    void OpenUrl(const QString& url) override { openedUrls << url; }
    void Sleep(int milliseconds) override { sleeps << milliseconds; }
    void SetServerTime(const QString& caption, const QString& hint) override {
        serverTimes.append({caption, hint});
    }
    void SetCloseCaption(const QString& caption) override { closeCaptions << caption; }
    QDateTime UtcNow() override { return utcNow; }
    QDateTime UtcToLocal(const QDateTime& utc) override;
};
