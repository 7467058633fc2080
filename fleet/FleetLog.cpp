#include "fleet/FleetLog.h"

#include "platform/RegionalSettings.h"
#include "platform/Text.h"

#include <QDateTime>

namespace {

const QString kLog = QStringLiteral("LOG");

} // namespace

FleetLog::FleetLog(const QString& fileName, bool createFolder)
    : m_file(fileName, TIniFile::Options{QString(), createFolder, true}) {}

void FleetLog::Start() {
    const std::lock_guard<std::mutex> lock(m_mutex);
    m_file.EraseSection(kLog);
    il = 0;
}

void FleetLog::Write(const QString& device, const QString& text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QString stamp = RegionalSettings::Current().FormatDateTime(QDateTime::currentDateTime());
    // As in the window's log: texts from devices and servers show their control characters, never run them.
    const QString shown = Text::VisibleControls(text);
    if (device.isEmpty())
        il = m_file.AppendNumbered(kLog, il, {stamp, u": ", shown});
    else
        il = m_file.AppendNumbered(kLog, il, {stamp, u": ", Text::VisibleControls(device), u": ", shown});
}

void FleetLog::WriteLatin1(const QString& prefix, QLatin1StringView text) {
    const std::lock_guard<std::mutex> lock(m_mutex);
    const QString stamp = RegionalSettings::Current().FormatDateTime(QDateTime::currentDateTime());
    // The escape goes character by character, so piece by piece gives Write's line.
    il = m_file.AppendNumbered(kLog, il, {stamp, u": ", prefix, text}, Text::VisibleControls);
}
