#include "platform/RegularFile.h"

#include <QFile>
#include <QFileInfo>

#ifndef _WIN32
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

constexpr qint64 kChunkBytes = qint64(1) << 20;

[[noreturn]] void FailRead(const QString& path, const QString& reason) {
    throw FileReadError(QStringLiteral("cannot read %1: %2").arg(path, reason));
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

namespace RegularFile {

QByteArray Read(const QString& path, qint64 maxBytes, const std::function<void(qint64, qint64)>& progress) {
    QFile file(path);
    OpenRegular(file, path);
    const qint64 size = file.size();
    if (size > maxBytes)
        FailTooLarge(path, maxBytes);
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
            progress(bytes.size(), qMax(size, qint64(bytes.size())));
    }
    return bytes;
}

} // namespace RegularFile
