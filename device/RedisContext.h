// Owners of hiredis' objects, for everyone who holds one (the key store client, velora-sim, the
// test fixture): a connection context freed with redisFree, a reply freed with freeReplyObject.
#pragma once

#include <memory>

struct redisContext;

namespace Redis {

struct ContextDeleter {
    void operator()(redisContext* context) const noexcept;
};
using ContextPtr = std::unique_ptr<redisContext, ContextDeleter>;

struct ReplyDeleter {
    void operator()(void* reply) const noexcept;
};
// hiredis hands replies out as void*; the holder casts to redisReply where it reads one.
using ReplyPtr = std::unique_ptr<void, ReplyDeleter>;

} // namespace Redis
