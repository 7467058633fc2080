// The one family of errors: every failure the program and its tools raise on purpose derives from
// VeloraError, so a caller can answer any of them with its text, and each stage catches what it
// expects.
#pragma once

#include <QString>

#include <stdexcept>

class VeloraError : public std::runtime_error {
public:
    explicit VeloraError(const QString& message);

    // The text for the user; what() holds the same in UTF-8.
    QString Message() const { return m_message; }

private:
    QString m_message;
};
