// The lock that processes writing one file take for each of their writes: the activity log, which the
// window and velora-fleet runs of one installation share.
#pragma once

#include <QString>

#include <chrono>

// An exclusive lock on "<file>.lock" beside the file, held from construction to destruction when
// Outcome() says Held. Every object is a lock of its own: two in one process exclude each other as
// two processes do.
//
// Why a lock file, not the file itself: a write that replaces the file renames a new one over it, and
// a lock on the file would stay with the old one, which the next writer no longer opens (on Windows a
// handle kept open on the file would even make that rename fail). The lock file is made by the first
// lock and stays: removing it would let a writer that waits on the removed one and a newcomer on a new
// one both hold the lock. A name that is a symbolic link leads to the lock beside the link's target
// (which is the file a write replaces), so two names of one file share one lock.
//
// POSIX (Linux): the open file description's byte locks (F_OFD_SETLK); Windows: LockFileEx. Waiters take
// their turns (see FileLock.cpp).
class FileLock {
public:
    enum class State {
        Held,
        Busy,        // another holder kept it for the whole patience
        Unsupported, // the file system offers no locks
        Failed,      // the lock file could not be opened or made
    };

    // Tries until it holds the lock on lockName (LockName's) or `patience` has passed; never waits
    // longer.
    FileLock(const QString& lockName, std::chrono::milliseconds patience);
    ~FileLock();

    FileLock(const FileLock&) = delete;
    FileLock& operator=(const FileLock&) = delete;

    State Outcome() const { return m_state; }

    // The lock file for fileName. mayBeLink false: the caller has seen that the name is no symbolic
    // link, and no look at the file system is made (each line of the log takes the lock).
    static QString LockName(const QString& fileName, bool mayBeLink = true);

private:
    State m_state = State::Failed;
#ifdef _WIN32
    void* m_handle = nullptr; // a HANDLE; <windows.h> stays out of the header
#else
    int m_fd = -1;
#endif
};
