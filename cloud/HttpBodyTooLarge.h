// The GET's failure for a body over the options' ceiling: a caller to whom an over-long reply means
// something else than a broken connection (the address lookup) can tell it apart.
#pragma once

#include "cloud/HttpError.h"

class HttpBodyTooLarge : public HttpError {
public:
    using HttpError::HttpError;
};
