// What a message pool last filed into its by-symbol container: the container's change
// count after the filing, and each key text with its message, in filing order. A pool
// whose next delivery has the same keys on the same messages finds the container as it
// must be when the count has not moved: nothing (a strategy neither) changed it since.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "engine/values/containers.h"

namespace vlm::BacktestPlugin {

class ContainerRecord {
 public:
  // Whether `container` is unchanged since seal() and holds `count` entries, as the record.
  bool unchanged(const Dictionary& container, size_t count) const {
    return sealed_ == &container && container.changeCount() == changes_ &&
           static_cast<size_t>(container.size()) == count && keys_.size() == count;
  }
  // Whether entry `i` of the record is `key` on `message`.
  bool holds(size_t i, std::string_view key, const void* message) const {
    return messages_[i] == message && keys_[i] == key;
  }

  // Starts a new record (before the container is filed again).
  void restart() {
    keys_.clear();
    messages_.clear();
    sealed_ = nullptr;
  }
  void add(std::string_view key, const void* message) {
    keys_.emplace_back(key);
    messages_.push_back(message);
  }
  // Ends the record with the container's change count once it is filed.
  void seal(const Dictionary& container) {
    changes_ = container.changeCount();
    sealed_ = &container;
  }

 private:
  std::vector<std::string> keys_;
  std::vector<const void*> messages_;
  uint64_t changes_ = 0;
  const Dictionary* sealed_ = nullptr;  // the container the record was sealed on
};

}  // namespace vlm::BacktestPlugin
