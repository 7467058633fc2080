/*
 * Read and Write hand the work to RegularFile and OutputFile and rethrow their errors as FileError
 * with the message unchanged. WriteNew creates its file itself and words its failures through
 * Fail. Nothing is kept between calls.
 */
#include "scripttool/ToolFiles.h"

#include "platform/OutputFile.h"
#include "platform/RegularFile.h"
#include "scripttool/Progress.h"

#include <QFile>
#include <QFileInfo>

namespace {

[[noreturn]] void Fail(const QString& verb, const QString& path, const QString& reason) {
    throw FileError(QStringLiteral("cannot %1 %2: %3").arg(verb, path, reason));
}

} // namespace

namespace ToolFiles {

QByteArray Read(const QString& path, qint64 maxBytes, Progress* progress) {
    if (progress)
        progress->Begin(QStringLiteral("reading %1").arg(path));
    QByteArray bytes;
    try {
        bytes = RegularFile::Read(path, maxBytes, [progress](qint64 done, qint64 total) {
            if (progress)
                progress->Update(done, total);
        });
    } catch (const FileReadError& error) {
        throw FileError(error.Message());
    }
    if (progress)
        progress->End();
    return bytes;
}

void Write(const QString& path, const QByteArray& bytes) {
    try {
        OutputFile::Write(path, bytes);
    } catch (const FileWriteError& error) {
        throw FileError(error.Message());
    }
}

void WriteNew(const QString& path, const QByteArray& bytes, QFileDevice::Permissions permissions) {
    QFile file(path);
    // NewOnly creates the file or fails (O_EXCL: no link followed, no file of someone else's
    // reused), and the mode is given to the creation itself: no moment with another one.
    if (!file.open(QIODevice::WriteOnly | QIODevice::NewOnly, permissions)) {
        // exists() follows links, so a link whose target is missing needs the isSymLink() test to
        // count as present.
        if (QFileInfo::exists(path) || QFileInfo(path).isSymLink())
            Fail(QStringLiteral("create"), path, QStringLiteral("File exists"));
        Fail(QStringLiteral("create"), path, file.errorString());
    }
    // write() may only fill QFile's buffer; a full disk can first show in flush().
    if (file.write(bytes) != bytes.size() || !file.flush()) {
        // Copied first, because close() and remove() can reset the error text.
        const QString reason = file.errorString();
        file.close();
        // A partial file left behind would make the next WriteNew to this path fail with "File
        // exists".
        file.remove();
        Fail(QStringLiteral("write"), path, reason);
    }
    file.close();
}

qint64 Size(const QString& path) {
    const QFileInfo info(path);
    // An empty file gives 0, a folder or missing path -1.
    return info.isFile() ? info.size() : -1;
}

} // namespace ToolFiles
