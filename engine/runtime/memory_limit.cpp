// Applies the start-up option "-maxMemSize GB" with the runtime: while the runtime
// runs, the engine's buffers may hold at most that many gigabytes (2^30 bytes) at
// once (engine_support/memory_budget.h). Stopping the runtime lifts the limit.
#include <algorithm>
#include <cmath>
#include <string>

#include "engine/runtime/runtime_config.h"
#include "engine/runtime/velmora_lib.h"
#include "engine_support/logger.h"
#include "engine_support/memory_budget.h"

namespace vlm::memory_limit {

void applyLimit() {
  std::string gigabytes = RuntimeConfig::instance().getText("maxMemSize");
  if (gigabytes.empty()) return;
  // Limits beyond any machine's memory are kept in range rather than overflowing.
  double wanted = std::min(std::stod(gigabytes) * static_cast<double>(1LL << 30), 9.0e18);
  long long bytes = std::max(1LL, std::llround(wanted));
  memory_budget::setLimit(bytes);
  if (log_inst.enabled(LOG_INFO))
    log_inst.print(LOG_INFO, "Engine memory limit " + gigabytes + " GB (" + std::to_string(bytes) + " bytes)");
}

void liftLimit() { memory_budget::setLimit(0); }

struct Registration {
  Registration() {
    VelmoraLib::addStartupHook(&applyLimit);
    VelmoraLib::addShutdownHook(&liftLimit);
  }
};
const Registration registration;

}  // namespace vlm::memory_limit
