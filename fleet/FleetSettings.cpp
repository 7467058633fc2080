#include "fleet/FleetSettings.h"

#include "platform/ExecutablePaths.h"
#include "platform/RegularFile.h"
#include "platform/Text.h"
#include "run/UpdateRun.h"
#include "settings/IniFile.h"
#include "settings/SettingsKeys.h"

namespace {

// The window's own settings files are small; a larger one is not a settings file.
constexpr qint64 kMaxSettingsBytes = qint64(1) << 20;

} // namespace

const QStringList& FleetSettings::Keys() {
    static const QStringList keys = SettingsKeys::RunKeys();
    return keys;
}

FleetSettings FleetSettings::Load(const FleetOptions& options, const QString& windowExecutable) {
    FleetSettings settings;
    const FilePlaces places = PlaceFiles(windowExecutable);
    settings.logFile = places.log;
    settings.logCreateFolder = places.installed;
    std::unique_ptr<TIniFile> file;
    if (!options.settingsFile.isEmpty()) {
        // Only a regular file of settings' size: the INI reader would wait on a FIFO for ever.
        RegularFile::Read(options.settingsFile, kMaxSettingsBytes);
        file = std::make_unique<TIniFile>(options.settingsFile);
        settings.source = options.settingsFile;
    } else {
        file = std::make_unique<TIniFile>(places.settings, TIniFile::Options{places.defaults, false});
        settings.source = places.settings;
        settings.defaultsFile = places.defaults;
    }
    for (const QString& key : Keys())
        settings.values.insert(key, options.overrides.contains(key)
                                        ? options.overrides.value(key)
                                        : file->ReadString(SettingsKeys::Section, key, QString()));
    // Every device's page would lie elsewhere: wrong before any device is contacted, as the run says.
    const QString updateUrl = settings.values.value(SettingsKeys::UpdateUrl.name);
    if (!UpdateRun::UpdateUrlStaysOnDevice(updateUrl))
        throw UsageError(QStringLiteral("updateurl \"%1\" (%2) would put the update page on another host "
                                        "than the device; it may hold a port (\":8080\") and a path")
                             .arg(Text::VisibleControls(updateUrl),
                                  options.overrides.contains(SettingsKeys::UpdateUrl.name)
                                      ? QStringLiteral("--updateurl")
                                      : settings.source));
    return settings;
}
