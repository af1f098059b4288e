// A caller's remembered place of one symbol's handler in a simulator, kept between calls
// (for instance one per symbol of a quotation feed) so that a known symbol reaches its
// handler without a look-up by its text. The engine checks a place under its mutex before
// using it: a place counts only for the engine and the set of handlers it was taken from
// (removing any handler, or dropping the engine, starts a new set) and only for the
// handler's own symbol, so a stale place, or one shared by several symbols, is simply
// looked up again and refreshed.
#pragma once

#include <atomic>

namespace vlm::MatchingEnginePlugin {

struct HandlerPlace {
  const void* handler = nullptr;
  unsigned long long handlerSet = 0;  // 0: never taken
};

// A number for a new set of handlers, unique in the process (never 0), so that a place
// taken from one engine never counts for another.
inline unsigned long long newHandlerSet() {
  static std::atomic<unsigned long long> next{1};
  return next.fetch_add(1, std::memory_order_relaxed);
}

}  // namespace vlm::MatchingEnginePlugin
