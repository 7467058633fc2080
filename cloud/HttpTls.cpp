#include "cloud/HttpTls.h"

#include <QFile>
#include <curl/curl.h>

namespace HttpTls {

namespace {

#ifdef _WIN32
// Schannel's own default asks for the revocation state of every certificate in the chain and
// fails the GET when it cannot learn it: a CA whose revocation server is down, or blocked by the
// user's firewall, or a chain that names none, would stop every download although nothing is known
// to be wrong with the certificate. Best effort still refuses a certificate known to be revoked;
// only "cannot tell" passes, as it always does on Linux, where libcurl with OpenSSL checks no
// revocation at all. Left out on purpose: NO_REVOKE (a revoked certificate would pass),
// AUTO_CLIENT_CERT (Schannel would offer a certificate from the user's store to any server),
// ALLOW_BEAST (an old CBC weakness left open), NATIVE_CA (for OpenSSL builds; Schannel always
// uses the store).
constexpr long kSslOptions = CURLSSLOPT_REVOKE_BEST_EFFORT;
#else
// libcurl's defaults: OpenSSL checks the chain and the name, and no revocation.
constexpr long kSslOptions = 0;
#endif

} // namespace

Settings For(const QString& trustedCaFile) {
    // The chain must lead to a trusted authority, and the certificate must name the host.
    Settings settings{1L, 2L, kSslOptions, CaSource::System, QByteArray()};
    if (!trustedCaFile.isEmpty()) {
        settings.caSource = CaSource::File;
        settings.caFile = QFile::encodeName(trustedCaFile);
    }
    return settings;
}

} // namespace HttpTls
