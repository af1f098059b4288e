// The runtime's process-wide configuration: the start-up options of the running
// engine and the dynamic settings changed while it runs (set_dynamic_config).
// A dynamic setting of a name hides the start-up value of that name. Stopping the
// runtime clears both. All operations are thread-safe.
#pragma once

#include <map>
#include <mutex>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm {

class RuntimeConfig {
 public:
  static RuntimeConfig& instance();

  // Replaces the start-up options (name, text value).
  void setStartupOptions(const std::vector<std::pair<std::string, std::string>>& entries);
  // Sets a dynamic setting; throws RuntimeException for an empty name or no value.
  void setDynamic(const std::string& name, const ConstantPtr& value);
  // The dynamic value of `name`, empty when none was set.
  ConstantPtr getDynamic(const std::string& name) const;
  // The text of `name`: the dynamic value's text, else the start-up value, else `fallback`.
  std::string getText(const std::string& name, const std::string& fallback = "") const;
  bool contains(const std::string& name) const;
  // Every setting in effect (name, text), dynamic values over start-up ones, by name.
  std::vector<std::pair<std::string, std::string>> settings() const;
  void clear();

 private:
  mutable std::mutex mutex_;
  std::map<std::string, std::string> startup_;
  std::map<std::string, ConstantPtr> dynamic_;
};

}  // namespace vlm
