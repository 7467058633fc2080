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

    // The key store's own bulk limit; beyond it the peer is not speaking the protocol.
    static constexpr qint64 MaxBulkLength = 512LL * 1024 * 1024;

    explicit RespReader(ByteSource source);

    // Raise ERedisException on an error reply (message: the rest of the line) or an unfit reply,
    // a bulk longer than maxLength included (its bytes are left unread).
    TRedisNullable<QString> ReadStringReply(qint64 maxLength = MaxBulkLength);
    qint32 ReadIntegerReply();

    // False when the last read stopped inside a reply: the rest of it may still be on the wire, so
    // the connection can no longer be trusted to line up replies with commands.
    bool InStep() const { return m_inStep; }
    // Bytes received but not yet read as a reply: a reply without its command.
    bool HasBuffered() const { return !m_buffer.isEmpty(); }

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
