// Failure of the key store client's transport: no connection, a closed or broken one, or a time-out.
#pragma once

#include "device/RedisException.h"

class RedisConnectionError : public ERedisException {
public:
    using ERedisException::ERedisException;
};

// An address text that names no IPv4 host (a form the rule refuses, or a name without an address):
// nothing was connected to, and trying again would find the same.
class RedisAddressRefused : public RedisConnectionError {
public:
    using RedisConnectionError::RedisConnectionError;
};
