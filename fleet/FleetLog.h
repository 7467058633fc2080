// The activity log of a fleet run: the window's log file and format, each line's text headed by its
// device's address, so one file tells the story of every device. Devices write from their own
// threads; the lines go through here one at a time, numbered in the order they are written. Other
// runs and windows of the installation may write the same file at once: each line takes the next
// number the file leaves free, under the file's lock.
#pragma once

#include "settings/IniFile.h"

#include <QLatin1StringView>
#include <QString>

#include <mutex>

class FleetLog {
public:
    FleetLog(const QString& fileName, bool createFolder);

    // Erases the previous lines, as the window does at its start. Raises EIniFileException.
    void Start();

    // "<n>=<local date and time>: <device>: <text>", without "<device>: " when device is empty; n
    // above the file's numbers and this log's last one.
    // Raises EIniFileException when the line could not be written.
    void Write(const QString& device, const QString& text);
    // Write(QString(), prefix + text), the text (a script body kept as its bytes) written piece by
    // piece, never as one text of twice its size.
    void WriteLatin1(const QString& prefix, QLatin1StringView text);

    QString FileName() const { return m_file.FileName(); }

private:
    std::mutex m_mutex;
    TIniFile m_file;
    qint64 il = 0; // the number of this run's last line
};
