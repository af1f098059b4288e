/*
 * Holds start-up options as text and dynamic settings as values in two maps guarded by one mutex.
 * Readers look at the dynamic map first, or lay it over the other, so a dynamic setting wins
 * without erasing the start-up value.
 */
#include "engine/runtime/runtime_config.h"

namespace vlm {

RuntimeConfig& RuntimeConfig::instance() {
  static RuntimeConfig config;
  return config;
}

void RuntimeConfig::setStartupOptions(const std::vector<std::pair<std::string, std::string>>& entries) {
  std::lock_guard<std::mutex> guard(mutex_);
  startup_.clear();
  // When a name occurs twice, the later entry wins.
  for (const auto& [name, value] : entries) startup_[name] = value;
}

void RuntimeConfig::setDynamic(const std::string& name, const ConstantPtr& value) {
  if (name.empty()) throw RuntimeException("A configuration name can't be empty.");
  if (!value) throw RuntimeException("The configuration [" + name + "] needs a value.");
  value->setTemporary(false);
  std::lock_guard<std::mutex> guard(mutex_);
  dynamic_[name] = value;
}

ConstantPtr RuntimeConfig::getDynamic(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = dynamic_.find(name);
  return it == dynamic_.end() ? ConstantPtr() : it->second;
}

std::string RuntimeConfig::getText(const std::string& name, const std::string& fallback) const {
  // getDynamic takes and releases the mutex itself. It must be called before the guard below,
  // because std::mutex cannot be locked twice by one thread.
  ConstantPtr value = getDynamic(name);
  if (value) return value->getString();
  std::lock_guard<std::mutex> guard(mutex_);
  auto it = startup_.find(name);
  return it == startup_.end() ? fallback : it->second;
}

std::vector<std::pair<std::string, std::string>> RuntimeConfig::settings() const {
  std::lock_guard<std::mutex> guard(mutex_);
  // Starting from a copy, a start-up value of 1 and a dynamic value of 2 for one name yield a
  // single entry, 2.
  std::map<std::string, std::string> all = startup_;
  for (const auto& [name, value] : dynamic_) all[name] = value ? value->getString() : std::string();
  return std::vector<std::pair<std::string, std::string>>(all.begin(), all.end());
}

bool RuntimeConfig::contains(const std::string& name) const {
  std::lock_guard<std::mutex> guard(mutex_);
  return dynamic_.count(name) != 0 || startup_.count(name) != 0;
}

void RuntimeConfig::clear() {
  // Declared outside the inner block so that it outlives the guard.
  std::map<std::string, ConstantPtr> dropped;
  {
    std::lock_guard<std::mutex> guard(mutex_);
    startup_.clear();
    dropped.swap(dynamic_);
  }
  // The values are released outside the lock: a value's destructor may do any work.
}

}  // namespace vlm
