// How a pool that rewrites a message dictionary in place for every row it reports keeps
// each message exactly its own row whatever the strategy did with the one before, and
// keeps what a strategy holds of a message from changing afterwards:
// - the dictionary's change count, against the one the pool noted when it last set the
//   pairs, tells whether anything (a replaced, added or erased key, a clear) changed
//   them: the pool then files its values under the layout's keys again, in order;
// - a value the pool is about to write that something besides the pool and the message
//   holds (a vector of the message's values, a result made of them) is left to its
//   holders: the message takes another value under that key.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "engine/values/constant.h"
#include "engine/values/containers.h"

namespace vlm::BacktestPlugin::message_ownership {

// Whether the pool may write `value` in place: only the pool and its message hold it.
[[gnu::always_inline]] inline bool writableInPlace(const Constant& value) { return value.refCount() == 2; }

// Whether the pairs of `message` are still those the pool set when its change count was
// `seen`.
[[gnu::always_inline]] inline bool pairsUnchanged(const Dictionary& message, uint64_t seen) {
  return message.changeCount() == seen;
}

// Gives `message` exactly the pairs keyAt(k) -> values[k], in order; the change count to
// note.
template <class KeyAt>
uint64_t refile(Dictionary& message, const std::vector<ConstantPtr>& values, KeyAt&& keyAt) {
  message.clear();
  for (size_t k = 0; k < values.size(); ++k) message.set(keyAt(k), values[k]);
  return message.changeCount();
}

// Files `value` under `key` of `message` in place of a value left to its other holders;
// the change count to note.
inline uint64_t replace(Dictionary& message, const ConstantPtr& key, const ConstantPtr& value) {
  message.set(key, value);
  return message.changeCount();
}

}  // namespace vlm::BacktestPlugin::message_ownership
