#include "engine/values/next_segment_buffer.h"

#include <algorithm>
#include <atomic>
#include <mutex>
#include <utility>

#include "engine/parallel/background.h"
#include "engine_support/memory_budget.h"

namespace vlm {

namespace next_segment_buffer_detail {

// The preparations under way in the process, for awaitPreparations.
parallel::PendingWork& inFlight() {
  static auto* flights = new parallel::PendingWork();  // never destroyed: a step may finish at exit
  return *flights;
}

// Has the system back every page of `bytes` at `buffer` by writing a byte into each (its
// contents are not kept: the segment writes every row before it shows it). Asking for
// them all at once (MADV_POPULATE_WRITE) would hold the address space's lock for the
// whole buffer, and the appending thread's own mappings (a growing segment, the heap)
// would wait for it; a page fault takes only its mapping's lock.
void touchPages(void* buffer, size_t bytes) noexcept {
  constexpr size_t kPage = 4096;
  auto* bytesAt = static_cast<volatile char*>(buffer);
  for (size_t at = 0; at < bytes; at += kPage) bytesAt[at] = 0;
}

// Set by tests only; read by every preparation.
std::atomic<NextSegmentBuffer::StepRunner> stepRunner{nullptr};

void runStep(std::function<void()> step) {
  NextSegmentBuffer::StepRunner runner = stepRunner.load(std::memory_order_acquire);
  if (runner)
    runner(std::move(step));
  else
    parallel::runInBackground(std::move(step));
}

}  // namespace next_segment_buffer_detail

using namespace next_segment_buffer_detail;

struct NextSegmentBuffer::State {
  explicit State(size_t size) : bytes(size) {}

  // The background step: buffers, their pages backed, handed over one by one until as
  // many are ready as wanted, unless the column let them go meanwhile.
  void make() noexcept {
    for (bool more = true; more;) {
      void* made = nullptr;
      try {
        made = memory_budget::allocate(bytes);
        touchPages(made, bytes);
      } catch (...) {
        made = nullptr;  // refused: the appending thread allocates the segment itself
      }
      {
        std::lock_guard<std::mutex> lock(mutex);
        more = false;
        if (abandoned) {
          abandoned = false;
        } else if (!made) {
          refused = true;
        } else {
          ready[readyCount++] = std::exchange(made, nullptr);
          more = readyCount < depth;
        }
        making = more;
        updateWanted();
      }
      memory_budget::release(made);
    }
    inFlight().done();
  }

  // Under the mutex: whether prepare() has a step to start.
  void updateWanted() noexcept {
    wanted.store(!making && !refused && readyCount < depth, std::memory_order_relaxed);
  }

  const size_t bytes;
  mutable std::mutex mutex;
  void* ready[kMaxDepth] = {};  // the buffers ready, oldest first
  size_t readyCount = 0;
  size_t depth = 1;        // the buffers to keep ready
  bool making = false;     // a step is making a buffer
  bool abandoned = false;  // when making: the column no longer wants the buffers
  bool refused = false;    // the last buffer was refused; none is made before a take()
  // Set under the mutex; read without it by prepare(), which an append calls every
  // time: with the buffers made or being made, it needs no lock.
  std::atomic<bool> wanted{true};
};

NextSegmentBuffer::NextSegmentBuffer(size_t bytes) : state_(std::make_shared<State>(bytes)) {}

NextSegmentBuffer::~NextSegmentBuffer() { discard(); }

NextSegmentBuffer::NextSegmentBuffer(NextSegmentBuffer&& other) noexcept : state_(std::move(other.state_)) {}

NextSegmentBuffer& NextSegmentBuffer::operator=(NextSegmentBuffer&& other) noexcept {
  if (this != &other) {
    discard();
    state_ = std::move(other.state_);
  }
  return *this;
}

void NextSegmentBuffer::prepare() {
  if (!state_ || !state_->wanted.load(std::memory_order_relaxed)) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->making || state_->refused || state_->readyCount >= state_->depth) return;
    state_->making = true;
    state_->updateWanted();
  }
  inFlight().add();
  try {
    runStep([state = state_] { state->make(); });
  } catch (...) {
    // Nothing queued: the appending thread allocates the segment itself.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->making = false;
    state_->updateWanted();
    inFlight().done();
  }
}

void* NextSegmentBuffer::take() noexcept {
  if (!state_) return nullptr;
  std::lock_guard<std::mutex> lock(state_->mutex);
  State& s = *state_;
  s.refused = false;
  void* out = nullptr;
  if (s.readyCount > 0) {
    out = s.ready[0];
    std::copy(s.ready + 1, s.ready + s.readyCount, s.ready);
    s.ready[--s.readyCount] = nullptr;
  } else if (s.making && !s.abandoned && s.depth < kMaxDepth) {
    ++s.depth;  // the column fills segments faster than a step makes one
  }
  s.updateWanted();
  return out;
}

void NextSegmentBuffer::discard() noexcept {
  if (!state_) return;
  void* released[kMaxDepth] = {};
  size_t count = 0;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    State& s = *state_;
    if (s.making) s.abandoned = true;
    count = std::exchange(s.readyCount, 0);
    std::copy(s.ready, s.ready + count, released);
    std::fill(s.ready, s.ready + count, nullptr);
    s.depth = 1;
    s.updateWanted();
  }
  for (size_t i = 0; i < count; ++i) memory_budget::release(released[i]);
}

size_t NextSegmentBuffer::heldBytes() const noexcept {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  size_t buffers = state_->readyCount + (state_->making && !state_->abandoned ? 1 : 0);
  return buffers * state_->bytes;
}

void NextSegmentBuffer::awaitPreparations() { inFlight().await(); }

void NextSegmentBuffer::runAhead(std::function<void()> step) {
  inFlight().add();
  try {
    parallel::runInBackground([step = std::move(step)]() mutable {
      try {
        step();
      } catch (...) {
      }
      step = nullptr;  // what it holds goes first
      inFlight().done();
    });
  } catch (...) {
    inFlight().done();
    throw;
  }
}

void NextSegmentBuffer::setStepRunner(StepRunner runner) noexcept { stepRunner.store(runner, std::memory_order_release); }

}  // namespace vlm
