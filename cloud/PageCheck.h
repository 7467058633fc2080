// The update page check: after a device's wait, one GET of the page the window opens in a browser,
// told as its status and time ("200 in 35 ms") or as why none came ("no answer: connection refused").
// Any status is an answer; a redirect is reported, never followed.
#pragma once

#include <QString>
#include <QtGlobal>

#include <functional>

struct PageCheckOptions {
    long connectSeconds = 5; // TCP connect
    // No byte of the page for this long ends the check; as in HttpOptions, the status line and
    // headers count for nothing, so a server trickling them ends here too.
    long stallSeconds = 10;
    long totalSeconds = 15; // the whole check, connecting included
    // The page is only looked at, never kept: past this many bytes the read ends, still an answer.
    qint64 maxBodyBytes = qint64(64) << 10;
    // As HttpOptions::cancelled: true ends the check as "no answer: cancelled".
    std::function<bool()> cancelled;
};

struct PageCheckResult {
    bool answered = false;   // a final status came, and the page with it (up to the ceiling)
    long status = 0;         // that status; 0 without an answer
    qint64 milliseconds = 0; // from the start until the answer was in, or until the check gave up
    // "200 in 35 ms", "404 in 3 ms", "no answer: <reason>"; a limit that ended it is named by
    // its reason: "no connection after 5 s", "nothing of the page came for 10 s", "not done after 15 s".
    QString text;

    // The page is there: a success or a redirect, as a browser would show or follow it.
    bool Ok() const { return answered && status >= 200 && status <= 399; }
};

namespace PageCheck {

// Checks an http:// URL (its host held to HttpUrl's rule); a URL refused there, or an https:// one,
// is "no answer: <why>" without any connection. Raises nothing for what the network or the server
// does; the reasons are this program's own short words, never the server's bytes.
PageCheckResult Run(const QString& url, const PageCheckOptions& options = {});

} // namespace PageCheck
