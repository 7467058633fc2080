// Reading a file a user names to a tool: a regular file only, never more than its ceiling. The one
// rule for files read by velora-script and velora-fleet.
#pragma once

#include "platform/VeloraError.h"

#include <QByteArray>
#include <QString>

#include <functional>

// A file that could not be read; the message names the file as the user wrote it and the reason:
// "cannot read <path>: <reason>".
class FileReadError : public VeloraError {
public:
    using VeloraError::VeloraError;
};

namespace RegularFile {

// The whole file when it is a regular file of at most maxBytes. A folder, a FIFO or a device is
// refused before anything is read (opening a FIFO does not wait for a writer), and reading stops one
// byte past maxBytes: a file that grows while it is read is refused as well. progress, when given,
// hears of each chunk read (bytes so far, the larger of the file's size and that).
QByteArray Read(const QString& path, qint64 maxBytes,
                const std::function<void(qint64 done, qint64 total)>& progress = {});

} // namespace RegularFile
