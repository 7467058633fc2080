// Response bytes to text by the charset rules of the HTTP GET: the Content-Type's charset, the
// defaults of the text types, the HTML meta charset and the XML byte-order mark or declaration.
#pragma once

#include <QByteArray>
#include <QString>

namespace BodyCharset {

// Never fails: without a charset, or with one not in the decoder set, each byte becomes the
// character of the same number.
QString Decode(const QByteArray& body, const QByteArray& contentType);

} // namespace BodyCharset
