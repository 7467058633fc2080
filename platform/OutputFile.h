// Writing a file a user names to a tool (velora-fleet's report, velora-script's outputs): the one
// rule for such paths. A regular file, or a new one, is replaced in one step, so a reader never finds
// half of it and a failed write leaves the old one whole; a character device or a FIFO (a terminal,
// /dev/null, a named pipe) is written in place, never replaced by a regular file; anything else (a
// folder, a socket, a block device) is refused, and so is a program (a file with an execute
// permission; on Windows, one the system runs by its name). Links are followed to the file they end
// in, which is what is checked and what is replaced.
#pragma once

#include "platform/VeloraError.h"

#include <QByteArray>
#include <QString>

#include <chrono>

// A file that could not be written; the message names the file as the user wrote it and the
// reason: "cannot write <path>: <reason>".
class FileWriteError : public VeloraError {
public:
    using VeloraError::VeloraError;
};

namespace OutputFile {

// How long a writer in place may take nothing before the write fails (a FIFO nobody reads, or
// nobody opened for reading): a tool writes its output at its end and must still end.
constexpr std::chrono::milliseconds kDefaultStall{10000};

// Raises FileWriteError when path could not take the output: an empty path, a folder, a socket, a
// block device, a program, a file the user may not write, a folder that does not exist or that the
// user may not write (links followed). Asked before the work whose result the output is, so a path
// that cannot take it costs nothing. Writes nothing to path and opens nothing there (on Windows a
// folder's access lists are asked by a file made and removed in it).
void Check(const QString& path);

// Writes bytes to path by the rule above. Raises FileWriteError.
void Write(const QString& path, const QByteArray& bytes, std::chrono::milliseconds stall = kDefaultStall);

// Writes bytes to an open descriptor (1 for standard output), with the same bound where it could
// block; name is what a message calls it. Raises FileWriteError.
void WriteTo(int fd, const QString& name, const QByteArray& bytes,
             std::chrono::milliseconds stall = kDefaultStall);

// Whether both paths name the same file, reached by the same name, another one or a link; a path
// that does not exist yet is the same as another only by its folder and name.
bool SameFile(const QString& a, const QString& b);

// Whether path names the file the descriptor has open (/dev/stdout, or the file stdout was
// redirected to); false where the system cannot tell.
bool IsOpenAs(const QString& path, int fd);

} // namespace OutputFile
