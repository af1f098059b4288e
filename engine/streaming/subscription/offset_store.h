// Persisted offsets of subscriptions: <persistenceDir>/_offsets/<escaped key>.offset
// holds the last processed message id as decimal text. Written after each handler
// call by an atomic rename without fsync (a crash may lose the last few, and the
// subscription then sees those messages again).
#pragma once

#include <optional>
#include <string>

namespace vlm::streaming::offset_store {

// `key` is the topic's local key ("table/action").
void write(const std::string& key, long long lastId);
std::optional<long long> read(const std::string& key);
// No error when there is none.
void remove(const std::string& key);

}  // namespace vlm::streaming::offset_store
