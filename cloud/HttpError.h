// The one error type of the HTTP GET: every failed fetch or lookup request raises it.
#pragma once

#include <stdexcept>
#include <string>

class EHttpError : public std::runtime_error {
public:
    explicit EHttpError(const std::string& message);
};
