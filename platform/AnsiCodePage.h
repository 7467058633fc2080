// The system's single-byte (ANSI) code page: the encoding of settings files without a BOM and of
// every text that travels to or from the device key store.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringView>

namespace AnsiCodePage {

// Text to bytes; a character the code page lacks becomes its substitute ("?").
QByteArray Encode(const QString& text);

// Encode, appended to out: the key store client builds a whole command in one buffer.
void AppendEncoded(QByteArray& out, QStringView text);

// Bytes to text; never fails.
QString Decode(const QByteArray& bytes);

} // namespace AnsiCodePage
