// An UpdateHost that notes when each activity-log line is asked for, so the time between two lines
// is the cost of one stage of the update run. The lines are written by a real (hidden) window and
// the settings read through TIniFile, so their cost stays in the stages as it is in the program.
#pragma once

#include "app/Update.h"
#include "run/WindowlessHost.h"
#include "settings/IniFile.h"

#include <QList>
#include <QStringList>

#include <chrono>

class StageHost : public WindowlessHost {
public:
    struct Mark {
        std::chrono::steady_clock::time_point at;
        QString text;
    };

    // The settings file and the activity log lie beside executablePath, as the window's do.
    StageHost(const QString& address, const QString& executablePath, WindowSeams seams);

    const QList<Mark>& Marks() const { return m_marks; }
    int ErrorBoxes() const { return m_errorBoxes; }
    QStringList Messages() const { return m_messages; }
    QStringList OpenedUrls() const { return m_openedUrls; }

    QString Address() override { return m_address; }
    void SetStatus(const QString&) override {}
    void ShowMessage(MessageKind kind, const QString& text) override;
    void DoLog(const QString& text) override;
    void DoLogLatin1(const QString& prefix, QLatin1StringView text) override;
    QString ReadSetting(const QString& key) override;
    void OpenUrl(const QString& url) override { m_openedUrls << url; }
    void Sleep(int) override {}
    QDateTime UtcNow() override { return QDateTime::currentDateTimeUtc(); }

private:
    QString m_address;
    TIniFile m_settings;
    TfrmUpdate m_window;
    int m_errorBoxes = 0;
    QStringList m_messages;
    QStringList m_openedUrls;
    QList<Mark> m_marks;
};
