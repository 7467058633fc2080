// The HTTP GET over libcurl. Every option lives in ConfigureRequest so the request's exact form
// can be read in one place.
#include "HttpClient.h"

#include "BodyCharset.h"
#include "HttpError.h"
#include "HttpUrl.h"

#include <QList>
#include <curl/curl.h>

#include <atomic>
#include <mutex>

namespace {

std::atomic<long> stallSecondsOverride{0};
std::mutex trustedCaMutex;
QByteArray trustedCaFile;

struct TTransfer {
    QByteArray body;
    bool refusedInterim = false;
};

size_t WriteBody(char* data, size_t size, size_t count, void* user) {
    static_cast<TTransfer*>(user)->body.append(data, qsizetype(size * count));
    return size * count;
}

// libcurl passes over every 1xx response; only 100 may be passed over, any other interim status
// fails the GET.
size_t InspectHeader(char* data, size_t size, size_t count, void* user) {
    const QByteArray line(data, qsizetype(size * count));
    if (line.startsWith("HTTP/")) {
        const QList<QByteArray> parts = line.simplified().split(' ');
        if (parts.size() >= 2 && parts[1].size() == 3 && parts[1].startsWith('1') && parts[1] != "100") {
            static_cast<TTransfer*>(user)->refusedInterim = true;
            return 0;
        }
    }
    return size * count;
}

class THeaderList {
public:
    ~THeaderList() { curl_slist_free_all(list_); }
    void Append(const QByteArray& line) {
        curl_slist* grown = curl_slist_append(list_, line.constData());
        if (!grown)
            throw EHttpError("out of memory");
        list_ = grown;
    }
    curl_slist* get() const { return list_; }

private:
    curl_slist* list_ = nullptr;
};

void Check(CURLcode code) {
    if (code != CURLE_OK)
        throw EHttpError(std::string("libcurl option refused: ") + curl_easy_strerror(code));
}

void ConfigureRequest(CURL* curl, const THttpUrl& url, const THeaderList& headers, TTransfer& transfer,
                      char* errorText) {
    Check(curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorText));
    Check(curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));

    // Where to connect, and the request target exactly as the URL wrote it: libcurl's own URL
    // handling would fold "/../", percent-encode and refuse blanks.
    Check(curl_easy_setopt(curl, CURLOPT_URL, url.connectUrl.constData()));
    Check(curl_easy_setopt(curl, CURLOPT_REQUEST_TARGET, url.requestTarget.constData()));
    Check(curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    Check(curl_easy_setopt(curl, CURLOPT_HTTPHEADER, headers.get()));

    // No header of libcurl's own: no User-Agent, no Accept-Encoding, nothing undone in the body.
    // Transfer decoding stays on so a chunked body arrives as its payload.
    Check(curl_easy_setopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    Check(curl_easy_setopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    Check(curl_easy_setopt(curl, CURLOPT_FAILONERROR, 0L));

    // Straight to the host: an empty proxy and "*" for no-proxy keep http_proxy and friends out.
    Check(curl_easy_setopt(curl, CURLOPT_PROXY, ""));
    Check(curl_easy_setopt(curl, CURLOPT_NOPROXY, "*"));
    Check(curl_easy_setopt(curl, CURLOPT_IPRESOLVE,
                           url.ipv6Literal ? long(CURL_IPRESOLVE_WHATEVER) : long(CURL_IPRESOLVE_V4)));

    // Nothing carried over from another GET.
    Check(curl_easy_setopt(curl, CURLOPT_FRESH_CONNECT, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_FORBID_REUSE, 1L));

    Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L));
    {
        const std::lock_guard lock(trustedCaMutex);
        if (!trustedCaFile.isEmpty())
            Check(curl_easy_setopt(curl, CURLOPT_CAINFO, trustedCaFile.constData()));
    }

    const long stall = stallSecondsOverride.load();
    Check(curl_easy_setopt(curl, CURLOPT_CONNECTTIMEOUT, THttpClient::ConnectTimeoutSeconds));
    Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_LIMIT, 1L));
    Check(curl_easy_setopt(curl, CURLOPT_LOW_SPEED_TIME, stall > 0 ? stall : THttpClient::StallSeconds));

    Check(curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody));
    Check(curl_easy_setopt(curl, CURLOPT_WRITEDATA, &transfer));
    Check(curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &InspectHeader));
    Check(curl_easy_setopt(curl, CURLOPT_HEADERDATA, &transfer));
}

} // namespace

THttpClient::THttpClient() {
    static std::once_flag globalInit;
    std::call_once(globalInit, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    handle_ = curl_easy_init();
    if (!handle_)
        throw EHttpError("cannot create an HTTP client");
}

THttpClient::~THttpClient() {
    curl_easy_cleanup(static_cast<CURL*>(handle_));
}

THttpResponse THttpClient::Get(const QString& url) {
    const THttpUrl parts = THttpUrl::Parse(url);

    THeaderList headers;
    headers.Append("Host: " + parts.hostHeader);
    headers.Append("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    headers.Append("User-Agent: Mozilla/3.0 (compatible; Indy Library)");

    CURL* curl = static_cast<CURL*>(handle_);
    TTransfer transfer;
    char errorText[CURL_ERROR_SIZE] = {};
    ConfigureRequest(curl, parts, headers, transfer, errorText);

    const CURLcode code = curl_easy_perform(curl);
    if (transfer.refusedInterim)
        throw EHttpError("interim response other than 100 Continue");
    if (code != CURLE_OK)
        throw EHttpError(std::string(curl_easy_strerror(code)) + (errorText[0] ? ": " : "") + errorText);

    THttpResponse response;
    curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (response.status < 200 || response.status > 299)
        throw EHttpError("HTTP status " + std::to_string(response.status));
    char* contentType = nullptr;
    if (curl_easy_getinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    response.body = std::move(transfer.body);
    return response;
}

void THttpClient::SetTrustedCaFileForTests(const QString& path) {
    const std::lock_guard lock(trustedCaMutex);
    trustedCaFile = path.toLocal8Bit();
}

void THttpClient::SetStallSecondsForTests(long seconds) {
    stallSecondsOverride.store(seconds);
}

QString HttpGet(const QString& url) {
    THttpResponse response = THttpClient().Get(url);
    return BodyCharset::Decode(response.body, response.contentType);
}
