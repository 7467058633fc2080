// Response bytes to text by the charset rules of the HTTP GET: the Content-Type's charset, the
// defaults of the text types, the HTML meta charset and the XML byte-order mark or declaration.
#pragma once

#include <QByteArray>
#include <QString>

namespace BodyCharset {

// Never fails: without a charset, or with one not in the decoder set, each byte becomes the
// character of the same number.
QString Decode(const QByteArray& body, const QByteArray& contentType);

// The charset name the rules pick for this body and Content-Type, lower case; empty for none.
QByteArray Choose(const QByteArray& body, const QByteArray& contentType);

// Bytes in the named charset (any letter case, common aliases); false when not supported.
bool DecodeAs(const QByteArray& bytes, const QByteArray& charset, QString& text);

} // namespace BodyCharset
