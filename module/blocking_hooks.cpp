/*
 * Gives BlockingRegion the lock-releasing function as its first hook and the retaking function
 * second.
 */
#include "module/blocking_hooks.h"

#include "engine/runtime/blocking_region.h"
#include "module/interpreter_lock.h"

namespace pybind_velmora {

void installBlockingHooks() {
  vlm::BlockingRegion::setHooks(&releaseInterpreterLock, &retakeInterpreterLock);
}

}  // namespace pybind_velmora
