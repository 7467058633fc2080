/*
 * A single function-local mutex, shared by all callers and held until the flush is done, keeps
 * lines from mixing.
 */
#include "sim/Console.h"

#include <QDateTime>
#include <QTextStream>

#include <mutex>

namespace Console {

void Say(const QString& line) {
    static std::mutex mutex;
    const std::lock_guard lock(mutex);
    QTextStream out(stdout);
    out << QDateTime::currentDateTime().toString(QStringLiteral("[HH:mm:ss] ")) << line << Qt::endl;
}

} // namespace Console
