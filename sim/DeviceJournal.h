// DeviceJournal: what the simulated device received and when, shared by its command processor
// (which writes) and its update page (which reads from the HTTP server's threads).
#pragma once

#include <QDateTime>
#include <QList>
#include <QString>

#include <mutex>

struct JournalEntry {
    enum class Kind { Command, ClockSet };
    QDateTime at; // local time of receipt
    Kind kind = Kind::Command;
    int batch = 0; // commands taken from the list together share a batch number
    QString text;  // the command line, or the clock value taken over
};

class DeviceJournal {
public:
    // Returns the number of the new batch.
    int AddBatch(const QStringList& commands);
    void AddClockSet(const QString& value);
    QList<JournalEntry> Entries() const;
    int CommandCount() const;

private:
    mutable std::mutex m_mutex;
    QList<JournalEntry> m_entries;
    int m_batches = 0;
};
