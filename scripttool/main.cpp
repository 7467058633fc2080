// velora-script: the distributor's tool to write, check and sign VeloraUpdater's update scripts.
#ifdef _WIN32
#include <windows.h>
#endif

#include "scripttool/Console.h"
#include "scripttool/ScriptTool.h"

#include <QCoreApplication>
#include <QTextStream>

#include <cstdio>

#ifdef _WIN32
#include <io.h>
#else
#include <unistd.h>
#endif

namespace {

bool StderrIsTerminal() {
#ifdef _WIN32
    return _isatty(_fileno(stderr)) != 0;
#else
    return isatty(STDERR_FILENO) == 1;
#endif
}

} // namespace

int main(int argc, char* argv[]) {
#ifdef _WIN32
    // The listing is UTF-8 like every other output; the console shows it as such only when told.
    SetConsoleOutputCP(CP_UTF8);
#endif
    QCoreApplication app(argc, argv);
    QTextStream out(stdout);
    QTextStream err(stderr);
    Console console{out, err, StderrIsTerminal()};
    return ScriptTool::Run(QCoreApplication::arguments().mid(1), console);
}
