// Failure of the key store client's transport: no connection, a closed or broken one, or a time-out.
#pragma once

#include "device/RedisException.h"

class RedisConnectionError : public ERedisException {
public:
    using ERedisException::ERedisException;
};
