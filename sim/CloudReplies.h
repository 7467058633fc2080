// CloudReplies: what the simulated cloud answers: the address lookup and the update script.
#pragma once

#include <QByteArray>
#include <QHash>
#include <QString>

namespace CloudReplies {

// The device address of a known serial (addresses: serial to address) for the field LocalIP,
// "unknown" for anything else.
QString Lookup(const QString& serial, const QString& field, const QHash<QString, QString>& addresses);
// Base64 of the script's bytes in lines of 76 characters, each ended by CR LF.
QByteArray EncodeScript(const QByteArray& script);
// The script with its first command line replaced: what a signature must not let through.
QByteArray TamperScript(const QByteArray& script);

} // namespace CloudReplies
