/*
 * Runs the simulator as a child process and reads what it serves from a ready file. Start fills
 * the map that Served looks up; before that, Served returns an empty string. Stop also runs on
 * destruction.
 */
#include "SimulatorProcess.h"

#include <QDeadlineTimer>
#include <QFile>

#include <stdexcept>

SimulatorProcess::SimulatorProcess(const QString& program) : m_program(program) {
    m_process.setProcessChannelMode(QProcess::MergedChannels);
}

SimulatorProcess::~SimulatorProcess() {
    Stop();
}

void SimulatorProcess::Start(const QStringList& arguments) {
    const QString readyFile = m_state.filePath(QStringLiteral("ready"));
    m_process.start(m_program, arguments + QStringList{QStringLiteral("--ready-file"), readyFile});
    const QDeadlineTimer deadline(30000);
    QFile ready(readyFile);
    while (!ready.exists()) {
        // Waiting for the exit doubles as the 100 ms pause between checks; an early exit or 30
        // seconds without the file ends in the throw.
        if (!m_process.waitForFinished(100) && m_process.state() == QProcess::Running &&
            !deadline.hasExpired())
            continue;
        throw std::runtime_error("velora-sim did not get ready: " + Output().toStdString());
    }
    if (!ready.open(QIODevice::ReadOnly))
        throw std::runtime_error("cannot read velora-sim's ready file");
    for (const QByteArray& line : ready.readAll().split('\n')) {
        const qsizetype at = line.indexOf('=');
        // Split at the first '=', so "a=b=c" stores "b=c" under "a".
        if (at > 0)
            m_served.insert(QString::fromUtf8(line.left(at)), QString::fromUtf8(line.mid(at + 1)));
    }
}

void SimulatorProcess::Stop() {
    if (m_process.state() == QProcess::NotRunning)
        return;
    m_process.terminate();
    if (!m_process.waitForFinished(10000)) {
        m_process.kill();
        m_process.waitForFinished();
    }
}

QString SimulatorProcess::Served(const QString& key) const {
    return m_served.value(key);
}

QString SimulatorProcess::Output() {
    // readAll drains the process, so m_output keeps the earlier text for repeated calls.
    m_output += m_process.readAll();
    return QString::fromLocal8Bit(m_output);
}
