// The process-wide registry of shared objects: values (typically tables) that
// every session sees by name. Sharing a table marks it shared, so that readers and
// writers take its lock; removing it clears the mark. Thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

class SharedObjectRegistry {
 public:
  static SharedObjectRegistry& instance();

  // Shares `value` under `name`; throws RuntimeException when the name is not a
  // valid variable name or is already taken by another object.
  void share(const std::string& name, const ConstantPtr& value);
  // Throws what share would throw for these now (a bad name, an empty value, a name taken
  // by another object), without sharing anything.
  void checkShareable(const std::string& name, const ConstantPtr& value) const;
  // The shared object, or empty.
  ConstantPtr find(const std::string& name) const;
  bool contains(const std::string& name) const;
  // Removes the object; false when no object has that name.
  bool remove(const std::string& name);
  // The names in sharing order.
  std::vector<std::string> names() const;
  // Drops every shared object (the runtime stops).
  void clear();

 private:
  mutable std::mutex mutex_;
  std::vector<std::pair<std::string, ConstantPtr>> objects_;
};

}  // namespace vlm
