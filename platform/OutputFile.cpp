#include "platform/OutputFile.h"

#include "platform/ExecutablePaths.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QSaveFile>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>

#ifdef _WIN32
#include <io.h>
#else
#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

[[noreturn]] void Fail(const QString& path, const QString& reason) {
    throw FileWriteError(QStringLiteral("cannot write %1: %2").arg(path, reason));
}

QString SystemReason(int error) {
    return QString::fromLocal8Bit(std::strerror(error));
}

// The folder a new file would go into, as the system names it; empty when there is none.
QString CanonicalFolder(const QString& path) {
    return QFileInfo(QFileInfo(path).absolutePath()).canonicalFilePath();
}

// As the system follows links before it gives up.
constexpr int kMaxLinks = 40;

// The file a write to path lands in: links followed to their end, also where that end does not
// exist yet. The check and the write both go there, so what passed the check is what is written.
QString Destination(const QString& path) {
    QString target = path;
    for (int links = 0; links <= kMaxLinks; ++links) {
        const QFileInfo info(target);
        if (!info.isSymLink())
            return target;
        target = info.symLinkTarget();
    }
    Fail(path, QStringLiteral("too many levels of symbolic links"));
}

// A missing folder, named where links led there: the folder of the path as written exists.
QString NoFolder(const QString& path, const QString& target) {
    return target == path ? QStringLiteral("its folder does not exist")
                          : QStringLiteral("it links to %1, whose folder does not exist").arg(target);
}

// A program (the running one, the window beside it, anything with an execute permission) never
// becomes an output: replacing it loses the program.
const QString kProgram = QStringLiteral("it is executable (a program is never overwritten)");

#ifndef _WIN32
std::optional<struct stat> StatOf(const QString& path) {
    struct stat info {};
    const QByteArray name = QFile::encodeName(path);
    if (::stat(name.constData(), &info) != 0)
        return std::nullopt; // errno says why
    return info;
}

// A reader that went away makes the write fail with EPIPE, not end the program with SIGPIPE: the
// signal is held back in this thread while the writes run, and one it raised is taken, not left
// pending. The program's own handling of SIGPIPE stays as it was.
class NoSigpipe {
public:
    NoSigpipe() {
        sigemptyset(&m_pipe);
        sigaddset(&m_pipe, SIGPIPE);
        sigset_t pending;
        sigemptyset(&pending);
        m_wasPending = sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE) == 1;
        pthread_sigmask(SIG_BLOCK, &m_pipe, &m_old);
    }
    ~NoSigpipe() {
        if (!m_wasPending) {
            const timespec none{0, 0};
            while (sigtimedwait(&m_pipe, nullptr, &none) == SIGPIPE) {
            }
        }
        pthread_sigmask(SIG_SETMASK, &m_old, nullptr);
    }
    NoSigpipe(const NoSigpipe&) = delete;
    NoSigpipe& operator=(const NoSigpipe&) = delete;

private:
    sigset_t m_pipe;
    sigset_t m_old;
    bool m_wasPending = false;
};

// A write on a descriptor that may block (a pipe, a terminal), given up after stall without
// progress. Pieces no larger than a pipe takes at once when poll says it has room, so the write
// itself never waits.
void WriteBounded(int fd, const QString& name, const char* data, qint64 size, std::chrono::milliseconds stall,
                  bool mayBlock) {
    const NoSigpipe noSigpipe;
    qint64 done = 0;
    while (done < size) {
        if (mayBlock) {
            pollfd p{fd, POLLOUT, 0};
            const int ready = ::poll(&p, 1, int(stall.count()));
            if (ready < 0 && errno == EINTR)
                continue;
            if (ready == 0)
                Fail(name, QStringLiteral("nothing was taken for %1 s").arg(stall.count() / 1000.0));
            if (ready < 0)
                Fail(name, SystemReason(errno));
        }
        const qint64 piece = mayBlock ? std::min<qint64>(size - done, 4096) : size - done;
        const auto n = ::write(fd, data + done, size_t(piece));
        if (n < 0) {
            if (errno == EINTR || errno == EAGAIN)
                continue;
            Fail(name, SystemReason(errno));
        }
        done += n;
    }
}
#endif

} // namespace

namespace OutputFile {

void Check(const QString& path) {
    if (path.isEmpty())
        Fail(path, QStringLiteral("no file name given"));
    const QString target = Destination(path);
#ifdef _WIN32
    const QFileInfo info(target);
    if (info.isDir())
        Fail(path, QStringLiteral("it is a folder"));
    if (info.exists() && !info.isFile())
        return; // a device such as NUL: written where it is
    if (info.exists()) {
        // No execute bits here: what the system runs by its name (.exe, .com, .bat, .cmd), as every
        // program beside the running one is.
        if (info.permissions() &
            (QFileDevice::ExeOwner | QFileDevice::ExeUser | QFileDevice::ExeGroup | QFileDevice::ExeOther))
            Fail(path, kProgram);
        if (!info.isWritable())
            Fail(path, QStringLiteral("it is read-only"));
    }
    const QString folder = CanonicalFolder(target);
    if (folder.isEmpty())
        Fail(path, NoFolder(path, target));
    // The file is replaced by a new one beside it; the folder's access lists answer only a try.
    if (!FolderIsWritable(folder))
        Fail(path, QStringLiteral("its folder is not writable"));
#else
    const QByteArray name = QFile::encodeName(path);
    if (const std::optional<struct stat> info = StatOf(path)) {
        if (S_ISCHR(info->st_mode) || S_ISFIFO(info->st_mode))
            return;
        if (!S_ISREG(info->st_mode))
            Fail(path, S_ISDIR(info->st_mode)
                           ? QStringLiteral("it is a folder")
                           : QStringLiteral("not a regular file, a character device or a FIFO"));
        if (info->st_mode & (S_IXUSR | S_IXGRP | S_IXOTH))
            Fail(path, kProgram);
        // The replacement would be refused at the end, after the work: asked now.
        if (::access(name.constData(), W_OK) != 0)
            Fail(path, errno == EACCES ? QStringLiteral("it is read-only") : SystemReason(errno));
    } else if (errno != ENOENT) {
        Fail(path, SystemReason(errno));
    }
    const QString folder = CanonicalFolder(target);
    if (folder.isEmpty())
        Fail(path, NoFolder(path, target));
    // The file is replaced by a new one beside it.
    if (::access(QFile::encodeName(folder).constData(), W_OK | X_OK) != 0)
        Fail(path, QStringLiteral("its folder is not writable"));
#endif
}

void Write(const QString& path, const QByteArray& bytes, std::chrono::milliseconds stall) {
    Check(path);
#ifdef _WIN32
    Q_UNUSED(stall);
    const QFileInfo info(path);
    if (info.exists() && !info.isFile()) {
        // A device such as NUL: written where it is.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly | QIODevice::ExistingOnly) || file.write(bytes) != bytes.size() ||
            !file.flush())
            Fail(path, file.errorString());
        return;
    }
#else
    if (const std::optional<struct stat> info = StatOf(path);
        info && (S_ISCHR(info->st_mode) || S_ISFIFO(info->st_mode))) {
        // Opened without waiting: a FIFO nobody reads yet gets until the stall limit to find a reader.
        const QByteArray name = QFile::encodeName(path);
        const auto until = std::chrono::steady_clock::now() + stall;
        int fd = -1;
        for (;;) {
            fd = ::open(name.constData(), O_WRONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
            if (fd >= 0)
                break;
            if (errno == EINTR)
                continue;
            if (errno != ENXIO)
                Fail(path, SystemReason(errno));
            if (std::chrono::steady_clock::now() >= until)
                Fail(path, QStringLiteral("nobody reads it"));
            std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
        try {
            WriteBounded(fd, path, bytes.constData(), bytes.size(), stall, true);
        } catch (...) {
            ::close(fd);
            throw;
        }
        ::close(fd);
        return;
    }
#endif
    // The end of any links: the new file goes beside it, and the links stay links.
    QSaveFile file(Destination(path));
    if (!file.open(QIODevice::WriteOnly))
        Fail(path, file.errorString());
    if (file.write(bytes) != bytes.size() || !file.commit())
        Fail(path, file.errorString());
}

void WriteTo(int fd, const QString& name, const QByteArray& bytes, std::chrono::milliseconds stall) {
#ifdef _WIN32
    Q_UNUSED(stall);
    qint64 done = 0;
    while (done < bytes.size()) {
        const int n =
            ::_write(fd, bytes.constData() + done, unsigned(std::min<qint64>(bytes.size() - done, 1 << 20)));
        if (n <= 0)
            Fail(name, SystemReason(errno));
        done += n;
    }
#else
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        Fail(name, SystemReason(errno));
    // A regular file takes what it is given; a pipe or a terminal may stop taking.
    WriteBounded(fd, name, bytes.constData(), bytes.size(), stall, !S_ISREG(info.st_mode));
#endif
}

bool SameFile(const QString& a, const QString& b) {
    if (a.isEmpty() || b.isEmpty())
        return false;
#ifndef _WIN32
    const std::optional<struct stat> first = StatOf(a);
    const std::optional<struct stat> second = StatOf(b);
    if (first && second)
        return first->st_dev == second->st_dev && first->st_ino == second->st_ino;
    if (first || second)
        return false;
    const Qt::CaseSensitivity names = Qt::CaseSensitive;
#else
    const QFileInfo first(a), second(b);
    if (first.exists() && second.exists())
        return first.canonicalFilePath().compare(second.canonicalFilePath(), Qt::CaseInsensitive) == 0;
    if (first.exists() || second.exists())
        return false;
    const Qt::CaseSensitivity names = Qt::CaseInsensitive;
#endif
    const QString folder = CanonicalFolder(a);
    return !folder.isEmpty() && folder.compare(CanonicalFolder(b), names) == 0 &&
           QFileInfo(a).fileName().compare(QFileInfo(b).fileName(), names) == 0;
}

bool IsOpenAs(const QString& path, int fd) {
#ifdef _WIN32
    Q_UNUSED(path);
    Q_UNUSED(fd);
    return false;
#else
    const std::optional<struct stat> named = StatOf(path);
    struct stat open {};
    return named && ::fstat(fd, &open) == 0 && named->st_dev == open.st_dev && named->st_ino == open.st_ino;
#endif
}

} // namespace OutputFile
