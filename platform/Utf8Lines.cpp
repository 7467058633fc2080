#include "platform/Utf8Lines.h"

#include "platform/AnsiCodePage.h"
#include "platform/Utf8.h"

#include <algorithm>

namespace {

// Whether the code page gives every ASCII character its own byte (Windows-1252, and the ANSI code
// pages of nearly every Windows): then an ASCII line needs no conversion at all.
bool CodePageKeepsAscii() {
    static const bool keeps = [] {
        QString ascii(128, Qt::Uninitialized);
        QByteArray bytes(128, Qt::Uninitialized);
        for (int c = 0; c < 128; ++c) {
            ascii[c] = QChar(char16_t(c));
            bytes[c] = char(c);
        }
        return AnsiCodePage::Encode(ascii) == bytes;
    }();
    return keeps;
}

// No byte beyond 0x7F and no CR, eight bytes at a time.
bool AsciiWithoutCarriageReturn(QByteArrayView line) {
    const char* at = line.data();
    const char* const end = at + line.size();
    constexpr quint64 kOnes = 0x0101010101010101ull;
    for (; end - at >= 8; at += 8) {
        quint64 word;
        std::memcpy(&word, at, sizeof word);
        const quint64 cr = word ^ (kOnes * '\r');
        // A zero byte of `cr` is a CR (the usual test for a zero byte in a word).
        if (((word | ((cr - kOnes) & ~cr)) & (kOnes * 0x80)) != 0)
            return false;
    }
    for (; at != end; ++at)
        if (quint8(*at) >= 0x80 || *at == '\r')
            return false;
    return true;
}

// Calls take(piece) for each run of the line between CRs: a CR breaks a sequence as the end of the
// text would, so the pieces decode on their own to what the whole line decodes to, less its CRs.
template <typename Take> void ForEachPiece(QByteArrayView line, Take&& take) {
    for (qsizetype from = 0; from <= line.size();) {
        qsizetype to = line.indexOf('\r', from);
        if (to < 0)
            to = line.size();
        if (to > from)
            take(line.sliced(from, to - from));
        from = to + 1;
    }
}

} // namespace

Utf8Lines::Utf8Lines(QByteArray utf8) : m_text(std::move(utf8)) {
    ForEach([this](QByteArrayView) { ++m_count; });
}

bool Utf8Lines::OnlyCarriageReturns(QByteArrayView line) {
    return std::all_of(line.begin(), line.end(), [](char c) { return c == '\r'; });
}

bool Utf8Lines::SentAsItStands(QByteArrayView line) {
    return CodePageKeepsAscii() && AsciiWithoutCarriageReturn(line);
}

void Utf8Lines::AppendAnsi(QByteArray& out, QByteArrayView line) {
    if (SentAsItStands(line)) {
        out.append(line);
        return;
    }
    ForEachPiece(line, [&out](QByteArrayView piece) {
        if (SentAsItStands(piece))
            out.append(piece);
        else
            AnsiCodePage::AppendEncoded(out, Utf8::Decode(piece));
    });
}

LineList Utf8Lines::ToLineList() const {
    LineList lines;
    ForEach([&lines](QByteArrayView line) {
        QString text;
        ForEachPiece(line, [&text](QByteArrayView piece) { text += Utf8::Decode(piece); });
        lines.Append(text);
    });
    return lines;
}
