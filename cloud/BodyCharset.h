// Response bytes to text by the charset rules of the HTTP GET: the Content-Type's charset, the
// defaults of the text types, the HTML meta charset and the XML byte-order mark or declaration.
#pragma once

#include <QByteArray>
#include <QString>

#include <optional>

namespace BodyCharset {

// Never fails: without a charset, or with one not in the decoder set, each byte becomes the
// character of the same number.
QString Decode(const QByteArray& body, const QByteArray& contentType);

// Whether Decode would give the body's bytes read as Latin-1 (each byte the character of its
// number), so a caller may keep the bytes instead: a charset read byte by byte (or none), or a
// body of ASCII alone in a charset that keeps ASCII as it is (UTF-8, US-ASCII, windows-1252).
bool ReadsAsLatin1(const QByteArray& body, const QByteArray& contentType);

// Decode, unless the body reads as its bytes (ReadsAsLatin1): then nothing, and no text is made.
// The charset is chosen once.
std::optional<QString> DecodeUnlessLatin1(const QByteArray& body, const QByteArray& contentType);

} // namespace BodyCharset
