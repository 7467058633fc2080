// The one error type of the HTTP GET.
#include "HttpError.h"

EHttpError::EHttpError(const std::string& message) : std::runtime_error(message) {}
