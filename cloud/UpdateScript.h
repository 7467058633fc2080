// The update script: fetched as Base64 text, decoded to UTF-8 script text, split into the device's
// command lines.
#pragma once

#include "cloud/HttpClient.h"
#include "platform/LineList.h"

#include <QString>
#include <QStringList>

namespace UpdateScript {

// The script's body as the GET gave it: its bytes when they read as the same characters (each byte
// the character of its number: a body of ASCII in a charset that keeps ASCII as it is, or a charset
// read byte by byte), else the text its charset makes. A body of many megabytes then never becomes
// a UTF-16 text of twice its size unless its charset needs that.
class Body {
public:
    Body() = default;
    static Body Bytes(QByteArray bytes);
    static Body Text(QString text);

    bool IsEmpty() const { return m_isText ? m_text.isEmpty() : m_bytes.isEmpty(); }
    // The characters: the bytes as Latin-1, or the text.
    QString ToText() const;
    // line with the characters appended, in one allocation.
    void AppendTo(QString& line) const;

    bool IsText() const { return m_isText; }
    const QByteArray& Latin1() const { return m_bytes; }
    const QString& Characters() const { return m_text; }

private:
    bool m_isText = false;
    QByteArray m_bytes;
    QString m_text;
};

// The HTTP GET of the script URL on a client of its own; raises HttpError when the GET fails.
// An empty body is returned as it is: the caller decides what that means.
Body FetchBody(const QString& url, const HttpOptions& options = {});
// FetchBody as text.
QString Fetch(const QString& url, const HttpOptions& options = {});

// Fetch, taken only when SignatureUrl(url) holds a signature of the body's exact bytes by the key
// that `publicKeyText` (Base64) gives; the key is read before any request. The body is then read
// from its bytes alone, as ASCII: the unsigned Content-Type has no say. Raises HttpError when the
// script's own GET fails, ScriptSignatureError when the key, the signature's GET, the signature
// file or the check fails, or when the signed bytes are not all ASCII.
Body FetchVerifiedBody(const QString& url, const QString& publicKeyText, const HttpOptions& options = {});
// FetchVerifiedBody as text.
QString FetchVerified(const QString& url, const QString& publicKeyText, const HttpOptions& options = {});

// Where the script's signature lies: ".sig" added to the URL's path ("/" when it has none), the
// query kept, the fragment dropped. "https://h/u.b64?f=a#x" gives "https://h/u.b64.sig?f=a".
QString SignatureUrl(const QString& url);

// CR and LF removed, Base64 read leniently, bytes read as UTF-8. Never fails. A body's bytes read
// as Latin-1 decode as their text would.
QString Decode(const QString& body);
QString Decode(const Body& body);
// Decode's bytes before they are read as UTF-8: the script's text as it came, for Utf8Lines.
QByteArray DecodeBytes(const Body& body);

// The non-empty lines in order; LF ends a line, CR is dropped, nothing is trimmed. Held in the
// script text's own buffer, so pass it with std::move when it is not needed any more.
LineList Lines(QString scriptText);

// Lines, as a list of strings: for callers that look at a few lines, not for a whole transfer.
QStringList Split(const QString& scriptText);

} // namespace UpdateScript
