// Qt hands out paths with "/" on every platform, so the slash ends a file name everywhere, beside the
// backslash and the drive colon of Windows.
#include "platform/ExecutablePaths.h"

QString ChangeExtension(const QString& path, const QString& ext) {
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot < 0)
        return path + ext;
    for (qsizetype i = dot + 1; i < path.size(); ++i) {
        if (path[i] == u'\\' || path[i] == u':' || path[i] == u'/')
            return path + ext;
    }
    return path.left(dot) + ext;
}
