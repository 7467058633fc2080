// The update script's Base64 reading against a decoder of its own, following the documented
// leniency, and the line split (into one buffer and as strings) against its invariants.
#include "cloud/UpdateScript.h"
#include "device/RespWriter.h"
#include "platform/AnsiCodePage.h"
#include "platform/Utf8.h"
#include "platform/Utf8Lines.h"

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

// Alphabet position; every other character, padding included, counts as 63.
uint32_t SixBits(QChar c) {
    const char16_t u = c.unicode();
    if (u >= 'A' && u <= 'Z')
        return u - 'A';
    if (u >= 'a' && u <= 'z')
        return u - 'a' + 26;
    if (u >= '0' && u <= '9')
        return u - '0' + 52;
    if (u == '+')
        return 62;
    return 63;
}

// CR and LF dropped; whole groups of four only; "=" as the last group's fourth (and then third)
// character drops one (two) of its bytes.
QByteArray ReferenceBytes(const QString& body) {
    QString text = body;
    text.remove(u'\r');
    text.remove(u'\n');
    const qsizetype whole = text.size() / 4 * 4;
    QByteArray bytes;
    for (qsizetype i = 0; i < whole; i += 4) {
        const uint32_t bits = SixBits(text[i]) << 18 | SixBits(text[i + 1]) << 12 |
                              SixBits(text[i + 2]) << 6 | SixBits(text[i + 3]);
        bytes.append(char(bits >> 16)).append(char(bits >> 8)).append(char(bits));
    }
    if (whole > 0 && text[whole - 1] == u'=') {
        bytes.chop(1);
        if (text[whole - 2] == u'=')
            bytes.chop(1);
    }
    return bytes;
}

void CheckSplit(const QString& text) {
    // The lines in one buffer, from a copy that the split may reuse in place.
    const LineList packed = UpdateScript::Lines(text);
    const QStringList lines = packed.ToStringList();
    // The same lines by the plain route: LF ends a line, CR goes, empty lines go.
    QStringList expected;
    qsizetype characters = 0;
    for (QString line : text.split(u'\n')) {
        line.remove(u'\r');
        if (!line.isEmpty())
            expected.append(line);
        characters += line.size();
    }
    for (const QString& line : lines)
        if (line.isEmpty() || line.contains(u'\n') || line.contains(u'\r'))
            std::abort();
    if (lines != expected || packed.CharacterCount() != characters || UpdateScript::Split(text) != expected)
        std::abort();
}

// The lines read from the text's bytes as they are sent against the lines of its UTF-8 text: the
// same lines, each the same bytes in the code page, the same command on the wire.
void CheckLinesFromBytes(const QByteArray& text) {
    const LineList texts = UpdateScript::Lines(Utf8::Decode(text));
    const Utf8Lines read(text);
    if (read.Size() != texts.Size() || read.ToLineList().ToStringList() != texts.ToStringList())
        std::abort();
    qsizetype index = 0;
    read.ForEach([&](QByteArrayView line) {
        QByteArray sent;
        Utf8Lines::AppendAnsi(sent, line);
        if (sent != AnsiCodePage::Encode(texts.At(index++).toString()))
            std::abort();
    });
    QByteArray fromTexts, fromBytes;
    RespWriter::Write(
        "RPUSH", {u"dcmds"}, texts, [&](const QByteArray& bytes) { fromTexts += bytes; }, 16);
    RespWriter::Write(
        "RPUSH", {u"dcmds"}, read, [&](const QByteArray& bytes) { fromBytes += bytes; }, 16);
    if (fromBytes != fromTexts)
        std::abort();
}

// Strict Base64 with line breaks at positions the input picks.
QString WrappedBase64(const QByteArray& bytes, uint8_t wrap) {
    const QByteArray strict = bytes.toBase64();
    if (wrap == 0)
        return QString::fromLatin1(strict);
    QString text;
    for (qsizetype i = 0; i < strict.size(); i += wrap) {
        text += QString::fromLatin1(strict.mid(i, wrap));
        text += wrap % 2 ? QStringLiteral("\r\n") : QStringLiteral("\n");
    }
    return text;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    const uint8_t mode = data[0];
    const uint8_t wrap = data[1] % 80;
    const QByteArray input(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    switch (mode % 3) {
    case 0: {
        // Arbitrary body text, one character per byte as a Latin-1 body gives it.
        const QString body = QString::fromLatin1(input);
        const QString decoded = UpdateScript::Decode(body);
        if (decoded != Utf8::Decode(ReferenceBytes(body)))
            std::abort();
        // The same body kept as its bytes decodes alike.
        if (UpdateScript::Decode(UpdateScript::Body::Bytes(input)) != decoded)
            std::abort();
        CheckSplit(decoded);
        // The input as a decoded script's bytes, and the decoding's own bytes.
        CheckLinesFromBytes(input);
        CheckLinesFromBytes(UpdateScript::DecodeBytes(UpdateScript::Body::Bytes(input)));
        break;
    }
    case 1: {
        // Characters beyond Latin-1 too.
        const QString body = QString::fromUtf8(input);
        const QString decoded = UpdateScript::Decode(body);
        if (decoded != Utf8::Decode(ReferenceBytes(body)))
            std::abort();
        CheckSplit(body);
        break;
    }
    default: {
        // Round trip: strict Base64 of valid UTF-8 decodes back to the text.
        const QString text = QString::fromUtf8(input);
        if (text.toUtf8() != input || input.contains('\r'))
            return 0;
        QString expected = text;
        if (input.startsWith("\xEF\xBB\xBF"))
            expected.prepend(QChar(0xFEFF)); // kept by our decoder, dropped by Qt's
        if (UpdateScript::Decode(WrappedBase64(input, wrap)) != expected)
            std::abort();
        CheckSplit(expected);
        break;
    }
    }
    return 0;
}
