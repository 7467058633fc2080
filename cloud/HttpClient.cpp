// The HTTP GET over libcurl. Every option is set in ConfigureRequest so the request's exact form
// can be read in one place; the certificate checks' values come from HttpTls.
#include "cloud/HttpClient.h"

#include "cloud/BodyCharset.h"
#include "cloud/CurlLibrary.h"
#include "cloud/HttpBodyTooLarge.h"
#include "cloud/HttpCancelled.h"
#include "cloud/HttpError.h"
#include "cloud/HttpTls.h"
#include "cloud/HttpUrl.h"
#include "platform/Memory.h"

#include <QList>
#include <curl/curl.h>

#include <algorithm>
#include <chrono>

namespace {

const CurlLibrary::Api& Curl() {
    return CurlLibrary::Get();
}

struct Transfer {
    CURL* curl = nullptr;
    qint64 maxBodyBytes = 0;
    bool cutAtCeiling = false;
    qint64 averageRateAfterMs = 0;
    qint64 minAverageBytesPerSecond = 0;
    std::chrono::steady_clock::duration stallLimit{};
    std::chrono::steady_clock::time_point start;
    bool requestGoing = false; // connected (and through TLS): the stall limit holds from here
    curl_off_t lastReceived = 0;
    std::chrono::steady_clock::time_point lastProgress; // the request's start, then each new byte
    QByteArray body;
    bool sized = false;    // the announced length has been looked at
    qint64 announced = -1; // the body's Content-Length, -1 when none
    bool refusedInterim = false;
    bool tooLarge = false;
    bool cut = false; // cutAtCeiling reached: the read ended on purpose
    bool tooSlow = false;
    bool stalled = false;
    const std::function<bool()>* cancelled = nullptr;
    bool wasCancelled = false;
    bool callbackFailed = false; // e.g. out of memory: told after libcurl has returned
};

// The body's first buffer; from there it doubles.
constexpr qsizetype kFirstReserve = qsizetype(64) << 10;

// Room for `bytes` more of the body. The buffer grows with what has come, never by what a server
// only announces: one announcing 255 MiB and sending 10 bytes would otherwise hold 255 MiB for as
// long as it stalls. Doubling keeps the regrowths few (glibc moves a large block by mremap, without
// a copy) and the buffer within twice what came; the announced length and the ceiling cap it, so an
// honest body ends in a buffer of its size. The new pages of an announced body are made in one call,
// since it fills them next; a body of unknown length might not, so its pages come as it writes them.
void MakeRoom(Transfer& transfer, qsizetype bytes) {
    QByteArray& body = transfer.body;
    const qint64 needed = qint64(body.size()) + bytes;
    if (needed <= body.capacity())
        return;
    const qint64 cap =
        transfer.announced > 0 ? std::min(transfer.announced, transfer.maxBodyBytes) : transfer.maxBodyBytes;
    const qint64 doubled = std::max(2 * qint64(body.capacity()), qint64(kFirstReserve));
    body.reserve(qsizetype(std::max(needed, std::min(doubled, cap))));
    if (transfer.announced > 0)
        Memory::Prefault(body.data() + body.size(), body.capacity() - body.size());
}

// The callbacks run inside libcurl's C code: nothing may unwind through it, so every failure
// becomes a flag and an error value, and Get raises it once libcurl has returned.
size_t WriteBody(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    const size_t bytes = size * count;
    try {
        if (!transfer->sized) {
            // The headers are in by the first piece of the body.
            transfer->sized = true;
            curl_off_t length = -1;
            if (Curl().easyGetinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK)
                transfer->announced = qint64(length);
        }
        const qint64 room = transfer->maxBodyBytes - transfer->body.size();
        if (qint64(bytes) > room && !transfer->cutAtCeiling) {
            transfer->tooLarge = true;
            return 0;
        }
        const qsizetype kept = qsizetype(std::min(qint64(bytes), room));
        MakeRoom(*transfer, kept);
        transfer->body.append(data, kept);
        if (size_t(kept) < bytes) {
            transfer->cut = true;
            return 0;
        }
        return bytes;
    } catch (...) {
        transfer->callbackFailed = true;
        return 0;
    }
}

// libcurl passes over every 1xx response; only 100 may be passed over, any other interim status
// fails the GET. At the end of the final response's headers an announced length over the ceiling
// fails it before any of the body is read.
size_t InspectHeader(char* data, size_t size, size_t count, void* user) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        const QByteArray line(data, qsizetype(size * count));
        if (line.startsWith("HTTP/")) {
            const QList<QByteArray> parts = line.simplified().split(' ');
            if (parts.size() >= 2 && parts[1].size() == 3 && parts[1].startsWith('1') && parts[1] != "100") {
                transfer->refusedInterim = true;
                return 0;
            }
        } else if (line == "\r\n" || line == "\n") {
            long status = 0;
            curl_off_t length = -1;
            if (!transfer->cutAtCeiling &&
                Curl().easyGetinfo(transfer->curl, CURLINFO_RESPONSE_CODE, &status) == CURLE_OK &&
                status >= 200 &&
                Curl().easyGetinfo(transfer->curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK &&
                length > transfer->maxBodyBytes) {
                transfer->tooLarge = true;
                return 0;
            }
        }
        return size * count;
    } catch (...) {
        transfer->callbackFailed = true;
        return 0;
    }
}

// libcurl calls this during the whole GET, connecting included, at least about once a second.
// The caller's cancel comes first. Then the stall limit: no byte of the body for that long since the
// request went or the last byte came (the status line and headers count for nothing: libcurl hands
// them over only as whole lines). Ours, not libcurl's low-speed limit, whose rate over the last
// seconds lets a burst hide a stall for seconds more: a GET ended here is told as stalled, exactly.
// A server sending a byte now and then passes it for ever; the last check looks at the average
// since the start.
int CheckProgress(void* user, curl_off_t, curl_off_t received, curl_off_t, curl_off_t) noexcept {
    auto* transfer = static_cast<Transfer*>(user);
    try {
        if (transfer->cancelled && *transfer->cancelled && (*transfer->cancelled)()) {
            transfer->wasCancelled = true;
            return 1;
        }
    } catch (...) {
        transfer->callbackFailed = true;
        return 1;
    }
    const auto now = std::chrono::steady_clock::now();
    if (!transfer->requestGoing) {
        // Until then the connect limit holds.
        curl_off_t pretransferMicroseconds = 0;
        if (Curl().easyGetinfo(transfer->curl, CURLINFO_PRETRANSFER_TIME_T, &pretransferMicroseconds) ==
                CURLE_OK &&
            pretransferMicroseconds > 0) {
            transfer->requestGoing = true;
            transfer->lastProgress = transfer->start + std::chrono::microseconds(pretransferMicroseconds);
        }
    }
    if (transfer->requestGoing) {
        if (received > transfer->lastReceived) {
            transfer->lastReceived = received;
            transfer->lastProgress = now;
        } else if (transfer->stallLimit.count() > 0 && now - transfer->lastProgress >= transfer->stallLimit) {
            transfer->stalled = true;
            return 1;
        }
    }
    if (transfer->minAverageBytesPerSecond <= 0)
        return 0;
    const qint64 elapsedMs =
        std::chrono::duration_cast<std::chrono::milliseconds>(now - transfer->start).count();
    if (elapsedMs < transfer->averageRateAfterMs ||
        qint64(received) * 1000 >= transfer->minAverageBytesPerSecond * elapsedMs)
        return 0;
    transfer->tooSlow = true;
    return 1;
}

// libcurl ends the GET at its connect limit and at the whole GET's with one code. The connect limit
// holds only until the request can go (connected, through TLS), and only when it is the shorter.
HttpTransferError::Limit EndingLimit(CURL* curl, const HttpOptions& options) {
    curl_off_t pretransferMicroseconds = 0;
    const bool requestWent =
        Curl().easyGetinfo(curl, CURLINFO_PRETRANSFER_TIME_T, &pretransferMicroseconds) == CURLE_OK &&
        pretransferMicroseconds > 0;
    return !requestWent && options.connectSeconds < options.totalSeconds ? HttpTransferError::Limit::Connect
                                                                         : HttpTransferError::Limit::Total;
}

class HeaderList {
public:
    ~HeaderList() { Curl().slistFreeAll(m_list); }
    void Append(const QByteArray& line) {
        curl_slist* grown = Curl().slistAppend(m_list, line.constData());
        if (!grown)
            throw HttpError(QStringLiteral("out of memory"));
        m_list = grown;
    }
    curl_slist* get() const { return m_list; }

private:
    curl_slist* m_list = nullptr;
};

void Check(CURLcode code) {
    if (code != CURLE_OK)
        throw HttpError(QStringLiteral("libcurl option refused: ") +
                        QString::fromUtf8(Curl().easyStrerror(code)));
}

void ConfigureRequest(CURL* curl, const HttpUrl& url, const HeaderList& headers, const HttpOptions& options,
                      const HttpTls::Settings& tls, Transfer& transfer, char* errorText) {
    Check(Curl().easySetopt(curl, CURLOPT_ERRORBUFFER, errorText));
    Check(Curl().easySetopt(curl, CURLOPT_NOSIGNAL, 1L));
    Check(Curl().easySetopt(curl, CURLOPT_PROTOCOLS_STR, "http,https"));

    // Where to connect, and the request target exactly as the URL wrote it: libcurl's own URL
    // handling would fold "/../", percent-encode and refuse blanks.
    Check(Curl().easySetopt(curl, CURLOPT_URL, url.connectUrl.constData()));
    Check(Curl().easySetopt(curl, CURLOPT_REQUEST_TARGET, url.requestTarget.constData()));
    Check(Curl().easySetopt(curl, CURLOPT_HTTPGET, 1L));
    Check(Curl().easySetopt(curl, CURLOPT_HTTP_VERSION, long(CURL_HTTP_VERSION_1_1)));
    Check(Curl().easySetopt(curl, CURLOPT_HTTPHEADER, headers.get()));

    // No header of libcurl's own: no User-Agent, no Accept-Encoding, nothing undone in the body.
    // Transfer decoding stays on so a chunked body arrives as its payload.
    Check(Curl().easySetopt(curl, CURLOPT_HTTP_CONTENT_DECODING, 0L));
    Check(Curl().easySetopt(curl, CURLOPT_HTTP_TRANSFER_DECODING, 1L));
    Check(Curl().easySetopt(curl, CURLOPT_FOLLOWLOCATION, 0L));
    Check(Curl().easySetopt(curl, CURLOPT_FAILONERROR, 0L));

    // Straight to the host: an empty proxy and "*" for no-proxy keep http_proxy and friends out.
    Check(Curl().easySetopt(curl, CURLOPT_PROXY, ""));
    Check(Curl().easySetopt(curl, CURLOPT_NOPROXY, "*"));
    Check(Curl().easySetopt(curl, CURLOPT_IPRESOLVE,
                            url.ipv6Literal ? long(CURL_IPRESOLVE_WHATEVER) : long(CURL_IPRESOLVE_V4)));

    // Nothing carried over from another GET.
    Check(Curl().easySetopt(curl, CURLOPT_FRESH_CONNECT, 1L));
    Check(Curl().easySetopt(curl, CURLOPT_FORBID_REUSE, 1L));

    // The certificate checks as HttpTls gives them for this platform.
    Check(Curl().easySetopt(curl, CURLOPT_SSL_VERIFYPEER, tls.verifyPeer));
    Check(Curl().easySetopt(curl, CURLOPT_SSL_VERIFYHOST, tls.verifyHost));
    Check(Curl().easySetopt(curl, CURLOPT_SSL_OPTIONS, tls.sslOptions));
    if (tls.caSource == HttpTls::CaSource::File)
        Check(Curl().easySetopt(curl, CURLOPT_CAINFO, tls.caFile.constData()));

    Check(Curl().easySetopt(curl, CURLOPT_CONNECTTIMEOUT, options.connectSeconds));
    Check(Curl().easySetopt(curl, CURLOPT_TIMEOUT, options.totalSeconds));
    Check(Curl().easySetopt(curl, CURLOPT_XFERINFOFUNCTION, &CheckProgress));
    Check(Curl().easySetopt(curl, CURLOPT_XFERINFODATA, &transfer));
    Check(Curl().easySetopt(curl, CURLOPT_NOPROGRESS, 0L));

    Check(Curl().easySetopt(curl, CURLOPT_WRITEFUNCTION, &WriteBody));
    Check(Curl().easySetopt(curl, CURLOPT_WRITEDATA, &transfer));
    Check(Curl().easySetopt(curl, CURLOPT_HEADERFUNCTION, &InspectHeader));
    Check(Curl().easySetopt(curl, CURLOPT_HEADERDATA, &transfer));
}

} // namespace

void HttpClient::EasyHandleDeleter::operator()(void* curl) const noexcept {
    Curl().easyCleanup(static_cast<CURL*>(curl));
}

HttpClient::HttpClient(HttpOptions options) : m_options(std::move(options)) {
    m_curl.reset(Curl().easyInit());
    if (!m_curl)
        throw HttpError(QStringLiteral("cannot create an HTTP client"));
}

HttpClient::~HttpClient() = default;

HttpResponse HttpClient::Get(const QString& url) {
    const HttpUrl parts = HttpUrl::Parse(url);

    HeaderList headers;
    headers.Append("Host: " + parts.hostHeader);
    headers.Append("Accept: text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8");
    headers.Append("User-Agent: Mozilla/3.0 (compatible; Indy Library)");

    CURL* curl = m_curl.get();
    Transfer transfer;
    transfer.curl = curl;
    transfer.maxBodyBytes = m_options.maxBodyBytes;
    transfer.cutAtCeiling = m_options.cutAtCeiling;
    transfer.averageRateAfterMs = qint64(m_options.averageRateAfterSeconds) * 1000;
    transfer.minAverageBytesPerSecond = m_options.minAverageBytesPerSecond;
    transfer.stallLimit = std::chrono::seconds(m_options.stallSeconds);
    transfer.cancelled = &m_options.cancelled;
    char errorText[CURL_ERROR_SIZE] = {};
    const HttpTls::Settings tls = HttpTls::For(m_options.trustedCaFile);
    ConfigureRequest(curl, parts, headers, m_options, tls, transfer, errorText);

    transfer.start = std::chrono::steady_clock::now();
    const CURLcode code = Curl().easyPerform(curl);
    if (transfer.wasCancelled)
        throw HttpCancelled(QStringLiteral("cancelled"));
    if (transfer.stalled)
        throw HttpTransferError(
            QString::fromUtf8(Curl().easyStrerror(CURLE_OPERATION_TIMEDOUT)) +
                QStringLiteral(": no byte of the body for %1 s").arg(m_options.stallSeconds),
            CURLE_OPERATION_TIMEDOUT, 0, HttpTransferError::Limit::Stall);
    if (transfer.refusedInterim)
        throw HttpError(QStringLiteral("interim response other than 100 Continue"));
    if (transfer.tooLarge) {
        // Only a body that would have been kept is told as too large; a failed status stays one.
        long status = 0;
        Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &status);
        if (!m_options.anyStatus && (status < 200 || status > 299))
            throw HttpError(QStringLiteral("HTTP status %1").arg(status));
        throw HttpBodyTooLarge(QStringLiteral("response body over %1 bytes").arg(m_options.maxBodyBytes));
    }
    if (transfer.tooSlow)
        throw HttpError(QStringLiteral("response slower than %1 bytes/s on average")
                            .arg(m_options.minAverageBytesPerSecond));
    if (transfer.callbackFailed)
        throw HttpError(QStringLiteral("cannot keep the response (out of memory)"));
    // A cut body ends libcurl's read with a write error, which here is no failure.
    if (code != CURLE_OK && !transfer.cut) {
        long systemError = 0;
        Curl().easyGetinfo(curl, CURLINFO_OS_ERRNO, &systemError);
        throw HttpTransferError(
            QString::fromUtf8(Curl().easyStrerror(code)) +
                (errorText[0] ? QStringLiteral(": ") + QString::fromLocal8Bit(errorText) : QString()),
            int(code), systemError,
            code == CURLE_OPERATION_TIMEDOUT ? EndingLimit(curl, m_options) : HttpTransferError::Limit::None);
    }

    HttpResponse response;
    Curl().easyGetinfo(curl, CURLINFO_RESPONSE_CODE, &response.status);
    if (!m_options.anyStatus && (response.status < 200 || response.status > 299))
        throw HttpError(QStringLiteral("HTTP status %1").arg(response.status));
    char* contentType = nullptr;
    if (Curl().easyGetinfo(curl, CURLINFO_CONTENT_TYPE, &contentType) == CURLE_OK && contentType)
        response.contentType = contentType;
    response.body = std::move(transfer.body);
    response.bodyCut = transfer.cut;
    return response;
}

QString HttpGet(const QString& url, const HttpOptions& options) {
    HttpResponse response = HttpClient(options).Get(url);
    return BodyCharset::Decode(response.body, response.contentType);
}
