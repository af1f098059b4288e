/*
 * Starts one joinable pthread per call with an enlarged stack, runs the callable there and blocks
 * the caller until it ends; a Job on the caller's stack carries the callable in and a caught
 * exception back out.
 */
#include "engine/functions/deep_stack.h"

#include <pthread.h>

#include <exception>

#include "engine_support/exceptions.h"

namespace vlm::deep_stack {

namespace deep_stack_detail {
struct Job {
  // Borrowed, not copied: valid because the caller stays in runOnDeepStack until the join.
  const std::function<void()>* work;
  std::exception_ptr error;
};

void* runJob(void* arg) {
  auto* job = static_cast<Job*>(arg);
  try {
    (*job->work)();
  } catch (...) {
    // An exception leaving a thread's start function would end the process, so it is parked here
    // for the caller.
    job->error = std::current_exception();
  }
  return nullptr;
}
}  // namespace deep_stack_detail

void runOnDeepStack(const std::function<void()>& work) {
  deep_stack_detail::Job job{&work, nullptr};
  pthread_attr_t attr;
  if (pthread_attr_init(&attr) != 0) throw RuntimeException("Failed to prepare a helper thread.");
  pthread_attr_setstacksize(&attr, DEEP_STACK_BYTES);
  pthread_t thread;
  int rc = pthread_create(&thread, &attr, deep_stack_detail::runJob, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) throw RuntimeException("Failed to start a helper thread with a large stack.");
  // The join must come before job.error is read and before job leaves scope, since the helper
  // thread writes to it.
  pthread_join(thread, nullptr);
  if (job.error) std::rethrow_exception(job.error);
}

}  // namespace vlm::deep_stack
