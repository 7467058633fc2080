// How the HTTP GET checks the server's certificate, on each platform: the values HttpClient sets
// on every request, in one place to read (and for the tests to read back).
#pragma once

#include <QByteArray>
#include <QString>

namespace HttpTls {

// Which certificate authorities a server's certificate must lead to.
enum class CaSource {
    // Linux: the CA bundle and folder libcurl was built with (OpenSSL). Windows: the Windows
    // certificate store, checked by Schannel; that libcurl has no CA file of its own.
    System,
    // Only the PEM file in caFile (the tests' own CA), on either platform.
    File,
};

struct Settings {
    long verifyPeer; // CURLOPT_SSL_VERIFYPEER
    long verifyHost; // CURLOPT_SSL_VERIFYHOST
    long sslOptions; // CURLOPT_SSL_OPTIONS: CURLSSLOPT_* bits
    CaSource caSource;
    QByteArray caFile; // CURLOPT_CAINFO, in the file system's encoding; empty with System
};

// The settings for a GET that trusts trustedCaFile (HttpOptions::trustedCaFile), or the system's
// authorities when it is empty.
Settings For(const QString& trustedCaFile);

} // namespace HttpTls
