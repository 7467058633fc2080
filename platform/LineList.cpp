// A list of texts in one buffer.
#include "platform/LineList.h"

#include "platform/VeloraError.h"

namespace {

[[noreturn]] void TooLong() {
    throw VeloraError(QStringLiteral("a line list holds at most %1 characters").arg(LineList::MaxCharacters));
}

} // namespace

LineList::LineList(std::initializer_list<QStringView> lines) {
    m_ends.reserve(qsizetype(lines.size()));
    for (const QStringView line : lines)
        Append(line);
}

// Adds up the lengths first, so that a list too long throws before anything is reserved, and each
// buffer is allocated once.
LineList::LineList(const QStringList& lines) {
    qsizetype characters = 0;
    for (const QString& line : lines)
        characters += line.size();
    if (characters > MaxCharacters)
        TooLong();
    m_characters.reserve(characters);
    m_ends.reserve(lines.size());
    for (const QString& line : lines)
        Append(line);
}

LineList::LineList(QString characters, QList<quint32> ends)
    : m_characters(std::move(characters)), m_ends(std::move(ends)) {
    if (m_characters.size() > MaxCharacters)
        TooLong();
    // Equal neighbouring ends are allowed and mean an empty line: "abc" with ends 1, 1, 3 holds
    // "a", "" and "bc", while 2, 1 is refused.
    quint32 previous = 0;
    for (const quint32 end : m_ends) {
        if (end < previous || qsizetype(end) > m_characters.size())
            throw VeloraError(QStringLiteral("line ends out of order"));
        previous = end;
    }
}

// Subtracting from the limit, rather than adding the sizes, cannot overflow. The check comes
// before both appends, so a refused line leaves the list as it was.
void LineList::Append(QStringView line) {
    if (line.size() > MaxCharacters - m_characters.size())
        TooLong();
    m_characters.append(line);
    m_ends.append(quint32(m_characters.size()));
}

QStringList LineList::ToStringList() const {
    QStringList lines;
    lines.reserve(Size());
    for (const QStringView line : *this)
        lines.append(line.toString());
    return lines;
}
