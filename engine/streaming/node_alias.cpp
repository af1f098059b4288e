/*
 * Keeps one process-wide string behind a mutex; callers get copies taken under the lock, so they
 * hold no reference into the shared value.
 */
#include "engine/streaming/node_alias.h"

#include <mutex>

namespace vlm::streaming {

namespace node_alias_detail {
std::mutex& mutex() {
  static std::mutex m;
  return m;
}
std::string& alias() {
  static std::string* a = new std::string();  // read by engine threads until process exit
  return *a;
}
}  // namespace node_alias_detail

void setNodeAlias(const std::string& alias) {
  std::lock_guard<std::mutex> guard(node_alias_detail::mutex());
  node_alias_detail::alias() = alias;
}

std::string getNodeAlias() {
  std::lock_guard<std::mutex> guard(node_alias_detail::mutex());
  return node_alias_detail::alias();
}

std::string topicAlias() {
  // A single copy serves both the test and the result, so a concurrent setNodeAlias can't make
  // them disagree.
  std::string alias = getNodeAlias();
  return alias.empty() ? "<local>" : alias;
}

bool isLocalAlias(const std::string& alias) {
  return alias.empty() || alias == "<local>" || alias == getNodeAlias();
}

}  // namespace vlm::streaming
