// The GET's failure when its caller called it off (Ctrl+C in a console program): told apart from a
// server's or the network's failure, which a caller reports otherwise.
#pragma once

#include "cloud/HttpError.h"

class HttpCancelled : public HttpError {
public:
    using HttpError::HttpError;
};
