// Failure of the device key store client: an error reply, a reply that fits no rule, or reading an
// optional text that holds none. One of the program's own errors (VeloraError): a caller reads its
// text from Message(), never from what() in a code page.
#pragma once

#include "platform/VeloraError.h"

class ERedisException : public VeloraError {
public:
    using VeloraError::VeloraError;
};
