// A file the tool could not read or write; the message names the file and the system's reason.
#pragma once

#include "platform/VeloraError.h"

class FileError : public VeloraError {
public:
    using VeloraError::VeloraError;
};
