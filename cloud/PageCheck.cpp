// The update page check over the HTTP GET, which hands back any status and cuts a long page.
#include "cloud/PageCheck.h"

#include "cloud/CurlLibrary.h"
#include "cloud/HttpClient.h"
#include "cloud/HttpError.h"
#include "cloud/HttpUrl.h"

#include <QElapsedTimer>
#include <curl/curl.h>

#include <cerrno>

namespace {

// The system's error numbers as libcurl records them: Winsock's own on Windows.
#ifdef _WIN32
constexpr long kRefused = WSAECONNREFUSED;
constexpr long kReset = WSAECONNRESET;
constexpr long kHostUnreachable = WSAEHOSTUNREACH;
constexpr long kNetworkUnreachable = WSAENETUNREACH;
#else
constexpr long kRefused = ECONNREFUSED;
constexpr long kReset = ECONNRESET;
constexpr long kHostUnreachable = EHOSTUNREACH;
constexpr long kNetworkUnreachable = ENETUNREACH;
#endif

// A reason goes into a console line and a report: one line, of a sensible length, whatever text
// it was made from.
constexpr qsizetype kMaxReason = 200;

QString OneLine(const QString& text) {
    QString line = text.left(kMaxReason);
    for (QChar& c : line) {
        if (!c.isPrint())
            c = u'?';
    }
    return line;
}

QString Duration(qint64 milliseconds) {
    return milliseconds < 1000 ? QStringLiteral("%1 ms").arg(milliseconds)
                               : QStringLiteral("%1 s").arg((milliseconds + 500) / 1000);
}

// libcurl's own texts name its internals and may quote the server; these name what happened.
QString TransferReason(const HttpTransferError& error, const PageCheckOptions& options, qint64 milliseconds) {
    const long system = error.SystemError();
    switch (error.CurlCode()) {
    case CURLE_COULDNT_CONNECT:
        return system == kRefused              ? QStringLiteral("connection refused")
               : system == kHostUnreachable    ? QStringLiteral("host unreachable")
               : system == kNetworkUnreachable ? QStringLiteral("network unreachable")
                                               : QStringLiteral("cannot connect");
    case CURLE_COULDNT_RESOLVE_HOST:
        return QStringLiteral("host name not found");
    case CURLE_OPERATION_TIMEDOUT:
        // Each limit in its own words: a silent server and one still sending are different faults.
        switch (error.EndedBy()) {
        case HttpTransferError::Limit::Connect:
            return QStringLiteral("no connection after %1 s").arg(options.connectSeconds);
        case HttpTransferError::Limit::Stall:
            return QStringLiteral("nothing of the page came for %1 s").arg(options.stallSeconds);
        case HttpTransferError::Limit::Total:
            return QStringLiteral("not done after %1 s").arg(options.totalSeconds);
        case HttpTransferError::Limit::None:
            break;
        }
        return QStringLiteral("timed out after ") + Duration(milliseconds);
    case CURLE_GOT_NOTHING:
        return QStringLiteral("closed without an answer");
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
        return system == kReset ? QStringLiteral("connection reset") : QStringLiteral("connection lost");
    case CURLE_PARTIAL_FILE:
        return QStringLiteral("closed before the page was whole");
    // HTTP/0.9 (no status line at all) is refused as a protocol libcurl does not take.
    case CURLE_UNSUPPORTED_PROTOCOL:
    case CURLE_WEIRD_SERVER_REPLY:
        return QStringLiteral("not an HTTP answer");
    default:
        return QString::fromUtf8(CurlLibrary::Get().easyStrerror(CURLcode(error.CurlCode())));
    }
}

PageCheckResult NoAnswer(const QString& reason, qint64 milliseconds) {
    PageCheckResult result;
    result.milliseconds = milliseconds;
    result.text = QStringLiteral("no answer: ") + OneLine(reason);
    return result;
}

} // namespace

namespace PageCheck {

PageCheckResult Run(const QString& url, const PageCheckOptions& options) {
    QElapsedTimer timer;
    timer.start();
    try {
        // The device's page is plain http; the GET would take https as well.
        if (HttpUrl::Parse(url).secure)
            return NoAnswer(QStringLiteral("not an http:// URL"), timer.elapsed());

        HttpOptions http;
        http.connectSeconds = options.connectSeconds;
        http.stallSeconds = options.stallSeconds;
        http.totalSeconds = options.totalSeconds;
        http.minAverageBytesPerSecond = 0; // the total limit already ends a trickling page
        http.maxBodyBytes = options.maxBodyBytes;
        http.cancelled = options.cancelled;
        http.anyStatus = true;
        http.cutAtCeiling = true;
        const HttpResponse response = HttpClient(http).Get(url);

        PageCheckResult result;
        result.milliseconds = timer.elapsed();
        result.answered = true;
        result.status = response.status;
        result.text = QStringLiteral("%1 in %2 ms").arg(response.status).arg(result.milliseconds);
        return result;
    } catch (const HttpTransferError& error) {
        const qint64 milliseconds = timer.elapsed();
        return NoAnswer(TransferReason(error, options, milliseconds), milliseconds);
    } catch (const HttpError& error) {
        // The GET's and the URL's own words (cancelled, a refused URL, an interim status).
        return NoAnswer(error.Message(), timer.elapsed());
    }
}

} // namespace PageCheck
