#pragma once

#include <QCommandLineOption>
#include <QList>
#include <QString>
#include <QStringList>

// A console tool's help, declared once: the --help texts, the manual page's sections and the
// parser's options all come from these tables, so no text is written twice.
//
// Texts are plain: paragraphs without line breaks (the renderers wrap them), placeholders in
// capitals as the synopsis names them (FILE, OUT, NAME.key), options as typed (--strict, -o).
namespace CommandHelp {

struct Option {
    QString shortName; // "o", or empty
    QString longName;  // "output"
    QString value;     // "OUT" for an option that takes one, else empty
    QString text;      // a fragment in lower case: "the Base64 file (default: FILE.b64)"

    QCommandLineOption ParserOption() const;
};

struct Status {
    int code;
    QString text;
};

struct Command {
    QString name;            // "check"
    QString arguments;       // the synopsis after the name: "FILE.b64 [--strict] [--max-line N]"
    QString summary;         // one fragment for the tool's list of commands
    QStringList description; // paragraphs
    QList<Option> options;   // without -h/--help, which every command takes
    QList<Status> exitStatus;

    QList<QCommandLineOption> ParserOptions() const;
};

struct Tool {
    QString name;            // "velora-script"
    QString arguments;       // "COMMAND [ARGUMENTS]"
    QString summary;         // the paragraph under the tool's usage line
    QList<Command> commands; // in the order shown
    QList<Option> options;   // the tool's own: --help, --version
    QStringList notes;       // paragraphs after the options (the files read, ...)
    QList<Status> exitStatus;

    const Command* Find(const QString& command) const;
};

// -h/--help, as every command lists it.
Option HelpOption();

// The --help texts, lines of at most kWidth characters.
constexpr int kWidth = 79;
QString ToolText(const Tool& tool);
QString CommandText(const Tool& tool, const Command& command);

// Manual page sections (roff), without their .SH line.
QString ManSynopsis(const Tool& tool);
QString ManCommands(const Tool& tool);
QString ManOptions(const Tool& tool);
QString ManNotes(const Tool& tool);
QString ManExitStatus(const Tool& tool);

// A manual page template with each @SYNOPSIS@, @COMMANDS@, @OPTIONS@, @NOTES@ and @EXIT_STATUS@
// line replaced by its section and @PROJECT_VERSION@ by the version. Throws VeloraError when a
// section's line is missing or another @NAME@ is left.
QString ManPage(const Tool& tool, const QString& pageTemplate, const QString& version);

} // namespace CommandHelp
