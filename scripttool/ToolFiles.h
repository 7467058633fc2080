// The tool's file access: whole files in, whole files out, each failure as a FileError that names
// the file as the user wrote it and the system's reason.
#pragma once

#include "scripttool/FileError.h"

#include <QByteArray>
#include <QFileDevice>
#include <QString>

class Progress;

namespace ToolFiles {

// The whole file when it is a regular file of at most `maxBytes`, in steps that `progress` (when
// given) shows. A folder, a FIFO or a device is refused before anything is read (opening a FIFO
// does not wait for a writer), and reading stops one byte past `maxBytes`: a file that grows
// while it is read is refused as well.
QByteArray Read(const QString& path, qint64 maxBytes, Progress* progress = nullptr);

// Replaces a regular file in one step, so a reader never finds half of it; a character device or
// FIFO is written in place; anything else is refused (OutputFile's rule).
void Write(const QString& path, const QByteArray& bytes);

// A new file with `permissions` from its creation on; raises FileError when anything is at the
// path, a symbolic link included (it is never written through).
void WriteNew(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions);

// The file's size, or -1 when it cannot be told (then reading says why).
qint64 Size(const QString& path);

} // namespace ToolFiles
