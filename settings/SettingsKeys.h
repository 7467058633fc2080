// The settings file's keys, one row each: the window, the update run, the address lookup and
// velora-fleet all take them from here, so a new key is one row and reaches them all alike. Every
// key lies in section CFG and reads as empty when neither the file nor the distributor's defaults
// hold it.
#pragma once

#include <QLatin1String>
#include <QStringList>

#include <array>

namespace SettingsKeys {

inline constexpr QLatin1String Section("CFG");

struct Key {
    QLatin1String name;
    bool readByRun;       // the update run reads it: velora-fleet reads it too, and takes --<name>
    bool writtenByWindow; // the window writes it back (velora-fleet never does)
};

// The update script's download and the page: set by the distributor or the user.
inline constexpr Key Firmwares{QLatin1String("firmwares"), true, false};
inline constexpr Key CloudServer{QLatin1String("cloudserver"), true, false};
inline constexpr Key UpdateUrl{QLatin1String("updateurl"), true, false};
inline constexpr Key ScriptKey{QLatin1String("scriptkey"), true, false};
// What the window remembers of the user's last run and lookup.
inline constexpr Key Ip{QLatin1String("IP"), false, true};
inline constexpr Key Serial{QLatin1String("SERIAL"), false, true};

inline constexpr std::array<Key, 6> All{Firmwares, CloudServer, UpdateUrl, ScriptKey, Ip, Serial};

// The names of the keys the update run reads.
inline QStringList RunKeys() {
    QStringList names;
    for (const Key& key : All)
        if (key.readByRun)
            names << QString(key.name);
    return names;
}

} // namespace SettingsKeys
