// Parallel execution of the engine's kernels on all cores (oneTBB underneath).
//
// Kernels split their input into morsels: ranges of a few ten thousand elements that
// one thread handles at a time. Inputs shorter than a threshold, and every input when
// the engine runs with one thread (-workerNum 1), stay on the calling thread, so small
// queries pay nothing for the scheduler. So does all work of a process forked from one
// that ran the engine: the scheduler's threads and state are the parent's.
//
// Results never depend on the number of threads:
// - forRange suits work whose every element is independent (element-wise kernels,
//   filters writing into a result of the input's length).
// - forChunks cuts the input into chunks of a fixed size, whatever the number of
//   threads; work that gathers per-chunk results (partial sums, per-chunk selections,
//   parsed blocks) combines them in chunk order, so one thread and many threads give
//   the same bits, floating-point sums included.
// - reduce does that for a value folded over the chunks.
//
// The concurrency is set once when the runtime starts (-workerNum, default: the
// machine's cores) and applies to every parallel loop of the process. A loop of a run
// that is cancelled (engine_support/cancellation.h) stops between morsels with the
// cancellation error; cancellation::check() inside a morsel sees the run's flag on
// every thread, and a morsel on any thread has the rights of the run's session
// (engine/runtime/session_rights.h). An exception thrown by the body on any thread
// stops the loop and is rethrown on the calling thread.
#pragma once

#include <type_traits>
#include <utility>
#include <vector>

#include "engine/types/data_type.h"

namespace vlm::parallel {

// Elements per morsel of an element-wise kernel: large enough that scheduling costs
// nothing next to the work, small enough that eight threads balance their load.
constexpr INDEX kMorsel = 1 << 16;
// Inputs with fewer elements than this stay on the calling thread.
constexpr INDEX kMinParallel = 1 << 17;

// The threads a parallel loop may use, the calling thread included (1: the calling
// thread only). At most the machine's cores, whatever -workerNum asks for.
int concurrency() noexcept;
// The machine's cores available to this process.
int machineConcurrency() noexcept;
// Sets the threads parallel loops use; 0 or less restores the default (the machine's
// cores). The runtime calls it at start with -workerNum and at stop with 0.
void setConcurrency(int threads);
// The threads the last setConcurrency asked for (0: the default).
int requestedConcurrency() noexcept;
// Starts the threads of parallel loops now, each readied for a morsel (its thread-local
// storage made), rather than within the first large query that needs them: the
// runtime calls it at start, so that a query pays only for its own work.
void startWorkers();
// Adds `setup` to what startWorkers runs on each thread it readies (the calling thread
// included): for a module whose thread-local buffers a parallel loop would otherwise
// make on every thread at once within a query. Making a buffer maps memory, which
// holds the page faults of every other thread of the process meanwhile; its pages
// are still backed only when written. Takes effect at the next startWorkers.
void addWorkerSetup(void (*setup)());

// A non-owning reference to a callable, cheap to pass by value; the callable must
// outlive the call it is passed to.
template <class Signature>
class FunctionRef;

template <class R, class... Args>
class FunctionRef<R(Args...)> {
 public:
  template <class F>
    requires(!std::is_same_v<std::decay_t<F>, FunctionRef>)
  FunctionRef(F&& f) noexcept  // NOLINT: converts from any callable
      : object_(const_cast<void*>(static_cast<const void*>(&f))),
        call_([](void* o, Args... args) -> R { return (*static_cast<std::remove_reference_t<F>*>(o))(std::forward<Args>(args)...); }) {}
  R operator()(Args... args) const { return call_(object_, std::forward<Args>(args)...); }

 private:
  void* object_;
  R (*call_)(void*, Args...);
};

// body(begin, end) over ranges of about `morsel` elements covering [0, n) once.
void forRange(INDEX n, FunctionRef<void(INDEX, INDEX)> body, INDEX morsel = kMorsel, INDEX minParallel = kMinParallel);

// The chunks of fixed size `chunkSize` over [0, n): chunkCount(n, size) of them, the
// last one possibly shorter. Zero chunks for n <= 0.
INDEX chunkCount(INDEX n, INDEX chunkSize) noexcept;
// body(chunk, begin, end) for every chunk, on several threads when n >= minParallel.
void forChunks(INDEX n, INDEX chunkSize, FunctionRef<void(INDEX, INDEX, INDEX)> body, INDEX minParallel = kMinParallel);

// The offsets of a stable partition of chunked input into buckets: counts[chunk *
// buckets + b] holds how many elements of the chunk go to bucket b, and becomes where
// the chunk writes its first one; the buckets follow one another, and within a bucket
// the chunks keep their order. starts[b] (buckets + 1 entries) is where bucket b begins.
void partitionOffsets(INDEX* counts, INDEX chunks, INDEX buckets, INDEX* starts) noexcept;

// fold(identity, map(chunk 0), map(chunk 1), ...) with map(begin, end) -> T run per
// chunk (in parallel for large n) and the partial results folded in chunk order on
// the calling thread: the same result for any number of threads.
template <class T, class Map, class Combine>
T reduce(INDEX n, T identity, Map&& map, Combine&& combine, INDEX chunkSize = kMorsel, INDEX minParallel = kMinParallel) {
  INDEX chunks = chunkCount(n, chunkSize);
  if (chunks == 0) return identity;
  if (chunks == 1) return combine(std::move(identity), map(INDEX(0), n));
  std::vector<T> partial(static_cast<size_t>(chunks), identity);
  forChunks(n, chunkSize, [&](INDEX chunk, INDEX begin, INDEX end) { partial[static_cast<size_t>(chunk)] = map(begin, end); },
            minParallel);
  T acc = std::move(identity);
  for (T& p : partial) acc = combine(std::move(acc), std::move(p));
  return acc;
}

}  // namespace vlm::parallel
