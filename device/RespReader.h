// Reads one reply of the key store and judges it by the rules for string replies (GET, SET) and
// integer replies (DEL, RPUSH, LPUSH), pulling bytes from the connection as they arrive.
#pragma once

#include "device/RedisNullable.h"

#include <QByteArray>
#include <QString>

#include <functional>

class RespReader {
public:
    // Returns at least one more byte, or raises (RedisConnectionError) when none will come.
    using ByteSource = std::function<QByteArray()>;

    explicit RespReader(ByteSource source);

    // Raise ERedisException on an error reply (message: the rest of the line) or an unfit reply.
    TRedisNullable<QString> ReadStringReply();
    qint32 ReadIntegerReply();

    // False when the last read stopped inside a reply: the rest of it may still be on the wire, so
    // the connection can no longer be trusted to line up replies with commands.
    bool InStep() const { return m_inStep; }

    void Reset();

private:
    QByteArray ReadLine();
    QByteArray ReadExact(qsizetype count);
    void Fill();
    [[noreturn]] void Unfit(const QByteArray& line);

    ByteSource m_source;
    QByteArray m_buffer;
    bool m_inStep = true;
};
