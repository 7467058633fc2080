// The key store reply reader fed arbitrary bytes in arbitrary chunks: a failure must be one of its
// exceptions, never a crash, a hang or a sanitizer report.
#include "device/RedisConnectionError.h"
#include "device/RedisException.h"
#include "device/RespReader.h"

#include <QByteArray>

#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 2)
        return 0;
    // The first byte picks the reply kind to read, the second the chunk sizes; chunked delivery
    // exercises the reader's waits for the rest of a line or bulk.
    const uint8_t mode = data[0];
    uint8_t chunkSeed = data[1];
    const QByteArray input(reinterpret_cast<const char*>(data + 2), qsizetype(size - 2));
    qsizetype offset = 0;
    RespReader reader([&]() -> QByteArray {
        if (offset >= input.size())
            throw RedisConnectionError(QStringLiteral("end of input"));
        chunkSeed = uint8_t(chunkSeed * 37 + 11);
        const qsizetype chunk = qMin<qsizetype>(1 + chunkSeed % 17, input.size() - offset);
        const QByteArray bytes = input.mid(offset, chunk);
        offset += chunk;
        return bytes;
    });
    // Several replies in a row, as on a real connection, with a small limit now and then.
    for (int reply = 0; reply < 8; ++reply) {
        try {
            if ((mode >> (reply % 8)) & 1)
                reader.ReadIntegerReply();
            else
                reader.ReadStringReply(mode & 0x80 ? 16 : RespReader::MaxBulkLength);
        } catch (const RedisConnectionError&) {
            return 0;
        } catch (const ERedisException&) {
            // An unfit reply leaves the connection out of step; a caller resets it.
            if (!reader.InStep())
                reader.Reset();
        }
    }
    return 0;
}
