// velora-script-manpage TEMPLATE OUTPUT VERSION: writes velora-script's manual page, its commands,
// options and exit statuses taken from the tool's own help so the two never differ. Run by the
// build; not installed.
#include "platform/VeloraError.h"
#include "scripttool/ScriptTool.h"

#include <QCoreApplication>
#include <QFile>
#include <QSaveFile>

#include <cstdio>

int main(int argc, char* argv[]) {
    QCoreApplication app(argc, argv);
    const QStringList arguments = QCoreApplication::arguments();
    if (arguments.size() != 4) {
        std::fputs("usage: velora-script-manpage TEMPLATE OUTPUT VERSION\n", stderr);
        return 2;
    }
    try {
        QFile in(arguments[1]);
        if (!in.open(QIODevice::ReadOnly))
            throw VeloraError(QStringLiteral("cannot read %1: %2").arg(in.fileName(), in.errorString()));
        const QString page =
            CommandHelp::ManPage(ScriptTool::Help(), QString::fromUtf8(in.readAll()), arguments[3]);
        QSaveFile out(arguments[2]);
        if (!out.open(QIODevice::WriteOnly) || out.write(page.toUtf8()) < 0 || !out.commit())
            throw VeloraError(QStringLiteral("cannot write %1: %2").arg(out.fileName(), out.errorString()));
    } catch (const VeloraError& e) {
        std::fprintf(stderr, "velora-script-manpage: %s\n", qUtf8Printable(e.Message()));
        return 1;
    }
    return 0;
}
