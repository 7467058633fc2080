#include "scripttool/ToolFiles.h"

#include "scripttool/Progress.h"

#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kChunkBytes = qint64(1) << 20;

[[noreturn]] void Fail(const QString& verb, const QString& path, const QString& reason) {
    throw FileError(QStringLiteral("cannot %1 %2: %3").arg(verb, path, reason));
}

[[noreturn]] void FailRead(const QString& path, const QString& reason) {
    Fail(QStringLiteral("read"), path, reason);
}

const QString kNotRegular = QStringLiteral("not a regular file");

// Opens a regular file, and nothing else: a device such as /dev/zero never ends, and a FIFO
// blocks the open until a writer comes, perhaps never.
void OpenRegular(QFile& file, const QString& path) {
#ifdef _WIN32
    const QFileInfo info(path);
    if (info.isDir())
        FailRead(path, QStringLiteral("Is a directory"));
    if (info.exists() && !info.isFile())
        FailRead(path, kNotRegular);
    if (!file.open(QIODevice::ReadOnly))
        FailRead(path, file.errorString());
    // What was checked may have been replaced before the open: a pipe or device reads sequentially.
    if (file.isSequential()) {
        file.close();
        FailRead(path, kNotRegular);
    }
#else
    // O_NONBLOCK lets the open of a FIFO return at once; the type is then told from what was opened,
    // so nothing swapped in after a check gets read.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0)
        FailRead(path, qt_error_string(errno));
    struct stat status {};
    if (fstat(fd, &status) != 0) {
        const int error = errno;
        ::close(fd);
        FailRead(path, qt_error_string(error));
    }
    if (!S_ISREG(status.st_mode)) {
        ::close(fd);
        FailRead(path, S_ISDIR(status.st_mode) ? QStringLiteral("Is a directory") : kNotRegular);
    }
    if (!file.open(fd, QIODevice::ReadOnly, QFileDevice::AutoCloseHandle)) {
        ::close(fd);
        FailRead(path, file.errorString());
    }
#endif
}

[[noreturn]] void FailTooLarge(const QString& path, qint64 maxBytes) {
    FailRead(path, QStringLiteral("larger than %1 bytes").arg(maxBytes));
}

} // namespace

namespace ToolFiles {

QByteArray Read(const QString& path, qint64 maxBytes, Progress* progress) {
    QFile file(path);
    OpenRegular(file, path);
    const qint64 size = file.size();
    if (size > maxBytes)
        FailTooLarge(path, maxBytes);
    if (progress)
        progress->Begin(QStringLiteral("reading %1").arg(path));
    QByteArray bytes;
    if (size > 0)
        bytes.reserve(size);
    // A file may grow or shrink while it is read: read until it ends, or one byte past the ceiling.
    for (;;) {
        const QByteArray chunk = file.read(qMin(kChunkBytes, maxBytes + 1 - qint64(bytes.size())));
        if (chunk.isEmpty()) {
            if (file.error() != QFileDevice::NoError)
                FailRead(path, file.errorString());
            break;
        }
        bytes.append(chunk);
        if (bytes.size() > maxBytes)
            FailTooLarge(path, maxBytes);
        if (progress)
            progress->Update(bytes.size(), qMax(size, qint64(bytes.size())));
    }
    if (progress)
        progress->End();
    return bytes;
}

void Write(const QString& path, const QByteArray& bytes) {
    QSaveFile file(path);
    if (!file.open(QIODevice::WriteOnly))
        Fail(QStringLiteral("write"), path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        Fail(QStringLiteral("write"), path, file.errorString());
}

void WriteNew(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QFile file(path);
    // NewOnly creates the file or fails (O_EXCL: no link followed, no file of someone else's
    // reused), and the mode is given to the creation itself: no moment with another one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) {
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
