// The tool's file access: whole files in, whole files out, each failure as a FileError that names
// the file as the user wrote it and the system's reason.
#pragma once

#include "scripttool/FileError.h"

#include <QByteArray>
#include <QString>

class Progress;

namespace ToolFiles {

// The whole file, in steps that `progress` (when given) shows.
QByteArray Read(const QString& path, Progress* progress = nullptr);

// The whole file when it holds at most `maxBytes`: keys and signatures are a line, and a large file
// given in their place is refused before it is read.
QByteArray ReadSmall(const QString& path, qint64 maxBytes);

// Replaces the file in one step, so a reader never finds half of it.
void Write(const QString& path, const QByteArray& bytes);

// A new file that only its owner may read and write, with that mode from its creation on; raises
// FileError when the path exists.
void WriteSecret(const QString& path, const QByteArray& bytes);

// The file's size, or -1 when it cannot be told (then reading says why).
qint64 Size(const QString& path);

} // namespace ToolFiles
