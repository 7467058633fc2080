// velora-fleet: prepares the update of many Velora devices at once, from a terminal.
#ifdef _WIN32
#include <windows.h>
#endif

#include "fleet/Fleet.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <sys/ioctl.h>
#include <unistd.h>
#endif

namespace {

void Print(FILE* stream, const QString& text) {
    const QByteArray bytes = text.toUtf8();
    std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stream);
    std::fflush(stream);
}

// A live board only where a person watches a terminal that understands cursor movement.
FleetConsole::Mode OutputMode(int& columns, int& rows) {
#ifdef _WIN32
    if (_isatty(_fileno(stdout)) == 0)
        return FleetConsole::Mode::Plain;
    HANDLE out = GetStdHandle(STD_OUTPUT_HANDLE);
    DWORD mode = 0;
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleMode(out, &mode) || !SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING) ||
        !GetConsoleScreenBufferInfo(out, &info))
        return FleetConsole::Mode::Plain;
    columns = info.srWindow.Right - info.srWindow.Left + 1;
    rows = info.srWindow.Bottom - info.srWindow.Top + 1;
    return FleetConsole::Mode::Live;
#else
    if (isatty(STDOUT_FILENO) != 1 || qEnvironmentVariable("TERM") == u"dumb")
        return FleetConsole::Mode::Plain;
    winsize size{};
    if (ioctl(STDOUT_FILENO, TIOCGWINSZ, &size) == 0 && size.ws_col > 0 && size.ws_row > 0) {
        columns = size.ws_col;
        rows = size.ws_row;
    }
    return FleetConsole::Mode::Live;
#endif
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#endif
    // Before any other thread: the signals go to the interrupt's own thread from here on.
    Interrupt interrupt(true);
    QCoreApplication app(argc, argv);
    // The window's name: its folders are where an installed copy keeps settings and log.
    QCoreApplication::setApplicationName(QStringLiteral("VeloraUpdater"));

    FleetOptions options;
    FleetSettings settings;
    try {
        options = FleetOptions::Parse(QCoreApplication::arguments().mid(1));
        if (options.help) {
            Print(stdout, FleetOptions::HelpText());
            return Fleet::kExitPrepared;
        }
        if (options.version) {
            Print(stdout, QStringLiteral("velora-fleet " VELORA_VERSION "\n"));
            return Fleet::kExitPrepared;
        }
        const QString window =
            QDir(QCoreApplication::applicationDirPath()).filePath(QStringLiteral(VELORA_WINDOW_COMMAND));
        settings = FleetSettings::Load(options, window);
    } catch (const VeloraError& error) {
        Print(stderr, QStringLiteral("velora-fleet: %1\nTry 'velora-fleet --help' for more information.\n")
                          .arg(error.Message()));
        return Fleet::kExitUsage;
    }

    int columns = 80, rows = 24;
    const FleetConsole::Mode mode = OutputMode(columns, rows);
    FleetConsole console(
        mode,
        [](const QByteArray& bytes) {
            std::fwrite(bytes.constData(), 1, size_t(bytes.size()), stdout);
            std::fflush(stdout);
        },
        columns, rows);
    FleetLog log(settings.logFile, settings.logCreateFolder);
    Fleet fleet(options, settings, FleetSeams{}, interrupt, console, log);
    return fleet.Run();
}
