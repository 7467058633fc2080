// Optional result of a key store read: a value (possibly empty) or none. More than std::optional in
// one point: reading a value that is not there is a failure of the client, like any other.
#pragma once

#include "device/RedisException.h"

#include <optional>
#include <utility>

template <typename T> class TRedisNullable {
public:
    TRedisNullable() = default;
    TRedisNullable(T value) : m_value(std::move(value)) {}

    bool HasValue() const { return m_value.has_value(); }

    // A caller that reads without asking first treats "no value" as a failure.
    const T& Value() const {
        if (!m_value)
            throw ERedisException(QStringLiteral("The reply holds no value"));
        return *m_value;
    }

private:
    std::optional<T> m_value;
};
