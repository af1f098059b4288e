/*
 * Reads each storage setting from the runtime configuration on every call, keeping no copy, and
 * falls back to a built-in default when the option's text is empty.
 */
#include "engine/runtime/storage_settings.h"

#include <filesystem>

#include "engine/runtime/runtime_config.h"
#include "engine/util/util.h"

namespace vlm::storage_settings {

namespace storage_settings_detail {

std::string directory(const std::string& option, const std::string& fallback) {
  std::string given = RuntimeConfig::instance().getText(option);
  // An empty home directory means the process's current directory.
  std::filesystem::path home(Util::HOME_DIR.empty() ? std::filesystem::current_path().string() : Util::HOME_DIR);
  // An absolute option replaces the home directory, since path's / drops the left side; "../d"
  // under /srv/vlm becomes /srv/d once normalized, without touching the disk.
  return (home / (given.empty() ? fallback : given)).lexically_normal().string();
}

long long number(const std::string& option, long long fallback) {
  std::string given = RuntimeConfig::instance().getText(option);
  // Empty text never reaches std::stoll, which throws when no number can be read.
  return given.empty() ? fallback : std::stoll(given);
}

}  // namespace storage_settings_detail

std::string dataRoot() { return storage_settings_detail::directory("dataRoot", "data"); }
std::string persistenceDir() { return storage_settings_detail::directory("persistenceDir", "streams"); }
int subscriptionWorkers() { return static_cast<int>(storage_settings_detail::number("subscriptionWorkers", 2)); }
long long subscriptionQueueLimit() { return storage_settings_detail::number("subscriptionQueueLimit", 10000000); }
int persistenceWorkers() { return static_cast<int>(storage_settings_detail::number("persistenceWorkers", 1)); }
long long dbWriteTimeoutSeconds() { return storage_settings_detail::number("dbWriteTimeout", 30); }

}  // namespace vlm::storage_settings
