// The HTTP GET: one plain GET on a fresh libcurl handle, no proxy, no redirects, no content
// decoding, a fixed set of request headers. Used for the update script and the address lookup.
#pragma once

#include <QByteArray>
#include <QString>

struct THttpResponse {
    long status = 0;
    QByteArray body;
    QByteArray contentType; // the final response's Content-Type header value, empty when none
};

class THttpClient {
public:
    // Our own bounds: without them a server that accepts and never answers
    // would freeze the window for as long as the connection lasts.
    static constexpr long ConnectTimeoutSeconds = 5; // TCP connect plus TLS handshake
    static constexpr long StallSeconds = 15;         // no byte received for this long ends the GET

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient&) = delete;
    THttpClient& operator=(const THttpClient&) = delete;

    // Raises EHttpError on a bad URL, any connection or TLS fault, a stall, a body cut short and
    // every final status outside 200..299.
    THttpResponse Get(const QString& url);

    // Test-only seams; the program never calls them. An empty path restores the system's roots,
    // zero restores StallSeconds.
    static void SetTrustedCaFileForTests(const QString& path);
    static void SetStallSecondsForTests(long seconds);

private:
    void* handle_;
};

// The shared "HTTP GET": a fresh client for this one request, the body as text by its charset.
QString HttpGet(const QString& url);
