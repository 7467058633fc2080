// velora-fleet: prepares the update of many Velora devices at once, from a terminal.
#ifdef _WIN32
#include <windows.h>
#endif

#include "fleet/FileLimit.h"
#include "fleet/Fleet.h"
#include "fleet/OutputWriter.h"
#include "platform/OutputFile.h"

#include <QCoreApplication>
#include <QDir>

#include <csignal>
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
FleetConsole::Mode OutputMode(int fd) {
#ifdef _WIN32
    if (_isatty(fd) == 0)
        return FleetConsole::Mode::Plain;
    HANDLE out = reinterpret_cast<HANDLE>(_get_osfhandle(fd));
    DWORD mode = 0;
    if (!GetConsoleMode(out, &mode) || !SetConsoleMode(out, mode | ENABLE_VIRTUAL_TERMINAL_PROCESSING))
        return FleetConsole::Mode::Plain;
    return FleetConsole::Mode::Live;
#else
    if (isatty(fd) != 1 || qEnvironmentVariable("TERM") == u"dumb")
        return FleetConsole::Mode::Plain;
    return FleetConsole::Mode::Live;
#endif
}

// The terminal's size as it is now (0: not known): asked before every redraw, a resize costs nothing.
FleetConsole::Size TerminalSize(int fd) {
#ifdef _WIN32
    CONSOLE_SCREEN_BUFFER_INFO info{};
    if (!GetConsoleScreenBufferInfo(reinterpret_cast<HANDLE>(_get_osfhandle(fd)), &info))
        return {0, 0};
    return {info.srWindow.Right - info.srWindow.Left + 1, info.srWindow.Bottom - info.srWindow.Top + 1};
#else
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0)
        return {0, 0};
    return {size.ws_col, size.ws_row};
#endif
}

// What the run reads and writes besides its outputs, each with its name for a message.
QList<std::pair<QString, QString>> RunFiles(const FleetOptions& options, const FleetSettings& settings) {
    QList<std::pair<QString, QString>> own;
    for (const QString& file : options.deviceFiles)
        own.append({QStringLiteral("device list"), file});
    own.append({QStringLiteral("earlier report"), options.rerunFile});
    own.append({QStringLiteral("settings file"), settings.source});
    own.append({QStringLiteral("defaults file"), settings.defaultsFile});
    own.append({QStringLiteral("activity log"), settings.logFile});
    return own;
}

// The report and the JUnit file go where the run's own inputs and log are not, and somewhere they
// can go: checked before anything is contacted, so a wrong path costs nothing.
void CheckOutput(const QString& option, const QString& output, const FleetOptions& options,
                 const FleetSettings& settings) {
    if (output.isEmpty() || Fleet::ReportStream(output) != 0)
        return;
    try {
        OutputFile::Check(output);
    } catch (const FileWriteError& error) {
        throw UsageError(option + QStringLiteral(": ") + error.Message());
    }
    for (const auto& [what, file] : RunFiles(options, settings))
        if (!file.isEmpty() && OutputFile::SameFile(output, file))
            throw UsageError(
                QStringLiteral("%1 %2 would overwrite the run's %3 %4").arg(option, output, what, file));
}

// A device list that is one of the run's other files (its settings, read as "[CFG]" and keys, or its
// log) names no devices: its lines would be looked up as serials and connected to as addresses. One
// that is the report or the JUnit file is refused by CheckOutput, which runs first.
void CheckDeviceLists(const FleetOptions& options, const FleetSettings& settings) {
    for (const QString& list : options.deviceFiles)
        for (const auto& [what, file] : RunFiles(options, settings))
            if (what != u"device list" && !file.isEmpty() && OutputFile::SameFile(list, file))
                throw UsageError(QStringLiteral("--devices %1 is the run's %2 %3, not a device list")
                                     .arg(list, what, file));
}

void CheckOutputs(const FleetOptions& options, const FleetSettings& settings) {
    CheckOutput(QStringLiteral("--report"), options.reportFile, options, settings);
    CheckOutput(QStringLiteral("--junit"), options.junitFile, options, settings);
    if (options.reportFile.isEmpty() || options.junitFile.isEmpty())
        return;
    const int reportStream = Fleet::ReportStream(options.reportFile);
    const bool same = reportStream != 0 ? reportStream == Fleet::ReportStream(options.junitFile)
                                        : OutputFile::SameFile(options.reportFile, options.junitFile) ||
                                              options.reportFile == options.junitFile;
    if (same)
        throw UsageError(
            QStringLiteral("--report and --junit name the same file: %1").arg(options.junitFile));
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    SetConsoleOutputCP(CP_UTF8);
#else
    // A reader that went away fails our writes (EPIPE) instead of ending the run mid-transfer.
    std::signal(SIGPIPE, SIG_IGN);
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
        CheckOutputs(options, settings);
        CheckDeviceLists(options, settings);
    } catch (const VeloraError& error) {
        Print(stderr, QStringLiteral("velora-fleet: %1\nTry 'velora-fleet --help' for more information.\n")
                          .arg(error.Message()));
        return Fleet::kExitUsage;
    }
    // No device may fail for want of a file descriptor: fewer at once, said once.
    const FileLimit::Fit fit = FileLimit::Jobs(options.jobs);
    if (!fit.note.isEmpty())
        Print(stderr, fit.note + u'\n');
    options.jobs = fit.jobs;

    // The console never waits for its reader: a stopped or vanished one costs its lines, nothing more.
    // It writes to stderr where the report takes stdout.
    const int fd =
        Fleet::ReportStream(options.reportFile) == 1 || Fleet::ReportStream(options.junitFile) == 1 ? 2 : 1;
    OutputWriter output(fd);
    FleetConsole console(
        OutputMode(fd),
        [&output](const QByteArray& bytes, FleetConsole::Chunk chunk) {
            return output.Write(bytes, chunk == FleetConsole::Chunk::Board ? OutputWriter::Kind::Redraw
                                                                           : OutputWriter::Kind::Text);
        },
        [fd] { return TerminalSize(fd); });
    FleetLog log(settings.logFile, settings.logCreateFolder);
    Fleet fleet(options, settings, FleetSeams{}, interrupt, console, log);
    const int status = fleet.Run();
    // A reader that takes nothing for three seconds gets nothing more; the status stays the run's.
    output.Finish(std::chrono::seconds(3));
    return status;
}
