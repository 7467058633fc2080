// The names of the files that live beside the running executable (settings file, activity log).
#pragma once

#include <QString>

// path with its extension replaced by ext (ext brings its own dot, e.g. ".cfg"): everything from
// the last dot is cut, unless a backslash, colon or slash follows that dot; then ext is simply
// appended. "C:\Tools\VeloraUpdater.exe" gives "C:\Tools\VeloraUpdater.cfg", "/opt/v1.2/VeloraUpdater"
// gives "/opt/v1.2/VeloraUpdater.cfg".
QString ChangeExtension(const QString& path, const QString& ext);
