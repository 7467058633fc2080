#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <stdexcept>

TSimulatorProcess::TSimulatorProcess(const QString& program) : program_(program) {
    process_.setProcessChannelMode(QProcess::MergedChannels);
}

TSimulatorProcess::~TSimulatorProcess() {
    Stop();
}

void TSimulatorProcess::Start(const QStringList& arguments) {
    const QString readyFile = state_.filePath(QStringLiteral("ready"));
    process_.start(program_, arguments + QStringList{QStringLiteral("--ready-file"), readyFile});
    const QDeadlineTimer deadline(30000);
    QFile ready(readyFile);
    while (!ready.exists()) {
        if (!process_.waitForFinished(100) && process_.state() == QProcess::Running && !deadline.hasExpired())
            continue;
        throw std::runtime_error("velora-sim did not get ready: " + Output().toStdString());
    }
    if (!ready.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read velora-sim's ready file");
    for (const QByteArray& line : ready.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        if (at > 0)
            served_.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
}

void TSimulatorProcess::Stop() {
    if (process_.state() == QProcess::NotRunning)
        return;
    process_.terminate();
    if (!process_.waitForFinished(10000)) {
        process_.kill();
        process_.waitForFinished();
    }
}

QString TSimulatorProcess::Served(const QString& key) const {
    return served_.value(key);
}

QString TSimulatorProcess::Output() {
    output_ += process_.readAll();
    return QString::fromLocal8Bit(output_);
}
