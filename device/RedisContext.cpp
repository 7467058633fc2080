/*
 * Defined here so that the header needs only a forward declaration, not hiredis.h.
 */
#include "device/RedisContext.h"

#include <hiredis/hiredis.h>

namespace Redis {

void ContextDeleter::operator()(redisContext* context) const noexcept {
    redisFree(context);
}

void ReplyDeleter::operator()(void* reply) const noexcept {
    freeReplyObject(reply);
}

} // namespace Redis
