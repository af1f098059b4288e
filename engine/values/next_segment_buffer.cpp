#include "engine/values/next_segment_buffer.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <utility>

#include "engine/parallel/background.h"
#include "engine_support/memory_budget.h"

namespace vlm {

namespace next_segment_buffer_detail {

// The preparations under way in the process, for awaitPreparations.
struct InFlight {
  std::mutex mutex;
  std::condition_variable idle;
  long long count = 0;

  void add() {
    std::lock_guard<std::mutex> lock(mutex);
    ++count;
  }
  void done() {
    std::lock_guard<std::mutex> lock(mutex);
    if (--count == 0) idle.notify_all();
  }
};

InFlight& inFlight() {
  static InFlight* flights = new InFlight();  // never destroyed: a step may finish at exit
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

}  // namespace next_segment_buffer_detail

using namespace next_segment_buffer_detail;

struct NextSegmentBuffer::State {
  enum class Phase { Idle, Making, Ready, Refused };

  explicit State(size_t size) : bytes(size) {}

  // The background step: the buffer, its pages backed, handed over unless the column
  // let it go meanwhile.
  void make() noexcept {
    void* made = nullptr;
    try {
      made = memory_budget::allocate(bytes);
      touchPages(made, bytes);
    } catch (...) {
      made = nullptr;  // refused: the appending thread allocates the segment itself
    }
    {
      std::lock_guard<std::mutex> lock(mutex);
      if (!abandoned && made) {
        buffer = made;
        phase = Phase::Ready;
        made = nullptr;
      } else {
        phase = abandoned ? Phase::Idle : Phase::Refused;
        abandoned = false;
      }
    }
    memory_budget::release(made);
    inFlight().done();
  }

  const size_t bytes;
  mutable std::mutex mutex;
  // Changed under the mutex; read without it by prepare(), which an append calls every
  // time: a buffer made or being made needs no lock to be told apart.
  std::atomic<Phase> phase{Phase::Idle};
  void* buffer = nullptr;  // when Ready
  bool abandoned = false;  // when Making: the column no longer wants the buffer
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
  if (!state_ || state_->phase.load(std::memory_order_relaxed) != State::Phase::Idle) return;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->phase != State::Phase::Idle) return;
    state_->phase = State::Phase::Making;
  }
  inFlight().add();
  try {
    parallel::runInBackground([state = state_] { state->make(); });
  } catch (...) {
    // Nothing queued: the appending thread allocates the segment itself.
    std::lock_guard<std::mutex> lock(state_->mutex);
    state_->phase = State::Phase::Idle;
    inFlight().done();
  }
}

void* NextSegmentBuffer::take() noexcept {
  if (!state_) return nullptr;
  std::lock_guard<std::mutex> lock(state_->mutex);
  if (state_->phase == State::Phase::Refused) state_->phase = State::Phase::Idle;
  if (state_->phase != State::Phase::Ready) return nullptr;
  state_->phase = State::Phase::Idle;
  return std::exchange(state_->buffer, nullptr);
}

void NextSegmentBuffer::discard() noexcept {
  if (!state_) return;
  void* ready = nullptr;
  {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->phase == State::Phase::Making) state_->abandoned = true;
    if (state_->phase == State::Phase::Ready) {
      ready = std::exchange(state_->buffer, nullptr);
      state_->phase = State::Phase::Idle;
    }
  }
  memory_budget::release(ready);
}

size_t NextSegmentBuffer::heldBytes() const noexcept {
  if (!state_) return 0;
  std::lock_guard<std::mutex> lock(state_->mutex);
  bool held = state_->phase == State::Phase::Ready || (state_->phase == State::Phase::Making && !state_->abandoned);
  return held ? state_->bytes : 0;
}

void NextSegmentBuffer::awaitPreparations() {
  InFlight& flights = inFlight();
  std::unique_lock<std::mutex> lock(flights.mutex);
  flights.idle.wait(lock, [&] { return flights.count == 0; });
}

}  // namespace vlm
