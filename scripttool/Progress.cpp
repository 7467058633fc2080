#include "scripttool/Progress.h"

Progress::Progress(Console& console, bool forced, qint64 size)
    : m_console(console), m_shown(forced || (console.errIsTerminal && size > LargeFileBytes)) {}

Progress::~Progress() {
    End();
}

void Progress::Begin(const QString& what) {
    End();
    m_what = what;
    m_percent = -1;
    m_active = true;
    Update(0, 1);
}

void Progress::Update(qint64 done, qint64 total) {
    if (!m_shown || !m_active)
        return;
    const int percent = total > 0 ? int(done * 100 / total) : 100;
    // A terminal redraws the line at every percent; a log gets a line at every tenth, not a hundred.
    const bool due =
        m_percent < 0 || (m_console.errIsTerminal ? percent != m_percent : percent / 10 != m_percent / 10);
    if (!due)
        return;
    m_percent = percent;
    const QString line = QStringLiteral("velora-script: %1: %2%").arg(m_what).arg(percent);
    if (m_console.errIsTerminal)
        m_console.err << '\r' << line << Qt::flush;
    else
        m_console.err << line << Qt::endl;
}

void Progress::End() {
    if (!m_active)
        return;
    m_active = false;
    if (m_shown && m_console.errIsTerminal) {
        // Blank the redrawn line so the next message starts on a clean one.
        const qsizetype width = QStringLiteral("velora-script: %1: 100%").arg(m_what).size();
        m_console.err << '\r' << QString(width, u' ') << '\r' << Qt::flush;
    }
}
