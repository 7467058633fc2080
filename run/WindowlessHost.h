// An UpdateHost without a window, for the console programs and the benchmarks: nothing to paint or
// pump, no banner clock, no close button, the long work run right where it is asked, the bar kept as
// numbers. What a host must decide for itself (address, status, boxes, log, settings, the page, the
// wait, the clock) stays for it to answer.
#pragma once

#include "run/UpdateHost.h"

#include <QtGlobal>

class WindowlessHost : public UpdateHost {
public:
    void SetProgressPosition(int position) override { m_position = qBound(0, position, m_maximum); }
    int ProgressMaximum() override { return m_maximum; }
    void SetProgressMaximum(int maximum) override { m_maximum = maximum; }
    void StepProgress() override { SetProgressPosition(m_position + 1); }
    void Pump() override {}
    // No window to keep painting: the work runs right here.
    void RunAside(const std::function<void()>& work) override { work(); }
    void SetServerTime(const QString&, const QString&) override {}
    void SetCloseCaption(const QString&) override {}
    // The system's local time, as the window shows it.
    QDateTime UtcToLocal(const QDateTime& utc) override;

protected:
    int Position() const { return m_position; }

private:
    int m_position = 0;
    int m_maximum = 100;
};
