// The lock that processes writing one file take for each of their writes: the activity log, which the
// window and velora-fleet runs of one installation share.
#pragma once

#include <QString>

#include <chrono>
#include <memory>

// "<file>.lock" beside the file, opened (made when missing) at construction and kept open until
// destruction, so that a writer that locks it again and again (each line of the log) pays for the
// lock alone. Every object is a lock of its own: two in one process exclude each other as two
// processes do.
//
// Why a lock file, not the file itself: a write that replaces the file renames a new one over it, and
// a lock on the file would stay with the old one, which the next writer no longer opens (on Windows a
// handle kept open on the file would even make that rename fail). The lock file is made by the first
// lock and stays: removing it would let a writer that waits on the removed one and a newcomer on a new
// one both hold the lock. That is also why a kept descriptor stays the right one (Removed() tells
// when someone removed it all the same). A name that is a symbolic link leads to the lock beside the
// link's target (which is the file a write replaces), so two names of one file share one lock.
//
// POSIX (Linux): the open file description's byte locks (F_OFD_SETLK); Windows: LockFileEx, on a handle
// that lets others delete the file (the uninstaller does, once the programs have ended). Waiters take
// their turns (see FileLock.cpp).
class KeptLockFile {
public:
    enum class State {
        Held,
        Busy,        // another holder kept it for the whole patience
        Unsupported, // the file system offers no locks
        Failed,      // the lock file could not be opened or made
    };

    explicit KeptLockFile(const QString& lockName);
    ~KeptLockFile(); // gives a lock still held back

    KeptLockFile(const KeptLockFile&) = delete;
    KeptLockFile& operator=(const KeptLockFile&) = delete;

    const QString& Name() const { return m_name; }
    bool IsOpen() const;
    // Whether the file open here was removed from its folder (on Windows also: its removal waits for
    // the handles to close): a lock on it would then exclude nobody who opens the name anew.
    bool Removed() const;

    // Tries until it holds the lock or `patience` has passed; never waits longer.
    State Take(std::chrono::milliseconds patience);
    // Gives a held lock back; the file stays open.
    void Release();

private:
    QString m_name;
    bool m_held = false;
#ifdef _WIN32
    void* m_handle = nullptr; // a HANDLE; <windows.h> stays out of the header
#else
    int m_fd = -1;
#endif
};

// An exclusive lock on a lock file, held from construction to destruction when Outcome() says Held.
class FileLock {
public:
    using State = KeptLockFile::State;

    // On a lock file of its own, opened for this lock alone.
    FileLock(const QString& lockName, std::chrono::milliseconds patience);
    // On a lock file the caller keeps open, and must keep while this object lives.
    FileLock(KeptLockFile& file, std::chrono::milliseconds patience);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State Outcome() const { return m_state; }

    // The lock file for fileName. mayBeLink false: the caller has seen that the name is no symbolic
    // link, and no look at the file system is made (each line of the log takes the lock).
    static QString LockName(const QString& fileName, bool mayBeLink = true);

private:
    std::unique_ptr<KeptLockFile> m_own;
    KeptLockFile& m_file;
    State m_state;
};
