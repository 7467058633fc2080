/*
 * Turns window operations into runs of the xdotool command: Run starts one, waits for it and hands
 * back its trimmed output or raises. Windows builds a search, WaitForWindow repeats it until a
 * window shows up or the time is over, and the id found there is what Title, Click and PressKey
 * take. ReplaceText names no window, so its keys go to whatever field has the focus; a Click on
 * that field has to come before it.
 */
#include "XdoTool.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QStandardPaths>
#include <QThread>

#include <stdexcept>

namespace XdoTool {

namespace {

QString Run(const QStringList& arguments, int timeoutMilliseconds = 20000) {
    QProcess xdotool;
    xdotool.start(QStringLiteral("xdotool"), arguments);
    // Also false when the program could not be started, so a missing xdotool raises the same error
    // as a hanging one.
    if (!xdotool.waitForFinished(timeoutMilliseconds)) {
        xdotool.kill();
        xdotool.waitForFinished();
        throw std::runtime_error("xdotool " + arguments.join(' ').toStdString() + " did not finish");
    }
    // "search" ends with 1 when nothing matches; the empty answer says that well enough.
    if (xdotool.exitStatus() != QProcess::NormalExit ||
        (xdotool.exitCode() != 0 && arguments.value(0) != QStringLiteral("search")))
        throw std::runtime_error("xdotool " + arguments.join(' ').toStdString() +
                                 " failed: " + xdotool.readAllStandardError().toStdString());
    return QString::fromLocal8Bit(xdotool.readAllStandardOutput()).trimmed();
}

} // namespace

bool Available() {
    return !QStandardPaths::findExecutable(QStringLiteral("xdotool")).isEmpty();
}

QStringList Windows(qint64 pid, const QString& titlePattern) {
    QStringList arguments = {QStringLiteral("search"), QStringLiteral("--all"),
                             QStringLiteral("--onlyvisible")};
    if (pid != AnyProcess)
        arguments << QStringLiteral("--pid") << QString::number(pid);
    arguments << QStringLiteral("--name") << titlePattern;
    return Run(arguments).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

QString WaitForWindow(qint64 pid, const QString& titlePattern, int timeoutMilliseconds) {
    const QDeadlineTimer deadline(timeoutMilliseconds);
    // Searches at least once, even with a timeout of 0. A search may itself take up to Run's 20
    // seconds, so the wait can outlast the timeout.
    do {
        const QStringList windows = Windows(pid, titlePattern);
        if (!windows.isEmpty())
            return windows.first();
        QThread::msleep(250);
    } while (!deadline.hasExpired());
    return {};
}

QString Title(const QString& window) {
    return Run({QStringLiteral("getwindowname"), window});
}

void Click(const QString& window, int x, int y) {
    Run({QStringLiteral("mousemove"), QStringLiteral("--sync"), QStringLiteral("--window"), window,
         QString::number(x), QString::number(y), QStringLiteral("click"), QStringLiteral("1")});
}

void ReplaceText(const QString& text) {
    Run({QStringLiteral("key"), QStringLiteral("--clearmodifiers"), QStringLiteral("ctrl+a")});
    Run({QStringLiteral("type"), QStringLiteral("--delay"), QStringLiteral("40"), text});
}

void PressKey(const QString& window, const QString& key) {
    Run({QStringLiteral("windowfocus"), QStringLiteral("--sync"), window, QStringLiteral("key"), key});
}

} // namespace XdoTool
