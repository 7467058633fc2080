// Neither the system's lock calls nor LockFileEx on a plain handle wait with a time limit, so each
// lock is tried without blocking and tried again after a short sleep. Tries alone are unfair: a
// writer that writes line after line gives the lock up for only microseconds between two lines, and
// a waiter would get it only when a try happens to fall into such a gap. So a waiter holds a
// turnstile, a second byte of the lock file, for as long as it tries the lock itself: the writer's
// next line must pass the turnstile too, and so comes after the waiter's.
#include "settings/FileLock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <algorithm>
#include <thread>

#ifdef _WIN32
#include <windows.h>
#else
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#endif

namespace {

// The lock file's bytes that stand for the lock and for the turnstile in front of it.
constexpr int kLockByte = 0;
constexpr int kTurnstileByte = 1;

// The first retry comes soon (a line's append takes a fraction of a millisecond), later ones less
// often (a rewrite of a large log takes a second or more).
constexpr std::chrono::microseconds kFirstRetry{50};
constexpr std::chrono::microseconds kLastRetry{1000};

enum class Try { Got, Busy, Unsupported, Failed };

#ifdef _WIN32

HANDLE AsHandle(void* handle) {
    return static_cast<HANDLE>(handle);
}

Try TryByte(void* handle, int byte) {
    OVERLAPPED at = {};
    at.Offset = DWORD(byte);
    if (LockFileEx(AsHandle(handle), LOCKFILE_EXCLUSIVE_LOCK | LOCKFILE_FAIL_IMMEDIATELY, 0, 1, 0, &at))
        return Try::Got;
    const DWORD error = GetLastError();
    if (error == ERROR_LOCK_VIOLATION || error == ERROR_IO_PENDING)
        return Try::Busy;
    return error == ERROR_NOT_SUPPORTED || error == ERROR_INVALID_FUNCTION ? Try::Unsupported : Try::Failed;
}

void ReleaseByte(void* handle, int byte) {
    OVERLAPPED at = {};
    at.Offset = DWORD(byte);
    UnlockFileEx(AsHandle(handle), 0, 1, 0, &at);
}

// Windows cannot ask who holds a range: the turnstile is taken and given back at once.
bool Taken(void* handle, int byte) {
    if (TryByte(handle, byte) != Try::Got)
        return true;
    ReleaseByte(handle, byte);
    return false;
}

void* OpenLockFile(const QString& name) {
    // Shared for everything: the lock lies in the byte ranges, never in the handle's access.
    const HANDLE handle =
        CreateFileW(reinterpret_cast<const wchar_t*>(QDir::toNativeSeparators(name).utf16()),
                    GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    return handle == INVALID_HANDLE_VALUE ? nullptr : handle;
}

void CloseLockFile(void* handle) {
    CloseHandle(AsHandle(handle));
}

#else

// Locks of the open file description (Linux's OFD locks): one byte each, owned by this object's
// descriptor like flock's, unlike the classic fcntl locks, which belong to the whole process (no
// exclusion between two objects of one process, and closing any descriptor of the file drops them).
Try Set(int fd, int byte, short type) {
    struct flock range = {};
    range.l_type = type;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    for (;;) {
        if (::fcntl(fd, F_OFD_SETLK, &range) == 0)
            return Try::Got;
        const int error = errno;
        if (error == EINTR)
            continue;
        if (error == EAGAIN || error == EACCES)
            return Try::Busy;
        return error == ENOLCK || error == EOPNOTSUPP || error == ENOSYS || error == EINVAL ? Try::Unsupported
                                                                                            : Try::Failed;
    }
}

Try TryByte(int fd, int byte) {
    return Set(fd, byte, F_WRLCK);
}

void ReleaseByte(int fd, int byte) {
    Set(fd, byte, F_UNLCK);
}

// Whether another description holds the byte.
bool Taken(int fd, int byte) {
    struct flock range = {};
    range.l_type = F_WRLCK;
    range.l_whence = SEEK_SET;
    range.l_start = byte;
    range.l_len = 1;
    return ::fcntl(fd, F_OFD_GETLK, &range) != 0 || range.l_type != F_UNLCK;
}

int OpenLockFile(const QString& name) {
    // A write lock needs a descriptor open for writing. A lock file that is a symbolic link is
    // refused: nothing of ours makes one.
    return ::open(QFile::encodeName(name).constData(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0666);
}

void CloseLockFile(int fd) {
    ::close(fd);
}

#endif

template <typename Handle>
Try WaitForByte(Handle handle, int byte, std::chrono::steady_clock::time_point deadline) {
    std::chrono::microseconds retry = kFirstRetry;
    for (;;) {
        const Try got = TryByte(handle, byte);
        if (got != Try::Busy || std::chrono::steady_clock::now() >= deadline)
            return got;
        std::this_thread::sleep_for(retry);
        retry = std::min(retry * 2, kLastRetry);
    }
}

KeptLockFile::State StateOf(Try got) {
    switch (got) {
    case Try::Got:
        return KeptLockFile::State::Held;
    case Try::Busy:
        return KeptLockFile::State::Busy;
    case Try::Unsupported:
        return KeptLockFile::State::Unsupported;
    case Try::Failed:
        break;
    }
    return KeptLockFile::State::Failed;
}

} // namespace

KeptLockFile::KeptLockFile(const QString& lockName) : m_name(lockName) {
#ifdef _WIN32
    m_handle = OpenLockFile(lockName);
#else
    m_fd = OpenLockFile(lockName);
#endif
}

KeptLockFile::~KeptLockFile() {
    if (!IsOpen())
        return;
    Release();
#ifdef _WIN32
    CloseLockFile(m_handle);
#else
    CloseLockFile(m_fd);
#endif
}

bool KeptLockFile::IsOpen() const {
#ifdef _WIN32
    return m_handle != nullptr;
#else
    return m_fd >= 0;
#endif
}

bool KeptLockFile::Removed() const {
    if (!IsOpen())
        return false;
#ifdef _WIN32
    FILE_STANDARD_INFO info = {};
    return GetFileInformationByHandleEx(AsHandle(m_handle), FileStandardInfo, &info, sizeof info) &&
           (info.DeletePending || info.NumberOfLinks == 0);
#else
    struct stat info = {};
    return ::fstat(m_fd, &info) == 0 && info.st_nlink == 0;
#endif
}

KeptLockFile::State KeptLockFile::Take(std::chrono::milliseconds patience) {
    if (!IsOpen())
        return State::Failed;
#ifdef _WIN32
    void* const handle = m_handle;
#else
    const int handle = m_fd;
#endif
    // At once when nobody waits: the lock free and nobody in the turnstile (taken in front of a
    // waiter, the lock would let this writer pass it). The turnstile is asked with a call of its own
    // even then: one lock on both bytes would ask in the same call, but would keep the turnstile
    // through the write, where a waiter must be able to take it, and giving it back is a call too.
    Try got = TryByte(handle, kLockByte);
    if (got == Try::Got && Taken(handle, kTurnstileByte)) {
        ReleaseByte(handle, kLockByte);
        got = Try::Busy;
    }
    if (got == Try::Busy) {
        const auto deadline = std::chrono::steady_clock::now() + patience;
        got = WaitForByte(handle, kTurnstileByte, deadline);
        if (got == Try::Got) {
            got = WaitForByte(handle, kLockByte, deadline);
            ReleaseByte(handle, kTurnstileByte);
        }
    }
    m_held = got == Try::Got;
    return StateOf(got);
}

void KeptLockFile::Release() {
    if (!m_held)
        return;
    m_held = false;
#ifdef _WIN32
    ReleaseByte(m_handle, kLockByte);
#else
    ReleaseByte(m_fd, kLockByte);
#endif
}

QString FileLock::LockName(const QString& fileName, bool mayBeLink) {
    QFileInfo info(QFileInfo(fileName).absoluteFilePath());
    // Only the name's last part matters: folders reached by other paths are still the same folders.
    for (int hop = 0; mayBeLink && hop < 40 && info.isSymbolicLink(); ++hop)
        info = QFileInfo(info.symLinkTarget());
    return info.absoluteFilePath() + QStringLiteral(".lock");
}

FileLock::FileLock(const QString& lockName, std::chrono::milliseconds patience)
    : m_own(std::make_unique<KeptLockFile>(lockName)), m_file(*m_own), m_state(m_file.Take(patience)) {}

FileLock::FileLock(KeptLockFile& file, std::chrono::milliseconds patience)
    : m_file(file), m_state(file.Take(patience)) {}

FileLock::~FileLock() {
    if (m_state == State::Held)
        m_file.Release();
}
