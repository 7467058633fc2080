#include "scripttool/ScriptCheck.h"

#include "cloud/BodyCharset.h"
#include "cloud/HttpClient.h"
#include "cloud/UpdateScript.h"
#include "platform/AnsiCodePage.h"

#include <QHash>
#include <QStringView>

namespace ScriptCheck {

namespace {

// One character as text; QString::fromUcs4 would take U+FEFF for a byte-order mark and drop it.
QString Text(char32_t c) {
    if (QChar::requiresSurrogates(c)) {
        const QChar pair[2] = {QChar(QChar::highSurrogate(c)), QChar(QChar::lowSurrogate(c))};
        return QString(pair, 2);
    }
    return QString(QChar(char16_t(c)));
}

QString Hex(char32_t c) {
    return QStringLiteral("U+%1").arg(uint(c), 4, 16, QLatin1Char('0')).toUpper();
}

// A character as the user can find it in an editor: itself when visible, its code point always.
QString Describe(char32_t c) {
    if (!QChar::isPrint(c) || QChar::isSpace(c))
        return Hex(c);
    return QStringLiteral("'%1' (%2)").arg(Text(c), Hex(c));
}

QString DescribeArrival(const QString& arrived) {
    return arrived.isEmpty() ? QStringLiteral("nothing") : QStringLiteral("'%1'").arg(arrived);
}

QString Times(qsizetype count) {
    return count > 1 ? QStringLiteral(" (%1 times)").arg(count) : QString();
}

// A byte of the file as found in a hex viewer or an editor.
QString DescribeByte(QChar c) {
    const uint byte = c.unicode();
    if (byte > 0x20 && byte < 0x7F)
        return QStringLiteral("'%1' (byte 0x%2)").arg(c).arg(byte, 2, 16, QLatin1Char('0'));
    return QStringLiteral("byte 0x%1").arg(byte, 2, 16, QLatin1Char('0'));
}

bool IsBase64Value(QChar c) {
    const char16_t u = c.unicode();
    return (u >= u'A' && u <= u'Z') || (u >= u'a' && u <= u'z') || (u >= u'0' && u <= u'9') || u == u'+' ||
           u == u'/';
}

class Collector {
public:
    Collector(Report& report, const Options& options) : m_report(report), m_max(options.maxFindingsPerKind) {}

    void Add(Finding finding) {
        qsizetype& count = m_report.counts[size_t(finding.kind)];
        if (count++ < m_max)
            m_report.findings.append(std::move(finding));
    }

private:
    Report& m_report;
    qsizetype m_max;
};

Finding Make(Kind kind, qsizetype line, qsizetype command, QString message) {
    Finding finding;
    finding.kind = kind;
    finding.line = line;
    finding.command = command;
    finding.message = std::move(message);
    return finding;
}

// The program reads Base64 leniently: a foreign character counts as a value and takes its place
// in a group, an '=' counts as padding only in the last group, and an incomplete last group is
// ignored. Each of these garbles or loses bytes without a word, so each is named here.
void CheckBase64(QStringView text, Collector& add) {
    struct Padding {
        qsizetype index, line, column;
    };
    QList<Padding> paddings;
    qsizetype line = 1, lineStart = 0, data = 0, lastValue = -1;
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c == u'\n') {
            ++line;
            lineStart = i + 1;
            continue;
        }
        if (c == u'\r')
            continue;
        if (c == u'=') {
            paddings.append({data++, line, i - lineStart + 1});
            continue;
        }
        if (!IsBase64Value(c)) {
            Finding finding = Make(Kind::Base64, line, 0,
                                   QStringLiteral("Base64 line %1, column %2: %3 is not Base64; the program "
                                                  "reads it as a value, which garbles the script from there")
                                       .arg(line)
                                       .arg(i - lineStart + 1)
                                       .arg(DescribeByte(c)));
            finding.column = i - lineStart + 1;
            finding.character = c.unicode();
            add.Add(std::move(finding));
        }
        lastValue = data++;
    }
    const qsizetype rest = data % 4;
    const qsizetype whole = data - rest;
    for (const Padding& padding : paddings) {
        // Proper: one or two at the very end of whole groups. Within an incomplete last group it is
        // lost with that group, which the finding below names.
        const bool proper = rest == 0 && padding.index > lastValue && data - padding.index <= 2;
        if (proper || padding.index >= whole)
            continue;
        Finding finding =
            Make(Kind::Base64, padding.line, 0,
                 QStringLiteral("Base64 line %1, column %2: '=' before the end; the program reads "
                                "it as a value, which garbles the script from there")
                     .arg(padding.line)
                     .arg(padding.column));
        finding.column = padding.column;
        finding.character = u'=';
        add.Add(std::move(finding));
    }
    if (rest != 0) {
        Finding finding = Make(Kind::Base64, 0, 0,
                               QStringLiteral("the Base64 text ends in %1 character(s) that make no group of "
                                              "four; the program ignores them")
                                   .arg(rest));
        finding.count = rest;
        add.Add(std::move(finding));
    }
}

// What arrives of each character, asked of the code page once per character.
class Arrivals {
public:
    // Null when the character arrives as itself.
    const QString& Of(char32_t c) {
        auto it = m_known.find(c);
        if (it == m_known.end()) {
            const QString sent = Text(c);
            const QString arrived = AnsiCodePage::Decode(AnsiCodePage::Encode(sent));
            it = m_known.insert(c, arrived == sent ? QString() : arrived);
        }
        return *it;
    }

private:
    QHash<char32_t, QString> m_known;
};

// Findings of one kind on one line, one per distinct character, in order of first appearance.
void AddPerCharacter(QList<Finding>& found, Kind kind, char32_t c, const QString& arrived) {
    for (Finding& finding : found) {
        if (finding.character == c) {
            ++finding.count;
            return;
        }
    }
    Finding finding;
    finding.kind = kind;
    finding.character = c;
    finding.arrived = arrived;
    found.append(std::move(finding));
}

class LineChecker {
public:
    LineChecker(Report& report, Collector& add, const Options& options)
        : m_report(report), m_add(add), m_maxLineBytes(options.maxLineBytes) {}

    // One command line as the program sends it; `line` is its line in the script.
    void Check(const QString& sent, qsizetype line, qsizetype command) {
        const QString where = QStringLiteral("line %1 (command %2): ").arg(line).arg(command);
        const QByteArray encoded = AnsiCodePage::Encode(sent);
        m_report.bytesSent += encoded.size();
        if (encoded.size() > m_maxLineBytes) {
            Finding finding = Make(
                Kind::TooLong, line, command,
                where + QStringLiteral("%1 bytes, more than %2").arg(encoded.size()).arg(m_maxLineBytes));
            finding.count = encoded.size();
            m_add.Add(std::move(finding));
        }
        if (const qsizetype malformed = sent.count(QChar::ReplacementCharacter)) {
            Finding finding = Make(
                Kind::Utf8, line, command,
                where + QStringLiteral("bytes that are not UTF-8%1 (read as U+FFFD, or U+FFFD itself), which "
                                       "arrive as %2")
                            .arg(Times(malformed), DescribeArrival(Arrival(QChar::ReplacementCharacter))));
            finding.character = QChar::ReplacementCharacter;
            finding.arrived = Arrival(QChar::ReplacementCharacter);
            finding.count = malformed;
            m_add.Add(std::move(finding));
        }

        QString arrived = AnsiCodePage::Decode(encoded);
        if (arrived == sent)
            arrived = sent; // shares the text instead of keeping a copy
        else
            FindChanges(sent, arrived, where, line, command);
        FindControls(arrived, where, line, command);
        m_report.commands.append(std::move(arrived));
        m_report.commandLines.append(line);
    }

private:
    QString Arrival(char32_t c) {
        const QString& changed = m_arrivals.Of(c);
        return changed.isNull() ? Text(c) : changed;
    }

    void FindChanges(const QString& sent, const QString& arrived, const QString& where, qsizetype line,
                     qsizetype command) {
        QList<Finding> found;
        for (qsizetype i = 0; i < sent.size();) {
            char32_t c = sent[i].unicode();
            if (QChar::isHighSurrogate(c) && i + 1 < sent.size() && sent[i + 1].isLowSurrogate()) {
                c = QChar::surrogateToUcs4(sent[i], sent[i + 1]);
                ++i;
            }
            ++i;
            // ASCII is the same in every ANSI code page; U+FFFD has its own finding.
            if (c < 0x80 || c == QChar::ReplacementCharacter)
                continue;
            const QString& changed = m_arrivals.Of(c);
            if (!changed.isNull())
                AddPerCharacter(found, Kind::Changed, c, changed);
        }
        if (found.isEmpty() && !sent.contains(QChar::ReplacementCharacter)) {
            // Only a code page that maps sequences, not characters, gets here (Windows' best fit).
            m_add.Add(Make(Kind::Changed, line, command,
                           where + QStringLiteral("arrives changed, as %1").arg(DescribeArrival(arrived))));
            return;
        }
        for (Finding& finding : found) {
            finding.line = line;
            finding.command = command;
            finding.message = where + QStringLiteral("%1 arrives as %2%3")
                                          .arg(Describe(finding.character), DescribeArrival(finding.arrived),
                                               Times(finding.count));
            if (finding.character == 0xFEFF)
                finding.message +=
                    QStringLiteral("; it is a byte-order mark: save the script as UTF-8 without one");
            m_add.Add(std::move(finding));
        }
    }

    void FindControls(const QString& arrived, const QString& where, qsizetype line, qsizetype command) {
        QList<Finding> found;
        for (const QChar c : arrived) {
            if (IsControl(c.unicode()))
                AddPerCharacter(found, Kind::Control, c.unicode(), QString());
        }
        for (Finding& finding : found) {
            finding.line = line;
            finding.command = command;
            finding.message = where + QStringLiteral("control character %1 arrives%2")
                                          .arg(Hex(finding.character), Times(finding.count));
            m_add.Add(std::move(finding));
        }
    }

    Report& m_report;
    Collector& m_add;
    qsizetype m_maxLineBytes;
    Arrivals m_arrivals;
};

// Walks the script text as the split does (LF ends a line, CRs go), to number each line sent by its
// line in the script and to name the lines and CRs the split drops.
void CheckLines(const QString& script, const QStringList& sent, Report& report, Collector& add,
                const Options& options) {
    LineChecker checker(report, add, options);
    const QStringView text(script);
    qsizetype start = 0, line = 0, command = 0;
    while (start < text.size()) {
        if (options.progress && (line & 0xFFF) == 0)
            options.progress(start, text.size());
        qsizetype lf = text.indexOf(u'\n', start);
        if (lf < 0)
            lf = text.size();
        const QStringView segment = text.sliced(start, lf - start);
        start = lf + 1;
        ++line;
        const qsizetype crs = segment.count(u'\r');
        if (crs == segment.size()) {
            add.Add(Make(Kind::Dropped, line, 0,
                         QStringLiteral("line %1: %2, not sent")
                             .arg(line)
                             .arg(segment.isEmpty() ? QStringLiteral("empty") : QStringLiteral("only CR"))));
            continue;
        }
        ++command;
        // CRs before the LF are the usual CR LF line end; any other is a character lost.
        qsizetype trailing = 0;
        while (trailing < segment.size() && segment[segment.size() - 1 - trailing] == u'\r')
            ++trailing;
        if (const qsizetype inner = crs - trailing) {
            Finding finding =
                Make(Kind::CarriageReturn, line, command,
                     QStringLiteral("line %1 (command %2): CR inside the line%3 dropped; only LF "
                                    "ends a line")
                         .arg(line)
                         .arg(command)
                         .arg(Times(inner)));
            finding.count = inner;
            add.Add(std::move(finding));
        }
        Q_ASSERT(command <= sent.size());
        checker.Check(sent[command - 1], line, command);
    }
    if (options.progress)
        options.progress(text.size(), text.size());
}

} // namespace

bool IsControl(char32_t c) {
    return (c < 0x20 && c != u'\t') || (c >= 0x7F && c <= 0x9F);
}

bool IsError(Kind kind) {
    return kind == Kind::EmptyFile || kind == Kind::FileTooLarge || kind == Kind::NoCommands;
}

qsizetype Report::ErrorCount() const {
    qsizetype total = 0;
    for (int k = 0; k < KindCount; ++k)
        total += IsError(Kind(k)) ? counts[size_t(k)] : 0;
    return total;
}

qsizetype Report::WarningCount() const {
    qsizetype total = 0;
    for (int k = 0; k < KindCount; ++k)
        total += IsError(Kind(k)) ? 0 : counts[size_t(k)];
    return total;
}

Report Check(const QByteArray& body, const Options& options) {
    Report report;
    Collector add(report, options);
    if (body.isEmpty()) {
        add.Add(Make(Kind::EmptyFile, 0, 0,
                     QStringLiteral("the file is empty; the program refuses an empty download "
                                    "(\"Cannot download Update!\")")));
        return report;
    }
    const qint64 ceiling = HttpOptions{}.maxBodyBytes;
    if (body.size() > ceiling) {
        add.Add(Make(Kind::FileTooLarge, 0, 0,
                     QStringLiteral("the file holds %1 bytes, more than the program downloads (%2 bytes)")
                         .arg(body.size())
                         .arg(ceiling)));
        return report;
    }
    QString text = BodyCharset::Decode(body, QByteArray());
    CheckBase64(text, add);
    const QString script = UpdateScript::Decode(text);
    text = QString();
    const QStringList sent = UpdateScript::Split(script);
    report.commands.reserve(sent.size());
    report.commandLines.reserve(sent.size());
    CheckLines(script, sent, report, add, options);
    if (sent.isEmpty())
        add.Add(
            Make(Kind::NoCommands, 0, 0,
                 QStringLiteral("no command line to send; the program's transfer fails on an empty list")));
    return report;
}

} // namespace ScriptCheck
