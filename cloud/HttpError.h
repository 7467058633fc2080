// The one error type of the HTTP GET: every failed fetch or lookup request raises it.
#pragma once

#include "platform/VeloraError.h"

class HttpError : public VeloraError {
public:
    using VeloraError::VeloraError;
};
