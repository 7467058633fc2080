#include "device/RespWriter.h"

#include "platform/AnsiCodePage.h"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace {

void AppendDecimal(QByteArray& out, qsizetype value) {
    char digits[24];
    const auto end = std::to_chars(digits, digits + sizeof digits, value).ptr;
    out.append(digits, end - digits);
}

} // namespace

namespace RespWriter {

// The argument's length goes before its bytes but is known only once they are encoded: it is
// written for one byte per UTF-16 unit and corrected where that was wrong, moving the bytes when
// the number's width changed.
void AppendBulk(QByteArray& out, QStringView argument) {
    out.append('$');
    const qsizetype lengthAt = out.size();
    AppendDecimal(out, argument.size());
    const qsizetype guessWidth = out.size() - lengthAt;
    out.append("\r\n", 2);
    const qsizetype bytesAt = out.size();
    AnsiCodePage::AppendEncoded(out, argument);
    const qsizetype length = out.size() - bytesAt;
    if (length != argument.size()) {
        char digits[24];
        const qsizetype width = std::to_chars(digits, digits + sizeof digits, length).ptr - digits;
        const qsizetype shift = width - guessWidth;
        if (shift > 0)
            out.resize(out.size() + shift);
        char* data = out.data();
        if (shift != 0)
            std::memmove(data + bytesAt + shift, data + bytesAt, size_t(length));
        std::memcpy(data + lengthAt, digits, size_t(width));
        std::memcpy(data + lengthAt + width, "\r\n", 2);
        if (shift < 0)
            out.resize(out.size() + shift);
    }
    out.append("\r\n", 2);
}

} // namespace RespWriter

namespace {

// The command's head and its leading arguments, then each of the rest as `append` writes it, to
// sink in pieces of about `piece` bytes.
template <typename Rest, typename Append>
void WriteCommand(const QByteArray& command, std::initializer_list<QStringView> leading, qsizetype restCount,
                  qsizetype expected, const Rest& forEachRest, const Append& append,
                  const RespWriter::Sink& sink, qsizetype piece) {
    const qsizetype count = 1 + qsizetype(leading.size()) + restCount;
    QByteArray message;
    message.reserve(std::min(expected, piece + piece / 4));
    message.append('*');
    AppendDecimal(message, count);
    message.append("\r\n", 2);
    message.append('$');
    AppendDecimal(message, command.size());
    message.append("\r\n", 2);
    message.append(command);
    message.append("\r\n", 2);
    for (QStringView argument : leading)
        RespWriter::AppendBulk(message, argument);
    forEachRest([&](const auto& argument) {
        append(message, argument);
        if (message.size() >= piece) {
            sink(message);
            message.resize(0); // keeps the allocation
        }
    });
    sink(message);
}

// One allocation: the whole command when it is small, otherwise a piece and a long line's room.
qsizetype Expected(const QByteArray& command, std::initializer_list<QStringView> leading) {
    qsizetype expected = 32 + command.size();
    for (QStringView argument : leading)
        expected += argument.size() + 32;
    return expected;
}

} // namespace

namespace RespWriter {

void Write(const QByteArray& command, std::initializer_list<QStringView> leading, const LineList& rest,
           const Sink& sink, qsizetype piece) {
    qsizetype expected = Expected(command, leading);
    for (qsizetype i = 0; i < rest.Size() && expected < piece; ++i)
        expected += rest.At(i).size() + 32;
    WriteCommand(
        command, leading, rest.Size(), expected,
        [&rest](const auto& each) {
            for (const QStringView argument : rest)
                each(argument);
        },
        [](QByteArray& out, QStringView argument) { AppendBulk(out, argument); }, sink, piece);
}

void Write(const QByteArray& command, std::initializer_list<QStringView> leading, const Utf8Lines& rest,
           const Sink& sink, qsizetype piece) {
    // A piece's room at once: a script is rarely smaller.
    WriteCommand(
        command, leading, rest.Size(), Expected(command, leading) + piece,
        [&rest](const auto& each) { rest.ForEach(each); },
        [](QByteArray& out, QByteArrayView line) { AppendBulkUtf8(out, line); }, sink, piece);
}

void AppendBulkUtf8(QByteArray& out, QByteArrayView line) {
    QByteArray encoded;
    QByteArrayView bytes = line;
    if (!Utf8Lines::SentAsItStands(line)) {
        Utf8Lines::AppendAnsi(encoded, line);
        bytes = encoded;
    }
    out.append('$');
    AppendDecimal(out, bytes.size());
    out.append("\r\n", 2);
    out.append(bytes);
    out.append("\r\n", 2);
}

} // namespace RespWriter
