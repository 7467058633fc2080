// TSimulatorProcess: a velora-sim child for one test, with what it reports it serves.
#pragma once

#include <QMap>
#include <QProcess>
#include <QString>
#include <QStringList>
#include <QTemporaryDir>

class TSimulatorProcess {
public:
    explicit TSimulatorProcess(const QString& program);
    ~TSimulatorProcess();

    // Starts it and waits until it serves; raises std::runtime_error with its output otherwise.
    void Start(const QStringList& arguments);
    void Stop();
    // A value of its ready file: address, serial, firmware, updateurl, page, received, cloudserver, lookup.
    QString Served(const QString& key) const;
    QString Output();

private:
    QString program_;
    QProcess process_;
    QTemporaryDir state_;
    QMap<QString, QString> served_;
    QByteArray output_;
};
