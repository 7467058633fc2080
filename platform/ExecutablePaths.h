// The names and places of the files that belong to the running executable: the settings file and
// the activity log, beside it in a portable copy, in the user's own folders in an installed one.
#pragma once

#include <QString>

// path with its extension replaced by ext (ext brings its own dot, e.g. ".cfg"): everything from
// the last dot is cut, unless a backslash, colon or slash follows that dot; then ext is simply
// appended. "C:\Tools\VeloraUpdater.exe" gives "C:\Tools\VeloraUpdater.cfg", "/opt/v1.2/VeloraUpdater"
// gives "/opt/v1.2/VeloraUpdater.cfg".
QString ChangeExtension(const QString& path, const QString& ext);

struct FilePlaces {
    QString settings;       // the user's settings file
    QString log;            // the activity log
    QString defaults;       // the distributor's read-only settings (may be missing); empty in a portable copy
    bool installed = false; // the user's files lie in folders that may not exist yet
};

// The mark a package installs beside the executable, named like it: "/usr/lib/velora-updater/
// velora-updater" gives "/usr/lib/velora-updater/velora-updater.installed".
QString InstalledMark(const QString& executablePath);

// Where the files of the executable at executablePath live. An installed copy keeps them, named like
// the executable, in the user's folders: the settings in the application's config location, the log
// in its local data location (on Linux under XDG_CONFIG_HOME and XDG_DATA_HOME, on Windows in the
// user's AppData); a settings file beside the executable is then the distributor's defaults, never
// written. A copy is installed when its mark lies beside it (a regular file), whoever runs it, root
// included; without the mark, when the user cannot write its folder. Otherwise it is portable and
// keeps both files beside the executable.
FilePlaces PlaceFiles(const QString& executablePath);

// The user can create a file in folder (tried, not guessed from permission bits: a read-only mount,
// Windows' access lists and a missing folder all answer here).
bool FolderIsWritable(const QString& folder);
