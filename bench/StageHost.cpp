#include "StageHost.h"

#include "platform/ExecutablePaths.h"

StageHost::StageHost(const QString& address, const QString& executablePath, WindowSeams seams)
    : m_address(address), m_settings(ChangeExtension(executablePath, QStringLiteral(".cfg"))),
      m_window(std::move(seams), executablePath) {}

void StageHost::ShowMessage(MessageKind kind, const QString& text) {
    if (kind == MessageKind::Error)
        ++m_errorBoxes;
    m_messages << text;
}

void StageHost::DoLog(const QString& text) {
    // Noted before the write, so a line's own write counts to the stage it opens. Only the line's
    // start: kept whole, the body's line would stay in memory for the rest of the run, which the
    // window does not do.
    m_marks.append({std::chrono::steady_clock::now(), text.left(80)});
    m_window.DoLog(text);
}

void StageHost::DoLogLatin1(const QString& prefix, QLatin1StringView text) {
    // The body's line goes the window's way, as its bytes in pieces; the default of UpdateHost
    // would first make a text of it, which the window never does.
    m_marks.append({std::chrono::steady_clock::now(), prefix.left(80)});
    m_window.DoLogLatin1(prefix, text);
}

QString StageHost::ReadSetting(const QString& key) {
    return m_settings.ReadString(QStringLiteral("CFG"), key, QString());
}
