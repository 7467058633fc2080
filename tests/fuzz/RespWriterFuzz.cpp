// The key store's command writer fed arbitrary arguments and piece sizes: what it hands out, put
// together, must read back as one command of exactly those arguments in the ANSI code page, and the
// piece size must never change a byte.
#include "device/RespWriter.h"
#include "platform/AnsiCodePage.h"
#include "platform/LineList.h"

#include <QByteArray>
#include <QList>
#include <QString>

#include <charconv>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Reads "<digits>\r\n" at `at`; aborts on anything else.
qsizetype ReadCount(const QByteArray& bytes, qsizetype& at) {
    qsizetype value = -1;
    const char* begin = bytes.constData() + at;
    const auto [end, error] = std::from_chars(begin, bytes.constData() + bytes.size(), value);
    if (error != std::errc() || end == begin || value < 0 || end + 2 > bytes.constData() + bytes.size() ||
        end[0] != '\r' || end[1] != '\n')
        std::abort();
    at = (end - bytes.constData()) + 2;
    return value;
}

QList<QByteArray> ReadCommand(const QByteArray& bytes) {
    qsizetype at = 0;
    if (bytes.isEmpty() || bytes[0] != '*')
        std::abort();
    ++at;
    const qsizetype count = ReadCount(bytes, at);
    QList<QByteArray> arguments;
    for (qsizetype i = 0; i < count; ++i) {
        if (at >= bytes.size() || bytes[at] != '$')
            std::abort();
        ++at;
        const qsizetype length = ReadCount(bytes, at);
        if (at + length + 2 > bytes.size() || bytes[at + length] != '\r' || bytes[at + length + 1] != '\n')
            std::abort();
        arguments.append(bytes.mid(at, length));
        at += length + 2;
    }
    if (at != bytes.size())
        std::abort(); // nothing after the command
    return arguments;
}

QByteArray Written(const QList<QString>& leading, const LineList& rest, qsizetype piece, qsizetype* pieces) {
    QByteArray all;
    *pieces = 0;
    const auto sink = [&](const QByteArray& bytes) {
        all += bytes;
        ++*pieces;
    };
    if (leading.size() == 0)
        RespWriter::Write("RPUSH", {}, rest, sink, piece);
    else if (leading.size() == 1)
        RespWriter::Write("RPUSH", {leading[0]}, rest, sink, piece);
    else
        RespWriter::Write("RPUSH", {leading[0], leading[1]}, rest, sink, piece);
    return all;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // First byte: the piece size; second: how many leading arguments; then UTF-16 units (unpaired
    // surrogates and characters the code page lacks included), U+FFFF between arguments.
    const qsizetype piece = 1 + qsizetype(data[0]) * 5;
    const qsizetype leadingCount = data[1] % 3;
    const QString text(reinterpret_cast<const QChar*>(data + 2), qsizetype((size - 2) / 2));
    const QStringList arguments = text.split(QChar(0xFFFF));

    QList<QString> leading;
    LineList rest;
    for (qsizetype i = 0; i < arguments.size(); ++i) {
        if (i < leadingCount)
            leading.append(arguments[i]);
        else
            rest.Append(arguments[i]);
    }

    qsizetype pieces = 0;
    const QByteArray bytes = Written(leading, rest, piece, &pieces);
    qsizetype wholePieces = 0;
    if (Written(leading, rest, qsizetype(1) << 40, &wholePieces) != bytes || wholePieces != 1)
        std::abort();
    if (pieces > 1 + rest.Size())
        std::abort();

    const QList<QByteArray> read = ReadCommand(bytes);
    if (read.size() != 1 + leading.size() + rest.Size() || read[0] != "RPUSH")
        std::abort();
    for (qsizetype i = 0; i < leading.size(); ++i) {
        if (read[1 + i] != AnsiCodePage::Encode(leading[i]))
            std::abort();
    }
    for (qsizetype i = 0; i < rest.Size(); ++i) {
        if (read[1 + leading.size() + i] != AnsiCodePage::Encode(rest.At(i).toString()))
            std::abort();
    }
    return 0;
}
