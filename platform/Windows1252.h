// Windows-1252 by an exact table, the same on every platform: the ANSI code page where the system
// has none, and a charset a web server may name.
#pragma once

#include <QByteArray>
#include <QString>

namespace Windows1252 {

// A character the code page lacks becomes "?".
QByteArray Encode(const QString& text);

QString Decode(const QByteArray& bytes);

} // namespace Windows1252
