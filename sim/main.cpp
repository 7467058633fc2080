// velora-sim: a simulated Velora device and cloud to run VeloraUpdater against, for the demo
// (`make run`) and the end-to-end test.
#include "SignalWatcher.h"
#include "SimError.h"
#include "Simulator.h"

#include <QCoreApplication>
#include <QTextStream>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    QCoreApplication::setApplicationName(QStringLiteral("velora-sim"));
    QTextStream out(stdout);
    QTextStream err(stderr);
    try {
        const TSimOptions options = TSimOptions::Parse(QCoreApplication::arguments());
        TSignalWatcher watcher;
        TSimulator simulator(options);
        QObject::connect(&watcher, &TSignalWatcher::StopRequested, &app,
                         [&](int) { QCoreApplication::quit(); });
        simulator.Start();
        out << "velora-sim: a simulated Velora device and cloud (Ctrl+C stops it)\n";
        for (const QString& line : simulator.Summary())
            out << "  " << line << '\n';
        out.flush();
        const int code = QCoreApplication::exec();
        simulator.Stop();
        out << "velora-sim: stopped\n";
        return code;
    } catch (const ESimError& error) {
        err << "velora-sim: " << error.what() << Qt::endl;
        return 1;
    }
}
