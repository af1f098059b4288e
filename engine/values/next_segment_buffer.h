// The buffer of a segmented column's next segment, made ahead of need. A background step
// (parallel::runInBackground) allocates it within the memory limit and has the system
// back its pages while the appending thread fills the current segment, so the append
// that opens the next segment finds its pages in place instead of faulting them in one
// by one (most of an appending thread's time at large batches).
//
// The buffer is counted by the memory limit from the moment it is made. When the limit
// or the system refuses it, nothing is prepared and the appending thread allocates the
// segment itself, as it would have without this, with the same error when refused
// again; no new preparation is tried before the column opened that segment. A buffer is
// released when its column goes away or drops all its rows, or, when it is still being
// made then, by the step that made it once it is done.
#pragma once

#include <cstddef>
#include <memory>

namespace vlm {

class NextSegmentBuffer {
 public:
  // The buffers made are of `bytes` each.
  explicit NextSegmentBuffer(size_t bytes);
  ~NextSegmentBuffer();
  NextSegmentBuffer(NextSegmentBuffer&& other) noexcept;
  NextSegmentBuffer& operator=(NextSegmentBuffer&& other) noexcept;
  NextSegmentBuffer(const NextSegmentBuffer&) = delete;
  NextSegmentBuffer& operator=(const NextSegmentBuffer&) = delete;

  // Starts making the buffer, unless one is made or being made, or the last one was
  // refused and not yet followed by a take().
  void prepare();
  // The buffer if it is ready, now the caller's (memory_budget::release frees it);
  // otherwise null, and the caller allocates its own.
  void* take() noexcept;
  // Releases the buffer: at once when it is ready, when it is done when it is being made.
  void discard() noexcept;
  // The bytes of the buffer while it is ready or being made, else 0.
  size_t heldBytes() const noexcept;

  // Waits until no buffer is being made in the process (for tests, which look at the
  // memory count after a preparation without timing it).
  static void awaitPreparations();

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vlm
