/*
 * Turns the device's journal into bytes to serve, as a page for the browser or as tab-separated
 * lines for programs. Both functions keep no state, list the entries in the order given and return
 * UTF-8.
 */
#include "sim/UpdatePage.h"

namespace {

// Needed for each value that comes from outside: a command holding "<" or "&" is then shown as
// typed instead of being read as markup.
QString Escaped(const QString& text) {
    return text.toHtmlEscaped();
}

} // namespace

namespace UpdatePage {

QByteArray Html(const DeviceFacts& facts, const QList<JournalEntry>& entries) {
    QString html;
    html +=
        QStringLiteral("<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\">"
                       "<meta http-equiv=\"refresh\" content=\"5\">"
                       "<title>Velora update</title>"
                       "<style>body{font-family:sans-serif;margin:2em}td,th{padding:2px 8px;text-align:left}"
                       "code{white-space:pre}</style></head><body>\n");
    // All four values go in with one arg() call, so a "%2" inside a serial is not mistaken for a
    // placeholder.
    html += QStringLiteral(
                "<h1>Velora update</h1>\n<p>Device %1 (serial %2), firmware %3, device clock %4 UTC.</p>\n")
                .arg(Escaped(facts.address), Escaped(facts.serial), Escaped(facts.firmware),
                     QDateTime::fromSecsSinceEpoch(facts.deviceSeconds, Qt::UTC)
                         .toString(QStringLiteral("yyyy-MM-dd HH:mm:ss")));
    int commands = 0;
    // Clock entries get a row but are not counted: three commands and one clock setting give "3
    // update command(s)" above four rows.
    for (const JournalEntry& entry : entries)
        commands += entry.kind == JournalEntry::Kind::Command ? 1 : 0;
    if (entries.isEmpty()) {
        html += QStringLiteral("<p>No update commands received yet.</p>\n");
    } else {
        html += QStringLiteral("<p>%1 update command(s) received. The update is prepared.</p>\n"
                               "<table><tr><th>Received</th><th>Batch</th><th>Command</th></tr>\n")
                    .arg(commands);
        for (const JournalEntry& entry : entries) {
            const QString when = entry.at.toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
            // The command text is inserted last, since a command may itself contain something like
            // "%3", which a later arg() would replace.
            if (entry.kind == JournalEntry::Kind::Command)
                html += QStringLiteral("<tr><td>%1</td><td>%2</td><td><code>%3</code></td></tr>\n")
                            .arg(when)
                            .arg(entry.batch)
                            .arg(Escaped(entry.text));
            else
                html += QStringLiteral("<tr><td>%1</td><td></td><td>clock set to %2</td></tr>\n")
                            .arg(when, Escaped(entry.text));
        }
        html += QStringLiteral("</table>\n");
    }
    html += QStringLiteral("</body></html>\n");
    return html.toUtf8();
}

// The text is not escaped and comes last. Readers should split at the first three tabs, as a
// command may hold tabs of its own. An empty journal gives empty output.
QByteArray Text(const QList<JournalEntry>& entries) {
    QString text;
    for (const JournalEntry& entry : entries) {
        const bool command = entry.kind == JournalEntry::Kind::Command;
        text += QStringLiteral("%1\t%2\t%3\t%4\n")
                    .arg(command ? QStringLiteral("command") : QStringLiteral("clock"))
                    .arg(entry.batch)
                    .arg(entry.at.toString(Qt::ISODate), entry.text);
    }
    return text.toUtf8();
}

} // namespace UpdatePage
