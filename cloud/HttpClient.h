// The HTTP GET: one plain GET on a fresh libcurl handle, no proxy, no redirects, no content
// decoding, a fixed set of request headers. Used for the update script and the address lookup.
#pragma once

#include "cloud/HttpError.h"

#include <QByteArray>
#include <QString>

#include <functional>
#include <memory>

// How a GET may go: the program takes the defaults; tests trust their own certificate authority
// and shorten the limits. Each limit keeps a hostile or broken server from holding the window, or
// the memory, without end.
struct HttpOptions {
    QString trustedCaFile; // PEM roots to trust instead of the system's; empty for the system's
    // TCP connect plus TLS handshake: without it a host that never takes the call would freeze the
    // window for as long as the system tries.
    long connectSeconds = 5;
    // No byte of the body for this long, once the request went, ends the GET; the status line and
    // headers count for nothing (libcurl hands them over only as whole lines), so a server trickling
    // them ends here too.
    long stallSeconds = 15;
    // A body trickling just above the stall limit: from this many seconds after the start on, the
    // body must have come at least this fast on average (0: no such check).
    long averageRateAfterSeconds = 60;
    qint64 minAverageBytesPerSecond = 1024;
    long totalSeconds = 600; // the whole GET, connecting included
    // A longer body, announced or received, fails the GET with HttpBodyTooLarge before it is read
    // whole; the update script's ceiling. The address lookup passes its own.
    qint64 maxBodyBytes = qint64(256) << 20;
    // Asked while the GET runs, at least about once a second whatever the server does: true ends
    // the GET with HttpCancelled (Ctrl+C in a console program). None: the GET runs to its limits.
    std::function<bool()> cancelled;
    // For a caller that only wants to know how the server answered (the update page check): every
    // final status is returned instead of raised, and a body past maxBodyBytes is cut there, the
    // GET a success (HttpResponse::bodyCut).
    bool anyStatus = false;
    bool cutAtCeiling = false;
};

struct HttpResponse {
    long status = 0;
    QByteArray body;
    QByteArray contentType; // the final response's Content-Type header value, empty when none
    bool bodyCut = false;   // longer than maxBodyBytes, kept up to it (cutAtCeiling)
};

// The GET's failure where libcurl itself ended it (connecting, a limit, a reply that is no HTTP,
// the connection lost): libcurl's code and the system's error number, for a caller that words the
// failure itself rather than show libcurl's text.
class HttpTransferError : public HttpError {
public:
    // The options' time limit that ended the GET; each comes as CURLE_OPERATION_TIMEDOUT.
    enum class Limit { None, Connect, Stall, Total };

    HttpTransferError(const QString& message, int curlCode, long systemError, Limit endedBy = Limit::None)
        : HttpError(message), m_curlCode(curlCode), m_systemError(systemError), m_endedBy(endedBy) {}
    int CurlCode() const { return m_curlCode; }
    long SystemError() const { return m_systemError; } // errno (WSA error on Windows), 0 when none
    Limit EndedBy() const { return m_endedBy; }        // None unless a time limit ended it

private:
    int m_curlCode;
    long m_systemError;
    Limit m_endedBy;
};

class HttpClient {
public:
    explicit HttpClient(HttpOptions options = {});
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // Raises HttpError on a bad URL, any connection or TLS fault, a stall, a body too slow or cut
    // short, one over the options' ceiling (HttpBodyTooLarge), every final status outside 200..299,
    // and when the options' cancelled says so (HttpCancelled). libcurl's own failures come as
    // HttpTransferError. The options' anyStatus and cutAtCeiling lift the status and ceiling rules.
    HttpResponse Get(const QString& url);

private:
    // libcurl's easy handle (CURL is void to its users), freed with curl_easy_cleanup.
    struct EasyHandleDeleter {
        void operator()(void* curl) const noexcept;
    };

    HttpOptions m_options;
    std::unique_ptr<void, EasyHandleDeleter> m_curl;
};

// The shared "HTTP GET": a fresh client for this one request, the body as text by its charset.
QString HttpGet(const QString& url, const HttpOptions& options = {});
