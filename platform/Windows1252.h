// Windows-1252 by an exact table, the same on every platform: the ANSI code page where the system
// has none, and a charset a web server may name.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringView>

namespace Windows1252 {

// A character the code page lacks becomes "?".
QByteArray Encode(const QString& text);

// Encode, appended to out: the key store client builds a whole command in one buffer.
void AppendEncoded(QByteArray& out, QStringView text);

QString Decode(const QByteArray& bytes);

} // namespace Windows1252
