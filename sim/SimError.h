// SimError: velora-sim's own error; its text is shown to the person who started it.
#pragma once

#include "platform/VeloraError.h"

class SimError : public VeloraError {
public:
    using VeloraError::VeloraError;
};
