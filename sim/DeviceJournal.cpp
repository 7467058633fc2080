#include "DeviceJournal.h"

int TDeviceJournal::AddBatch(const QStringList& commands) {
    const std::lock_guard lock(mutex_);
    ++batches_;
    const QDateTime now = QDateTime::currentDateTime();
    for (const QString& command : commands)
        entries_.append({now, TJournalEntry::Kind::Command, batches_, command});
    return batches_;
}

void TDeviceJournal::AddClockSet(const QString& value) {
    const std::lock_guard lock(mutex_);
    entries_.append({QDateTime::currentDateTime(), TJournalEntry::Kind::ClockSet, 0, value});
}

QList<TJournalEntry> TDeviceJournal::Entries() const {
    const std::lock_guard lock(mutex_);
    return entries_;
}

int TDeviceJournal::CommandCount() const {
    const std::lock_guard lock(mutex_);
    int count = 0;
    for (const TJournalEntry& entry : entries_)
        count += entry.kind == TJournalEntry::Kind::Command ? 1 : 0;
    return count;
}
