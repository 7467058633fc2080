// The key store's protocol, written: a command as "*<count>\r\n", then "$<length>\r\n<bytes>\r\n"
// for each argument, the lengths in decimal without padding, the arguments in the ANSI code page. A
// long command is handed out in pieces as it is built, so a push of every script line never stands
// whole in memory and the device reads the first lines while the rest is still being encoded.
#pragma once

#include "platform/LineList.h"
#include "platform/Utf8Lines.h"

#include <QByteArray>
#include <QStringView>

#include <functional>
#include <initializer_list>

namespace RespWriter {

// Large enough that a push of many lines takes few system calls, small enough to stay in cache.
constexpr qsizetype kPiece = 256 * 1024;

using Sink = std::function<void(const QByteArray& piece)>;

// The command with the leading arguments, then the list's lines, to sink in pieces of about `piece`
// bytes (the last one shorter, a long argument making one longer). Raises std::bad_alloc when a
// piece cannot be built: the pieces handed out before it are then only part of the command.
void Write(const QByteArray& command, std::initializer_list<QStringView> leading, const LineList& rest,
           const Sink& sink, qsizetype piece = kPiece);

// The same for a script's lines held as its UTF-8 text: each line goes out as AppendAnsi makes it,
// an ASCII line straight from the text's bytes.
void Write(const QByteArray& command, std::initializer_list<QStringView> leading, const Utf8Lines& rest,
           const Sink& sink, qsizetype piece = kPiece);

// One argument, appended to out.
void AppendBulk(QByteArray& out, QStringView argument);
// A line of a UTF-8 text as one argument in the code page (Utf8Lines::AppendAnsi), appended to out.
void AppendBulkUtf8(QByteArray& out, QByteArrayView line);

} // namespace RespWriter
