// The window as the flows see it: answers the update run's and the address lookup's host
// interfaces with TfrmUpdate's controls, files and seams. Lives for one handler call.
#pragma once

#include "run/LookupHost.h"
#include "run/UpdateHost.h"

class TfrmUpdate;

class WindowHost : public UpdateHost, public LookupHost {
public:
    explicit WindowHost(TfrmUpdate& window) : m_window(window) {}

    // UpdateHost, for the update run's stages.
    QString Address() override;
    void SetStatus(const QString& text) override;
    void SetProgressPosition(int position) override;
    int ProgressMaximum() override;
    void SetProgressMaximum(int maximum) override;
    void StepProgress() override;
    void Pump() override;
    // Both flows' long work; see UpdateHost::RunAside.
    void RunAside(const std::function<void()>& work) override;
    void ShowMessage(MessageKind kind, const QString& text) override;
    void DoLog(const QString& text) override;
    void DoLogLatin1(const QString& prefix, QLatin1StringView text) override;
    QString ReadSetting(const QString& key) override;
    void OpenUrl(const QString& url) override;
    void Sleep(int milliseconds) override;
    void SetServerTime(const QString& caption, const QString& hint) override;
    void SetCloseCaption(const QString& caption) override;
    QDateTime UtcNow() override;
    QDateTime UtcToLocal(const QDateTime& utc) override;

    // LookupHost, for the address lookup.
    QString Serial() override;
    void SetAddress(const QString& address) override;
    void WriteSetting(const QString& key, const QString& value) override;
    void ShowError(const QString& text) override;
    void ShowInformation(const QString& text) override;

private:
    TfrmUpdate& m_window;
};
