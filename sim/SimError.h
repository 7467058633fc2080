// ESimError: the one error type of velora-sim; its text is shown to the person who started it.
#pragma once

#include <QString>
#include <stdexcept>

class ESimError : public std::runtime_error {
public:
    explicit ESimError(const QString& message) : std::runtime_error(message.toStdString()) {}
};
