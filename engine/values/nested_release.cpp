#include "engine/values/nested_release.h"

#include <utility>
#include <vector>

namespace vlm::nested_release {

namespace {
// The elements handed over by the containers that went during the running release of
// this thread (null: no release runs).
thread_local std::vector<ConstantPtr>* handedOver = nullptr;
}  // namespace

void releaseItems(ConstantPtr* items, size_t count) noexcept {
  if (handedOver) {
    for (size_t i = 0; i < count; ++i) {
      // A scalar, or an element that others still hold, goes without releasing more.
      if (!items[i] || items[i]->isScalar() || items[i]->refCount() > 1) {
        items[i].clear();
        continue;
      }
      try {
        handedOver->push_back(std::move(items[i]));
      } catch (...) {
        items[i].clear();  // no room to hand it over: released here, nested
      }
    }
    return;
  }
  std::vector<ConstantPtr> queue;
  handedOver = &queue;
  for (size_t i = 0; i < count; ++i) items[i].clear();
  while (!queue.empty()) {
    ConstantPtr item = std::move(queue.back());
    queue.pop_back();
    item.clear();
  }
  handedOver = nullptr;
}

}  // namespace vlm::nested_release
