// What the update run's stages need from the window, and nothing more: the window's adapter
// implements it, tests implement it with a recorder.
#pragma once

#include <QDateTime>
#include <QLatin1StringView>
#include <QString>

#include <functional>

enum class MessageKind { Error, Information };

class UpdateHost {
public:
    virtual ~UpdateHost() = default;

    // The address field's text, read afresh at every call: a lookup run during a pump may change it.
    virtual QString Address() = 0;

    virtual void SetStatus(const QString& text) = 0;
    virtual void SetProgressPosition(int position) = 0; // kept within 0..maximum
    virtual int ProgressMaximum() = 0;
    virtual void SetProgressMaximum(int maximum) = 0;
    virtual void StepProgress() = 0; // one step, then a pump
    virtual void Pump() = 0;         // handles pending window events, never waits
    // Runs long work (connect, download, decode, transfer) to its end, away from the window's own
    // work so the window keeps painting meanwhile; user input waits as it would during a blocking
    // call. A failure of the work is raised here. The work must not touch the window.
    virtual void RunAside(const std::function<void()>& work) = 0;

    // Modal; returns once the user has closed the box.
    virtual void ShowMessage(MessageKind kind, const QString& text) = 0;

    // Activity-log line, written as long work; raises EIniFileException when the log cannot be written.
    virtual void DoLog(const QString& text) = 0;
    // DoLog of prefix and then text given as Latin-1 (a script body kept as its bytes): a host that
    // writes a file writes it piece by piece, never as one text of twice its size.
    virtual void DoLogLatin1(const QString& prefix, QLatin1StringView text) {
        QString line = prefix;
        line.append(text);
        DoLog(line);
    }

    // Settings key of section CFG, empty when missing.
    virtual QString ReadSetting(const QString& key) = 0;

    virtual void OpenUrl(const QString& url) = 0;
    virtual void Sleep(int milliseconds) = 0;

    // The banner clock: caption and tooltip of lblServerTime.
    virtual void SetServerTime(const QString& caption, const QString& hint) = 0;

    // The caption of btnClose.
    virtual void SetCloseCaption(const QString& caption) = 0;

    // The PC's clock in UTC, to the millisecond.
    virtual QDateTime UtcNow() = 0;
    // The PC's local wall-clock time at the instant utc.
    virtual QDateTime UtcToLocal(const QDateTime& utc) = 0;
};
