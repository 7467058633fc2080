// The published form of an update script: its UTF-8 bytes as Base64 in lines of 76 characters with
// CR LF, as the program's Base64 reading expects and mail-era tools write it.
#pragma once

#include <QByteArray>

namespace ScriptBase64 {

constexpr qsizetype LineLength = 76;

// Every line, the last included, ends with CR LF; empty bytes give an empty text.
QByteArray Encode(const QByteArray& scriptBytes);

} // namespace ScriptBase64
