/*
 * Turns a Tool table into wrapped --help text, into roff for the manual page and into options for
 * Qt's command line parser. ToolText and CommandText send labels and texts through Rows and Fill,
 * which count columns in characters. The Man functions build on RoffParagraph, which escapes each
 * word and picks its font. ManPage then puts their sections in place of the template's marker
 * lines and fails if the two do not match.
 */
#include "platform/CommandHelp.h"

#include "platform/VeloraError.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>

namespace CommandHelp {

namespace {

// Words of a text filled into lines of at most `width` characters; the first line starts after
// `first` characters already written, the others after `indent` spaces. A word longer than a line
// stands alone on it.
QString Fill(const QString& text, int first, int indent, int width = kWidth) {
    // column is where the next character goes, so a caller that has already written a label passes
    // that label's width as first.
    QString out;
    int column = first;
    bool lineHasWord = false;
    for (const QString& word : text.split(u' ', Qt::SkipEmptyParts)) {
        // The 1 is the space before the word: with width 79 and column 70 a word of 8 still fits
        // (70 + 1 + 8 = 79), one of 9 moves down. Without the lineHasWord test an overlong word
        // would leave an empty line above itself.
        if (lineHasWord && column + 1 + word.size() > width) {
            out += u'\n' + QString(indent, u' ');
            column = indent;
            lineHasWord = false;
        }
        if (lineHasWord) {
            out += u' ';
            ++column;
        }
        out += word;
        column += int(word.size());
        lineHasWord = true;
    }
    return out;
}

// Rows of a label and a text: the texts in one column after the widest label (at most `maxColumn`);
// a longer label has its text on the next line.
QString Rows(const QList<QPair<QString, QString>>& rows, int maxColumn) {
    int column = 0;
    for (const auto& row : rows)
        column = std::max(column, int(row.first.size()) + 2);
    column = std::min(column, maxColumn);
    QString out;
    for (const auto& row : rows) {
        // At least two spaces part label and text: with column 28 a label of 26 keeps its text
        // beside it, one of 27 sends it below.
        out += row.first;
        if (row.first.size() + 2 > column)
            out += u'\n' + QString(column, u' ');
        else
            out += QString(column - int(row.first.size()), u' ');
        out += Fill(row.second, column, column) + u'\n';
    }
    return out;
}

QString OptionLabel(const Option& option) {
    // The six spaces are as wide as "  -o, ", so long names line up with or without a one-letter
    // short name.
    QString label = option.shortName.isEmpty() ? QStringLiteral("      ")
                                               : QStringLiteral("  -%1, ").arg(option.shortName);
    label += QStringLiteral("--") + option.longName;
    if (!option.value.isEmpty())
        label += u' ' + option.value;
    return label;
}

QString OptionRows(const QList<Option>& options) {
    QList<QPair<QString, QString>> rows;
    for (const Option& option : options)
        rows.append({OptionLabel(option), option.text});
    return Rows(rows, 28);
}

QString StatusText(const QList<Status>& statuses) {
    QStringList parts;
    for (const Status& status : statuses)
        parts.append(QStringLiteral("%1 %2").arg(status.code).arg(status.text));
    return QStringLiteral("Exit status: ") + parts.join(QStringLiteral("; ")) + u'.';
}

// The synopsis without its optional options: "check FILE.b64" for the list of commands.
QString Brief(const Command& command) {
    // Matches a bracket group that opens with a hyphen, and the space before it: "FILE.b64
    // [--strict] [--max-line N]" becomes "FILE.b64", while "[OUT]" would stay.
    static const QRegularExpression optional(QStringLiteral(R"(\s*\[-[^\]]*\])"));
    QString arguments = command.arguments;
    arguments.remove(optional);
    return arguments.isEmpty() ? command.name : command.name + u' ' + arguments;
}

// ---- roff ----

QString EscapeRoff(QString text) {
    // Must run before font or hyphen escapes are added, or their backslashes would be escaped too
    // and print literally.
    text.replace(u'\\', QStringLiteral("\\e"));
    return text;
}

// An option or command name as typed: bold, its hyphens real minus signs so a copied command works.
QString Typed(const QString& text) {
    return QStringLiteral("\\fB") + EscapeRoff(text).replace(u'-', QStringLiteral("\\-")) +
           QStringLiteral("\\fR");
}

QString Placeholder(const QString& text) {
    return QStringLiteral("\\fI") + EscapeRoff(text) + QStringLiteral("\\fR");
}

// The capitals a placeholder starts with: FILE of FILE.b64.
QString Head(const QString& word) {
    qsizetype end = 0;
    while (end < word.size() && ((word[end] >= u'A' && word[end] <= u'Z') || word[end] == u'_'))
        ++end;
    return word.left(end);
}

// The placeholders a command's synopsis and options name, by their capitals.
QSet<QString> Placeholders(const Command& command) {
    QSet<QString> heads;
    QStringList words = command.arguments.split(u' ', Qt::SkipEmptyParts);
    for (const Option& option : command.options)
        words.append(option.value);
    // Splitting at spaces tears a group apart: "[--max-line N]" gives "[--max-line" and "N]".
    // Without brackets the first has no leading capitals and drops out, the second adds N.
    for (QString word : words) {
        word.remove(u'[').remove(u']');
        const QString head = Head(word);
        if (!head.isEmpty())
            heads.insert(head);
    }
    return heads;
}

// Only nothing or a lower-case extension may follow the capitals. With N declared, "N" matches but
// "No" does not, as its rest is "o"; with FILE declared, "FILE.b64" matches.
bool IsPlaceholder(const QString& word, const QSet<QString>& placeholders) {
    const QString head = Head(word);
    if (head.isEmpty() || !placeholders.contains(head))
        return false;
    const QString rest = word.mid(head.size());
    return rest.isEmpty() || (rest.size() > 1 && rest[0] == u'.' && rest[1].isLower());
}

// Closing brackets and quotes are looked through, so "done.)" ends a sentence. An abbreviation's
// full stop passes as well, which is why RoffParagraph also looks at the next word.
bool EndsSentence(const QString& word) {
    QString core = word;
    while (core.endsWith(u')') || core.endsWith(u'"') || core.endsWith(u'\''))
        core.chop(1);
    return core.endsWith(u'.') || core.endsWith(u'!') || core.endsWith(u'?');
}

// A paragraph as roff: one sentence a line (so sentence spacing is right), options and command
// names typed in bold, placeholders in italics.
QString RoffParagraph(const QString& text, const QSet<QString>& placeholders) {
    static const QString leading = QStringLiteral("(\"'");
    static const QString trailing = QStringLiteral(").,;:\"'");
    const QStringList words = text.split(u' ', Qt::SkipEmptyParts);
    QString out;
    bool lineStart = true;
    for (qsizetype i = 0; i < words.size(); ++i) {
        const QString& word = words[i];
        // Punctuation around the word is set aside so that it neither hides an option nor takes
        // its font: "(--strict)," splits into "(", "--strict" and "),". A word of punctuation
        // alone leaves an empty core.
        qsizetype begin = 0;
        qsizetype end = word.size();
        while (begin < end && leading.contains(word[begin]))
            ++begin;
        while (end > begin && trailing.contains(word[end - 1]))
            --end;
        const QString core = word.mid(begin, end - begin);
        // A hyphen followed by a letter or another hyphen marks an option; a lone "-" or "-1"
        // stays plain.
        QString rendered;
        if (core.size() > 1 && core[0] == u'-' && (core[1].isLetter() || core[1] == u'-'))
            rendered = Typed(core);
        else if (IsPlaceholder(core, placeholders))
            rendered = Placeholder(core);
        else if (core.startsWith(QStringLiteral("velora-")))
            rendered = EscapeRoff(core).replace(u'-', QStringLiteral("\\-"));
        else
            rendered = EscapeRoff(core);
        rendered = EscapeRoff(word.left(begin)) + rendered + EscapeRoff(word.mid(end));
        // A line starting with a dot or an apostrophe would be a request.
        if (lineStart && (rendered.startsWith(u'.') || rendered.startsWith(u'\'')))
            rendered.prepend(QStringLiteral("\\&"));
        out += rendered;
        const bool last = i + 1 == words.size();
        // A capital must open the next word, so "e.g. a file" stays on one line. Testing last
        // first keeps words[i + 1] inside the list, and split dropped empty parts, so its first
        // character exists.
        lineStart = last || (EndsSentence(word) && words[i + 1][0].isUpper());
        if (!last)
            out += lineStart ? u'\n' : u' ';
    }
    return out + u'\n';
}

// The separator is a whole macro line and stands only between paragraphs: in ManCommands the first
// one must follow the command name directly, as the body of its .TP item.
QString RoffParagraphs(const QStringList& paragraphs, const QSet<QString>& placeholders,
                       const QString& between) {
    QString out;
    for (qsizetype i = 0; i < paragraphs.size(); ++i) {
        if (i > 0)
            out += between;
        out += RoffParagraph(paragraphs[i], placeholders);
    }
    return out;
}

// A synopsis as roff: options bold, the rest italic, brackets plain.
QString RoffArguments(const QString& arguments) {
    // Brackets are peeled off word by word, since a group can span several: "[--max-line N]"
    // becomes "[\fB\-\-max\-line\fR \fIN\fR]".
    QStringList out;
    for (const QString& word : arguments.split(u' ', Qt::SkipEmptyParts)) {
        qsizetype begin = 0;
        qsizetype end = word.size();
        while (begin < end && word[begin] == u'[')
            ++begin;
        while (end > begin && word[end - 1] == u']')
            --end;
        const QString core = word.mid(begin, end - begin);
        const QString rendered = core.startsWith(u'-') ? Typed(core) : Placeholder(core);
        out.append(word.left(begin) + rendered + word.mid(end));
    }
    return out.join(u' ');
}

QString RoffOptionLabel(const Option& option) {
    QString label;
    if (!option.shortName.isEmpty())
        label = Typed(u'-' + option.shortName) + QStringLiteral(", ");
    label += Typed(QStringLiteral("--") + option.longName);
    if (!option.value.isEmpty())
        label += u' ' + Placeholder(option.value);
    return label;
}

// .TP takes the next line as its tag and what follows as the indented body, so the label must stay
// on one line.
QString RoffOptions(const QList<Option>& options, const QSet<QString>& placeholders) {
    QString out;
    for (const Option& option : options)
        out += QStringLiteral(".TP\n") + RoffOptionLabel(option) + u'\n' +
               RoffParagraph(option.text, placeholders);
    return out;
}

QString Capitalized(QString text) {
    if (!text.isEmpty())
        text[0] = text[0].toUpper();
    return text;
}

} // namespace

// Qt takes an empty value name to mean an option without a value, so this field also decides
// whether the parser expects an argument.
QCommandLineOption Option::ParserOption() const {
    QStringList names;
    if (!shortName.isEmpty())
        names.append(shortName);
    names.append(longName);
    return QCommandLineOption(names, text, value);
}

QList<QCommandLineOption> Command::ParserOptions() const {
    QList<QCommandLineOption> parsed;
    for (const Option& option : options)
        parsed.append(option.ParserOption());
    return parsed;
}

// Compares the whole name, case included. The pointer leads into commands, so it holds only while
// the tool lives and that list is unchanged; an unknown name gives null.
const Command* Tool::Find(const QString& command) const {
    for (const Command& each : commands) {
        if (each.name == command)
            return &each;
    }
    return nullptr;
}

Option HelpOption() {
    return {QStringLiteral("h"), QStringLiteral("help"), QString(), QStringLiteral("show this help")};
}

QString ToolText(const Tool& tool) {
    QString out = QStringLiteral("Usage: %1 %2\n\n").arg(tool.name, tool.arguments);
    out += Fill(tool.summary, 0, 0) + QStringLiteral("\n\nCommands:\n");
    QList<QPair<QString, QString>> rows;
    for (const Command& command : tool.commands)
        rows.append({QStringLiteral("  ") + Brief(command), command.summary});
    out += Rows(rows, 33);
    out += QStringLiteral("\nOptions:\n") + OptionRows(tool.options);
    out += QStringLiteral("\n'%1 COMMAND --help' describes a command.\n").arg(tool.name);
    for (const QString& note : tool.notes)
        out += u'\n' + Fill(note, 0, 0) + u'\n';
    out += u'\n' + Fill(StatusText(tool.exitStatus), 0, 0) + u'\n';
    return out;
}

// Wrapped arguments hang under the first one: "Usage: velora-script check" has 26 characters, so
// after the space they start at column 27. Help is appended to a temporary list, leaving the
// command's own as it is.
QString CommandText(const Tool& tool, const Command& command) {
    const QString usage = QStringLiteral("Usage: %1 %2").arg(tool.name, command.name);
    QString out =
        usage + u' ' + Fill(command.arguments, int(usage.size()) + 1, int(usage.size()) + 1) + u'\n';
    for (const QString& paragraph : command.description)
        out += u'\n' + Fill(paragraph, 0, 0) + u'\n';
    out += QStringLiteral("\nOptions:\n") + OptionRows(command.options + QList<Option>{HelpOption()});
    if (!command.exitStatus.isEmpty())
        out += u'\n' + Fill(StatusText(command.exitStatus), 0, 0) + u'\n';
    return out;
}

// Without .br between them roff would run the commands' lines together into one paragraph.
QString ManSynopsis(const Tool& tool) {
    QStringList lines;
    for (const Command& command : tool.commands) {
        QString line = Typed(tool.name + u' ' + command.name);
        if (!command.arguments.isEmpty())
            line += u' ' + RoffArguments(command.arguments);
        lines.append(line);
    }
    return lines.join(QStringLiteral("\n.br\n")) + u'\n';
}

QString ManCommands(const Tool& tool) {
    QString out;
    for (const Command& command : tool.commands) {
        // Gathered per command, so capitals turn italic only in the texts of a command that names
        // them.
        const QSet<QString> placeholders = Placeholders(command);
        out += QStringLiteral(".TP\n") + Typed(command.name) + u'\n';
        out += RoffParagraphs(command.description, placeholders, QStringLiteral(".IP\n"));
        // .RS and .RE must stay paired: they set the options one level deeper and then return to
        // the command's level for its exit status.
        if (!command.options.isEmpty())
            out += QStringLiteral(".RS\n") + RoffOptions(command.options, placeholders) +
                   QStringLiteral(".RE\n");
        if (!command.exitStatus.isEmpty())
            out += QStringLiteral(".IP\n") + RoffParagraph(StatusText(command.exitStatus), placeholders);
    }
    return out;
}

// The empty set keeps words in the texts from turning italic; an option's value still does,
// through RoffOptionLabel.
QString ManOptions(const Tool& tool) {
    return RoffOptions(tool.options, {}) +
           QStringLiteral(".PP\nEach command's own options are listed with it under\n"
                          ".BR COMMANDS ;\nevery command takes ") +
           Typed(QStringLiteral("--help")) + QStringLiteral(".\n");
}

QString ManNotes(const Tool& tool) {
    return RoffParagraphs(tool.notes, {}, QStringLiteral(".PP\n"));
}

// The status fragment becomes a sentence here: "file damaged" is shown as "File damaged."
QString ManExitStatus(const Tool& tool) {
    QString out;
    for (const Status& status : tool.exitStatus)
        out += QStringLiteral(".TP\n.B %1\n").arg(status.code) +
               RoffParagraph(Capitalized(status.text) + u'.', {});
    return out;
}

QString ManPage(const Tool& tool, const QString& pageTemplate, const QString& version) {
    const QList<QPair<QString, QString>> sections{
        {QStringLiteral("@SYNOPSIS@"), ManSynopsis(tool)},
        {QStringLiteral("@COMMANDS@"), ManCommands(tool)},
        {QStringLiteral("@OPTIONS@"), ManOptions(tool)},
        {QStringLiteral("@NOTES@"), ManNotes(tool)},
        {QStringLiteral("@EXIT_STATUS@"), ManExitStatus(tool)},
    };
    QStringList lines = pageTemplate.split(u'\n');
    for (const auto& section : sections) {
        // The marker must be the entire line; a trailing space or carriage return makes it count
        // as missing. Only its first occurrence is replaced, and a second is caught by the check
        // for leftovers below.
        const qsizetype at = lines.indexOf(section.first);
        if (at < 0)
            throw VeloraError(QStringLiteral("the manual page template has no line %1").arg(section.first));
        QString text = section.second;
        text.chop(1); // the line's own end stays
        lines[at] = text;
    }
    QString page = lines.join(u'\n');
    // Runs after the sections are in, so the tool's own texts may name the version too. The check
    // below covers them as well: an @NAME@ in a note stops the page.
    page.replace(QStringLiteral("@PROJECT_VERSION@"), version);
    static const QRegularExpression leftOver(QStringLiteral("@[A-Z_]+@"));
    const QRegularExpressionMatch match = leftOver.match(page);
    if (match.hasMatch())
        throw VeloraError(
            QStringLiteral("the manual page template names %1, which is no section").arg(match.captured()));
    return page;
}

} // namespace CommandHelp
