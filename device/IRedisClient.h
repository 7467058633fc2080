// The device key store client as the update run sees it: one command, one reply, no retry.
#pragma once

#include "device/RedisNullable.h"
#include "platform/LineList.h"
#include "platform/Utf8Lines.h"

#include <QString>
#include <QStringList>

class IRedisClient {
public:
    virtual ~IRedisClient() = default;

    // Opens the TCP connection; sends nothing. Raises RedisConnectionError.
    virtual void Connect() = 0;

    // Each raises ERedisException on an error reply or a reply that fits no rule, and
    // RedisConnectionError on a closed or broken connection or a time-out.
    virtual TRedisNullable<QString> GET(const QString& aKey) = 0;
    virtual bool SET(const QString& aKey, const QString& aValue) = 0;
    virtual qint32 DEL(const QStringList& AKeys) = 0;
    // The values in one buffer: a push of every script line costs no string per line.
    virtual qint32 RPUSH(const QString& aListKey, const LineList& aValues) = 0;
    // RPUSH of the lines of a UTF-8 text; by default taken as a list of texts.
    virtual qint32 RPUSHLines(const QString& aListKey, const Utf8Lines& aLines) {
        return RPUSH(aListKey, aLines.ToLineList());
    }
    virtual qint32 LPUSH(const QString& aListKey, const QStringList& aValues) = 0;

    // Closes the connection without sending anything; never fails.
    virtual void Disconnect() noexcept = 0;
};
