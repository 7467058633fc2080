// velora-sim: a simulated Velora device and cloud to run VeloraUpdater against, for the demo
// (`make run`) and the end-to-end test.
#include "platform/VeloraError.h"
#include "sim/SignalWatcher.h"
#include "sim/Simulator.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velora-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        const SimOptions options = SimOptions::Parse(QCoreApplication::arguments());
        SignalWatcher watcher;
        Simulator simulator(options);
        QObject::connect(&watcher, &SignalWatcher::StopRequested, &app,
                         [&](int) { QCoreApplication::quit(); });
        simulator.Start();
        if (options.IsFleet())
            out << "velora-sim: a simulated fleet of " << options.devices
                << " Velora devices and cloud (Ctrl+C stops it)\n";
        else
            out << "velora-sim: a simulated Velora device and cloud (Ctrl+C stops it)\n";
        for (const QString& line : simulator.Summary())
            out << "  " << line << '\n';
        out.flush();
        const int code = QCoreApplication::exec();
        simulator.Stop();
        // A fleet run's caller reads back how often the script went out.
        if (options.IsFleet())
            out << "script downloads: " << simulator.ScriptDownloads() << '\n';
        out << "velora-sim: stopped\n";
        return code;
    } catch (const VeloraError& error) {
        // Its own errors and the key store's alike: all the person can do is read why.
        err << "velora-sim: " << error.Message() << Qt::endl;
        return 1;
    }
}
