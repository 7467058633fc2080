// UTF-8 bytes to text the way the update script and response bodies need it: one U+FFFD for each
// malformed sequence (its longest valid beginning), a byte-order mark kept as U+FEFF.
#pragma once

#include <QByteArrayView>
#include <QString>

namespace Utf8 {

// Never fails. Qt's own decoder drops a leading byte-order mark and answers a truncated sequence
// with one U+FFFD per byte, hence this one.
QString Decode(QByteArrayView bytes);

} // namespace Utf8
