/*
 * Keeps the text twice, so Message() needs no decoding of what().
 */
#include "platform/VeloraError.h"

VeloraError::VeloraError(const QString& message)
    : std::runtime_error(message.toUtf8().toStdString()), m_message(message) {}
