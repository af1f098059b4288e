// The threads of the BLAS and LAPACK work follow the engine's -workerNum: as many as the
// engine's workers when it is given (one with -workerNum 1), else BLAS's own default
// (its environment's setting, or the cores). Calls into BLAS come from session threads,
// never from inside the engine's parallel loops, so its threads and the engine's pool
// do not run at once. When the runtime stops, BLAS gets its default back.
#include <cblas.h>

#include "engine/parallel/parallel.h"
#include "engine/runtime/velmora_lib.h"

namespace vlm::blas_threads {

namespace {

int defaultThreads = 0;  // BLAS's own count, taken before the first start changes it

void followWorkers() {
  if (defaultThreads == 0) defaultThreads = openblas_get_num_threads();
  openblas_set_num_threads(parallel::requestedConcurrency() > 0 ? parallel::concurrency() : defaultThreads);
}

void restoreDefault() {
  if (defaultThreads > 0) openblas_set_num_threads(defaultThreads);
}

struct Registration {
  Registration() {
    VelmoraLib::addStartupHook(&followWorkers);
    VelmoraLib::addShutdownHook(&restoreDefault);
  }
};
const Registration registration;

}  // namespace

}  // namespace vlm::blas_threads
