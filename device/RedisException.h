// Failure of the device key store client: an error reply, a reply that fits no rule, or reading an
// optional text that holds none.
#pragma once

#include <QString>

#include <stdexcept>

class ERedisException : public std::runtime_error {
public:
    explicit ERedisException(const QString& message)
        : std::runtime_error(message.toStdString()), m_message(message) {}

    QString Message() const { return m_message; }

private:
    QString m_message;
};
