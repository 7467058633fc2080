// The update script's command lines within its UTF-8 text, found as they are read: the text is held
// once, as the bytes it came as, and no list of lines is ever made (a script of one-character lines
// would need more for the list than for the text). LF ends a line, a CR is dropped wherever it
// stands, and a line left empty is no line.
#pragma once

#include "platform/LineList.h"

#include <QByteArray>
#include <QByteArrayView>

#include <cstring>

class Utf8Lines {
public:
    Utf8Lines() = default;
    explicit Utf8Lines(QByteArray utf8);

    qsizetype Size() const { return m_count; }
    bool IsEmpty() const { return m_count == 0; }

    // Calls visit(line) for each line in order: its bytes as they stand in the text, CRs included.
    template <typename Visit> void ForEach(Visit&& visit) const {
        const char* at = m_text.constData();
        const char* const end = at + m_text.size();
        while (at != end) {
            const void* found = std::memchr(at, '\n', size_t(end - at));
            const char* const stop = found ? static_cast<const char*>(found) : end;
            const QByteArrayView line(at, stop - at);
            if (!OnlyCarriageReturns(line))
                visit(line);
            at = stop == end ? end : stop + 1;
        }
    }

    // The line in the ANSI code page, appended to out: what its text (the bytes read as
    // Utf8::Decode reads them, a CR ending a broken sequence as any ASCII byte does, CRs dropped)
    // becomes in AnsiCodePage::AppendEncoded.
    static void AppendAnsi(QByteArray& out, QByteArrayView line);
    // Whether the line goes out as it stands: ASCII, no CR, and a code page that keeps ASCII.
    static bool SentAsItStands(QByteArrayView line);

    // The lines as texts: for callers that look at them one by one, not for a whole transfer.
    LineList ToLineList() const;

private:
    static bool OnlyCarriageReturns(QByteArrayView line);

    QByteArray m_text;
    qsizetype m_count = 0;
};
