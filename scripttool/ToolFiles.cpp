#include "scripttool/ToolFiles.h"

#include "scripttool/Progress.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

namespace {

constexpr qint64 kChunkBytes = qint64(1) << 20;

[[noreturn]] void Fail(const QString& verb, const QString& path, const QString& reason) {
    throw FileError(QStringLiteral("cannot %1 %2: %3").arg(verb, path, reason));
}

// QFile opens a folder on some systems and then reads nothing; say what it is instead.
void OpenForReading(QFile& file, const QString& path) {
    if (QFileInfo(path).isDir())
        Fail(QStringLiteral("read"), path, QStringLiteral("Is a directory"));
    if (!file.open(QIODevice::ReadOnly))
        Fail(QStringLiteral("read"), path, file.errorString());
}

} // namespace

namespace ToolFiles {

QByteArray Read(const QString& path, Progress* progress) {
    QFile file(path);
    OpenForReading(file, path);
    const qint64 size = file.size();
    if (progress)
        progress->Begin(QStringLiteral("reading %1").arg(path));
    QByteArray bytes;
    if (size > 0)
        bytes.reserve(size);
    // A file may grow or shrink while it is read (or be a pipe): read until it ends.
    for (;;) {
        const QByteArray chunk = file.read(kChunkBytes);
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                Fail(QStringLiteral("read"), path, file.errorString());
            break;
        }
        bytes.append(chunk);
        if (progress)
            progress->Update(bytes.size(), qMax(size, qint64(bytes.size())));
    }
    if (progress)
        progress->End();
    return bytes;
}

QByteArray ReadSmall(const QString& path, qint64 maxBytes) {
    QFile file(path);
    OpenForReading(file, path);
    const QByteArray bytes = file.read(maxBytes + 1);
    if (file.error() != QFileDevice::NoError)
        Fail(QStringLiteral("read"), path, file.errorString());
    if (bytes.size() > maxBytes)
        Fail(QStringLiteral("read"), path, QStringLiteral("larger than %1 bytes").arg(maxBytes));
    return bytes;
}

void Write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("write"), path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        Fail(QStringLiteral("write"), path, file.errorString());
}

void WriteSecret(const QString& path, const QByteArray& bytes) {
    QFile file(path);
    // NewOnly creates the file or fails (O_EXCL: no link followed, no file of someone else's
    // reused), and the mode is given to the creation itself: no moment in which others may read.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly,
                   QFileDevice::ReadOwner | QFileDevice::WriteOwner)) {
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            Fail(QStringLiteral("create"), path, QStringLiteral("File exists"));
        Fail(QStringLiteral("create"), path, file.errorString());
    }
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        const QString reason = file.errorString();
        file.close();
        file.remove();
        Fail(QStringLiteral("write"), path, reason);
    }
    file.close();
}

qint64 Size(const QString& path) {
    const QFileInfo info(path);
    return info.isFile() ? info.size() : -1;
}

} // namespace ToolFiles
