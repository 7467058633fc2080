// The update script: fetched as Base64 text, decoded to UTF-8 script text, split into the device's
// command lines.
#pragma once

#include "cloud/HttpClient.h"

#include <QString>
#include <QStringList>

namespace UpdateScript {

// The HTTP GET of the script URL on a client of its own; raises HttpError when the GET fails.
// An empty body is returned as it is: the caller decides what that means.
QString Fetch(const QString& url, const HttpOptions& options = {});

// Fetch, taken only when `url` + ".sig" holds a signature of the body's exact bytes by the key that
// `publicKeyText` (Base64) gives; the key is read before any request. Raises HttpError when the
// script's own GET fails, ScriptSignatureError when the key, the signature's GET, the signature
// file or the check fails.
QString FetchVerified(const QString& url, const QString& publicKeyText, const HttpOptions& options = {});

// CR and LF removed, Base64 read leniently, bytes read as UTF-8. Never fails.
QString Decode(const QString& body);

// The non-empty lines in order; LF ends a line, CR is dropped, nothing is trimmed.
QStringList Split(const QString& scriptText);

} // namespace UpdateScript
