// Applies the start-up option "-maxMemSize GB" with the runtime: while the runtime
// runs, the engine's buffers may hold at most that many gigabytes (2^30 bytes) at
// once (engine_support/memory_budget.h). Stopping the runtime lifts the limit before
// anything else stops (VelmoraLib::finalizeRuntime).
#include <malloc.h>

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
  // The C heap keeps what threads free in the arena each thread allocates from, and
  // gives back to the system only the free memory of its main arena whole (the top of
  // another arena goes back only in steps the heap decides itself). Under a limit the
  // engine has it give back what was freed before the count would pass the limit
  // (memory_budget::count), so the threads started from now on share the main arena.
  mallopt(M_ARENA_MAX, 1);
  memory_budget::setLimit(bytes);
  if (log_inst.enabled(LOG_INFO))
    log_inst.print(LOG_INFO, "Engine memory limit " + gigabytes + " GB (" + std::to_string(bytes) + " bytes)");
}

struct Registration {
  Registration() { VelmoraLib::addStartupHook(&applyLimit); }
};
const Registration registration;

}  // namespace vlm::memory_limit
