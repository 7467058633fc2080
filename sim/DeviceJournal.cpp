/*
 * Appends to and reads from one list of entries, every method holding the same mutex for its whole
 * length.
 */
#include "sim/DeviceJournal.h"

int DeviceJournal::AddBatch(const QStringList& commands) {
    const std::lock_guard lock(m_mutex);
    // Counts up before use, so batches start at 1; clock entries carry 0 and cannot be mistaken
    // for one.
    ++m_batches;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& command : commands)
        m_entries.append({now, JournalEntry::Kind::Command, m_batches, command});
    return m_batches;
}

void DeviceJournal::AddClockSet(const QString& value) {
    const std::lock_guard lock(m_mutex);
    m_entries.append({QDateTime::currentDateTime(), JournalEntry::Kind::ClockSet, 0, value});
}

QList<JournalEntry> DeviceJournal::Entries() const {
    const std::lock_guard lock(m_mutex);
    // The copy is made while the lock is held, so the caller can walk it while new entries arrive.
    return m_entries;
}

int DeviceJournal::CommandCount() const {
    const std::lock_guard lock(m_mutex);
    int count = 0;
    for (const JournalEntry& entry : m_entries)
        count += entry.kind == JournalEntry::Kind::Command ? 1 : 0;
    return count;
}
