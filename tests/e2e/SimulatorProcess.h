// SimulatorProcess: a velora-sim child for one test, with what it reports it serves.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class SimulatorProcess {
public:
    explicit SimulatorProcess(const QString& program);
    ~SimulatorProcess();

    // Starts it and waits until it serves; raises std::runtime_error with its output otherwise.
    void Start(const QStringList& arguments);
    void Stop();
    // A value of its ready file: address, serial, firmware, updateurl, page, received, cloudserver,
    // scriptkey, lookup.
    QString Served(const QString& key) const;
    QString Output();

private:
    QString m_program;
    QProcess m_process;
    QTemporaryDir m_state;
    QMap<QString, QString> m_served;
    QByteArray m_output;
};
