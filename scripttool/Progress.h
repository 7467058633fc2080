// Progress of a long step on the console's message stream: a line redrawn in place on a terminal,
// a line for each tenth elsewhere (when asked for with --progress).
#pragma once

#include "scripttool/Console.h"

#include <QString>

class Progress {
public:
    // Files above this size show their progress on a terminal without being asked.
    static constexpr qint64 LargeFileBytes = qint64(8) << 20;

    // Shown when `forced`, or when `size` is large and the messages go to a terminal.
    Progress(Console& console, bool forced, qint64 size);
    ~Progress();

    Progress(const Progress&) = delete;
    Progress& operator=(const Progress&) = delete;

    bool Shown() const { return m_shown; }

    // A new step, e.g. "reading x.b64"; ends the step before.
    void Begin(const QString& what);
    void Update(qint64 done, qint64 total);
    // Ends the current step; a no-op when none is under way.
    void End();

private:
    Console& m_console;
    bool m_shown;
    QString m_what;
    int m_percent = -1;
    bool m_active = false;
};
