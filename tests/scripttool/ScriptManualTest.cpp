// velora-script's manual page as the build writes it from the tool's help table, read through groff
// as man shows it: it says what --help says, and the roff it is made of survives the texts.
#include "platform/CommandHelp.h"
#include "platform/VeloraError.h"
#include "scripttool/ScriptTool.h"

#include <QFile>
#include <QProcess>
#include <QRegularExpression>
#include <QTest>

// Builds manual pages from CommandHelp::Tool tables with CommandHelp::ManPage, renders them
// through groff and searches the plain text for what the table and the --help text say. The
// rendered page passes through Normalized first, so that line breaks and indentation don't matter.
// The last test damages the template instead and expects ManPage to throw a VeloraError with the
// matching message. The template is read from the source tree, and the two rendering tests need
// groff on the machine.
class ScriptManualTest : public QObject {
    Q_OBJECT

private slots:
    void pageSaysWhatHelpSays();
    void textsSurviveRoff();
    void templateWithoutItsSections_data();
    void templateWithoutItsSections();
};

namespace {

// VELORA_SOURCE_DIR has to be defined by the build as a string literal, since it is joined to the
// path by literal concatenation.
const QString kTemplate = QStringLiteral(VELORA_SOURCE_DIR "/packaging/velora-script.1.in");

QString Normalized(const QString& text) {
    // Static, so the expression is compiled once; the copy in the next line is needed because
    // replace() works in place.
    static const QRegularExpression space(QStringLiteral("\\s+"));
    return QString(text).replace(space, QStringLiteral(" ")).trimmed();
}

QString ReadTemplate() {
    QFile file(kTemplate);
    // An unreadable template gives an empty string, so callers have to notice that themselves.
    if (!file.open(QIODevice::ReadOnly))
        return QString();
    return QString::fromUtf8(file.readAll());
}

// The page as plain text, every paragraph on one line (no filling, no hyphenation); groff's
// warnings, all of them switched on, in `warnings`.
QString Rendered(const QString& page, QString* warnings) {
    // The first run is for the warnings alone: -z suppresses the output. A groff that can't be
    // started, takes over 30 seconds or exits with an error gives an empty page.
    QProcess check;
    check.start(QStringLiteral("groff"),
                {QStringLiteral("-ww"), QStringLiteral("-man"), QStringLiteral("-z")});
    check.write(page.toUtf8());
    // groff reads its standard input to the end, so without closing the channel it would wait
    // until the timeout.
    check.closeWriteChannel();
    if (!check.waitForFinished(30000) || check.exitCode() != 0)
        return QString();
    *warnings = QString::fromUtf8(check.readAllStandardError());

    QProcess render;
    // The line length of 5000n keeps paragraphs unbroken, and -P-cbou tells the terminal driver to
    // leave out colour, bold and underline sequences, which would otherwise sit inside the
    // searched text.
    render.start(QStringLiteral("groff"), {QStringLiteral("-man"), QStringLiteral("-Tascii"),
                                           QStringLiteral("-rLL=5000n"), QStringLiteral("-P-cbou")});
    render.write(page.toUtf8());
    render.closeWriteChannel();
    if (!render.waitForFinished(30000) || render.exitCode() != 0)
        return QString();
    return QString::fromUtf8(render.readAllStandardOutput());
}

// The blocks of a command's --help after its usage line; each option row one block.
QStringList HelpBlocks(const QString& help) {
    QStringList blocks;
    const QStringList paragraphs = help.split(QStringLiteral("\n\n"));
    // mid(1) skips the usage paragraph, which the caller checks in its own way.
    for (const QString& paragraph : paragraphs.mid(1)) {
        if (!paragraph.startsWith(QStringLiteral("Options:\n"))) {
            blocks.append(paragraph);
            continue;
        }
        for (const QString& line : paragraph.split(u'\n').mid(1)) {
            // A line that starts with "-" opens a new option; another line continues the text of
            // the block before it. The isEmpty() test guards last(), which must not be called on
            // an empty list.
            if (line.trimmed().startsWith(u'-'))
                blocks.append(line);
            else if (!blocks.isEmpty())
                blocks.last() += u' ' + line;
        }
    }
    return blocks;
}

} // namespace

void ScriptManualTest::pageSaysWhatHelpSays() {
    const CommandHelp::Tool& tool = ScriptTool::Help();
    const QString pageTemplate = ReadTemplate();
    QVERIFY2(!pageTemplate.isEmpty(), qPrintable(kTemplate));
    QString warnings;
    const QString page =
        Normalized(Rendered(CommandHelp::ManPage(tool, pageTemplate, QStringLiteral("9.8.7")), &warnings));
    // Checked before the warnings, because a failed run can leave those empty and would look like
    // success there.
    QVERIFY2(!page.isEmpty(), "groff did not render the page (is groff installed?)");
    QCOMPARE(warnings, QString());
    QVERIFY(page.contains(QStringLiteral("VeloraUpdater 9.8.7")));

    // Keeps the loop from passing on a table that has lost commands; the number has to change
    // along with the table.
    QCOMPARE(tool.commands.size(), 6);
    for (const CommandHelp::Command& command : tool.commands) {
        QVERIFY2(page.contains(
                     Normalized(QStringLiteral("velora-script %1 %2").arg(command.name, command.arguments))),
                 qPrintable(command.name));
        for (const QString& block : HelpBlocks(CommandHelp::CommandText(tool, command)))
            QVERIFY2(page.contains(Normalized(block)),
                     qPrintable(command.name + QStringLiteral(": ") + block));
    }
    for (const QString& note : tool.notes)
        QVERIFY2(page.contains(Normalized(note)), qPrintable(note));
    for (const CommandHelp::Status& status : tool.exitStatus) {
        // Under EXIT STATUS as a sentence: "1 The check ...".
        QString text = Normalized(status.text);
        // Needs a text that isn't empty. "the check" becomes "The check", as the page has it.
        text[0] = text[0].toUpper();
        QVERIFY2(page.contains(QStringLiteral("%1 ").arg(status.code) + text), qPrintable(text));
    }
}

// Texts that would be roff requests or escapes if written as they are.
void ScriptManualTest::textsSurviveRoff() {
    // In roff a line that starts with "." or "'" is a request and a backslash starts an escape, so
    // unescaped text would vanish or change the font. The paragraphs have single spaces only,
    // which lets them be searched for below without Normalized.
    const QStringList paragraphs{
        QStringLiteral(
            "'velora-script keygen' first, a backslash \\n and \\fB here. Then -o and --strict-mode."),
        QStringLiteral(".sig starts this one. \"Quoted\" starts the next: FILE.b64 and NAME.key.pub."),
    };
    // The values are given by position, so they depend on the order of the fields in CommandHelp's
    // structs.
    CommandHelp::Tool tool{QStringLiteral("velora-script"),
                           QStringLiteral("COMMAND"),
                           QStringLiteral("A tool."),
                           {{QStringLiteral("do"),
                             QStringLiteral("FILE [-o OUT]"),
                             QStringLiteral("does"),
                             paragraphs,
                             {{QStringLiteral("o"), QStringLiteral("output"), QStringLiteral("OUT"),
                               QStringLiteral(".dot and 'quote' start \\ here")}},
                             {{0, QStringLiteral("done")}}}},
                           {CommandHelp::HelpOption()},
                           {QStringLiteral(".note at the start")},
                           {{0, QStringLiteral("done")}}};
    QString warnings;
    const QString page =
        Normalized(Rendered(CommandHelp::ManPage(tool, ReadTemplate(), QStringLiteral("1")), &warnings));
    QVERIFY2(!page.isEmpty(), "groff did not render the page (is groff installed?)");
    QCOMPARE(warnings, QString());
    for (const QString& paragraph : paragraphs)
        QVERIFY2(page.contains(paragraph), qPrintable(paragraph));
    // The help text of the option starts with a dot, and has to follow its "-o, --output OUT"
    // label intact.
    QVERIFY(page.contains(QStringLiteral("-o, --output OUT .dot and 'quote' start \\ here")));
    QVERIFY(page.contains(QStringLiteral(".note at the start")));
}

// Each row replaces a piece of the real template: a marker removed, a marker that shares its line
// with other text, and a marker with an unknown name.
void ScriptManualTest::templateWithoutItsSections_data() {
    QTest::addColumn<QString>("from");
    QTest::addColumn<QString>("to");
    QTest::addColumn<QString>("message");
    QTest::newRow("section missing") << "@COMMANDS@\n"
                                     << ""
                                     << "the manual page template has no line @COMMANDS@";
    QTest::newRow("section inside a line") << "@NOTES@\n"
                                           << "see @NOTES@\n"
                                           << "the manual page template has no line @NOTES@";
    QTest::newRow("unknown name") << ".SH NAME\n"
                                  << ".SH @NAME@\n"
                                  << "the manual page template names @NAME@, which is no section";
}

void ScriptManualTest::templateWithoutItsSections() {
    QFETCH(QString, from);
    QFETCH(QString, to);
    QFETCH(QString, message);
    QString pageTemplate = ReadTemplate();
    // Without a match replace() would do nothing, and the test would run on an undamaged template.
    QVERIFY(pageTemplate.contains(from));
    pageTemplate.replace(from, to);
    try {
        CommandHelp::ManPage(ScriptTool::Help(), pageTemplate, QStringLiteral("1"));
        // Reached only if ManPage accepted the damaged template.
        QFAIL("no error");
    } catch (const VeloraError& e) {
        QCOMPARE(e.Message(), message);
    }
}

QTEST_GUILESS_MAIN(ScriptManualTest)
#include "ScriptManualTest.moc"
