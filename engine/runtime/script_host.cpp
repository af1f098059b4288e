/*
 * Publishes one process-wide interpreter pointer through an atomic: install stores it with
 * release, instance loads it with acquire.
 */
#include "engine/runtime/script_host.h"

#include <atomic>

namespace vlm {

namespace script_host_detail {
// Function-local, so the slot exists even when install runs during another file's static
// initialisation.
std::atomic<ScriptHost*>& slot() {
  static std::atomic<ScriptHost*> host{nullptr};
  return host;
}
}  // namespace script_host_detail

ScriptHost* ScriptHost::instance() { return script_host_detail::slot().load(std::memory_order_acquire); }
void ScriptHost::install(ScriptHost* host) { script_host_detail::slot().store(host, std::memory_order_release); }

}  // namespace vlm
