// The buffers of a segmented column's next segments, made ahead of need. A background
// step (parallel::runInBackground) allocates them within the memory limit and has the
// system back their pages while the appending thread fills the current segment, so the
// append that opens the next segment finds its pages in place instead of faulting them
// in one by one (most of an appending thread's time at large batches).
//
// One buffer is kept ready at first. When the appending thread opens a segment while
// the buffer for it is still being made (it fills segments faster than one step makes
// them), up to kMaxDepth are kept ready from then on, made one after another by the
// same step; a column that fills its segments slowly keeps costing one buffer.
//
// The buffers are counted by the memory limit from the moment they are made. When the
// limit or the system refuses one, no more is made and the appending thread allocates
// the segment itself when none is ready, as it would have without this, with the same
// error when refused again; no new preparation is tried before the column opened a
// segment. The buffers are released when their column goes away or drops all its rows,
// or, when one is still being made then, by the step that makes it once it is done.
#pragma once

#include <cstddef>
#include <functional>
#include <memory>

namespace vlm {

class NextSegmentBuffer {
 public:
  // The most buffers kept ready for a column that fills segments fast.
  static constexpr size_t kMaxDepth = 4;

  // The buffers made are of `bytes` each.
  explicit NextSegmentBuffer(size_t bytes);
  ~NextSegmentBuffer();
  NextSegmentBuffer(NextSegmentBuffer&& other) noexcept;
  NextSegmentBuffer& operator=(NextSegmentBuffer&& other) noexcept;
  NextSegmentBuffer(const NextSegmentBuffer&) = delete;
  NextSegmentBuffer& operator=(const NextSegmentBuffer&) = delete;

  // Starts making buffers until as many as wanted are ready, unless they are or are
  // being made, or the last one was refused and not yet followed by a take().
  void prepare();
  // The oldest ready buffer, now the caller's (memory_budget::release frees it);
  // otherwise null, and the caller allocates its own. Finding none ready while one is
  // being made makes one more be kept ready from then on (up to kMaxDepth).
  void* take() noexcept;
  // Releases the buffers: at once those ready, when it is done the one being made; the
  // next preparation keeps one ready again.
  void discard() noexcept;
  // The bytes of the buffers ready or being made.
  size_t heldBytes() const noexcept;

  // Waits until no buffer is being made in the process, nor any step run by runAhead
  // (for tests, which look at the memory count after a preparation without timing it).
  static void awaitPreparations();

  // Runs `step`, other work a column does ahead of its appends (backing the pages of its
  // first segment), in the background as parallel::runInBackground does; what the step
  // holds goes before awaitPreparations counts it done. Throws what runInBackground
  // throws, nothing queued.
  static void runAhead(std::function<void()> step);

  // What runs the steps that make buffers: parallel::runInBackground, or, when a test
  // sets one (null restores the default), `runner`, which may hold them back to run
  // them when it chooses. Set while no step is being queued.
  using StepRunner = void (*)(std::function<void()> step);
  static void setStepRunner(StepRunner runner) noexcept;

 private:
  struct State;
  std::shared_ptr<State> state_;
};

}  // namespace vlm
