// What the address lookup needs from the window, and nothing more: the window implements it,
// tests implement it with a recorder.
#pragma once

#include <QString>

#include <functional>

class LookupHost {
public:
    virtual ~LookupHost() = default;

    virtual QString Serial() = 0;                        // edSerial's text, as typed
    virtual void SetAddress(const QString& address) = 0; // into edIP
    // Section CFG of the settings file; raises when the file cannot be written.
    virtual void WriteSetting(const QString& key, const QString& value) = 0;
    // Modal boxes of the error and the information kind; return once closed.
    virtual void ShowError(const QString& text) = 0;
    virtual void ShowInformation(const QString& text) = 0;
    // Runs the lookup's GET beside the window, as UpdateHost::RunAside does for the update run: the
    // window keeps painting while the service takes its time. A failure of the work is raised here.
    virtual void RunAside(const std::function<void()>& work) = 0;
};
