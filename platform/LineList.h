// A list of texts held in one buffer: their characters one after the other and where each ends.
// Millions of short command lines then cost a few bytes each instead of a string apiece.
#pragma once

#include <QList>
#include <QString>
#include <QStringList>
#include <QStringView>

#include <initializer_list>
#include <limits>

class LineList {
public:
    // The ends are 32-bit: the update script's 256 MiB download ceiling keeps far below this.
    static constexpr qsizetype MaxCharacters = std::numeric_limits<quint32>::max();

    class const_iterator {
    public:
        using value_type = QStringView;
        using difference_type = qsizetype;
        const_iterator(const LineList* list, qsizetype index) : m_list(list), m_index(index) {}
        QStringView operator*() const { return m_list->At(m_index); }
        const_iterator& operator++() {
            ++m_index;
            return *this;
        }
        bool operator==(const const_iterator& other) const { return m_index == other.m_index; }
        bool operator!=(const const_iterator& other) const { return m_index != other.m_index; }

    private:
        const LineList* m_list;
        qsizetype m_index;
    };

    LineList() = default;
    LineList(std::initializer_list<QStringView> lines);
    // Copies the texts into one buffer; for callers that hold a few of them as a list. Not
    // explicit, so a QStringList goes wherever a LineList is asked for.
    LineList(const QStringList& lines);
    // Takes `characters` as the buffer: text i runs from ends[i - 1] (0 for the first) to ends[i].
    // Raises VeloraError when the ends go back, pass the buffer's end or the buffer is over
    // MaxCharacters.
    LineList(QString characters, QList<quint32> ends);

    qsizetype Size() const { return m_ends.size(); }
    bool IsEmpty() const { return m_ends.isEmpty(); }
    qsizetype CharacterCount() const { return m_characters.size(); }
    QStringView At(qsizetype i) const {
        const qsizetype from = i == 0 ? 0 : qsizetype(m_ends[i - 1]);
        return QStringView(m_characters).sliced(from, qsizetype(m_ends[i]) - from);
    }

    // Raises VeloraError when the buffer would pass MaxCharacters.
    void Append(QStringView line);

    QStringList ToStringList() const;

    const_iterator begin() const { return {this, 0}; }
    const_iterator end() const { return {this, Size()}; }

    friend bool operator==(const LineList& a, const LineList& b) {
        return a.m_ends == b.m_ends && a.m_characters == b.m_characters;
    }
    friend bool operator!=(const LineList& a, const LineList& b) { return !(a == b); }

private:
    QString m_characters;
    QList<quint32> m_ends;
};
