// A limit on the work of the script runs of one thread, for harnesses that run script
// nobody has read (the fuzz targets): every loop iteration and every call of a script
// function takes one step, and once the budget is spent each further step fails with
// an error, so that a script catching it cannot run on. No budget is set by default.
#pragma once

namespace vlm::script {

class StepBudget {
 public:
  // Allows `steps` more steps on this thread (0: no limit).
  static void set(long long steps) noexcept { left_ = steps; }
  static void take() {
    if (left_ != 0 && --left_ == 0) spent();
  }

 private:
  [[noreturn]] static void spent();
  static thread_local long long left_;
};

}  // namespace vlm::script
