// Sequential kernels: one step kernel per stateful vector function (prev, moving,
// cumulative, the ema family ...). A kernel is bound once to a call's parameters
// (window, lag ...) and input types; its state carries one series from row to row.
// The vector function runs it over a whole series from a fresh state, SQL context by
// over each group's rows in row order, and the reactive state engine over each key's
// rows batch after batch with that key's state: every path runs the same code, so
// their values agree bit for bit.
#pragma once

#include <memory>
#include <string>
#include <vector>

#include "engine/functions/sequential/state_journal.h"
#include "engine/values/vector.h"

namespace vlm::sequential {

// The running state of a kernel for one series (a key, a group). States are tracked
// against the memory limit (memory_budget::TrackingAllocator), with their buffers: a
// stream engine keeps one per key and call.
class KernelState {
 public:
  virtual ~KernelState() = default;
  static void* operator new(size_t bytes);
  static void operator delete(void* state, size_t bytes) noexcept;
};
using KernelStatePtr = std::unique_ptr<KernelState>;

// The rows of a batch grouped by key: `order` lists the batch's row positions key by
// key (each key's rows in row order); run r is order[starts[r] .. starts[r + 1]).
struct KeyRuns {
  const INDEX* order = nullptr;
  const INDEX* starts = nullptr;
  INDEX runCount = 0;
  INDEX rows = 0;
};

class SequentialKernel {
 public:
  virtual ~SequentialKernel() = default;
  // How many series the kernel steps through (1, or 2 for the pair functions).
  virtual int seriesCount() const = 0;
  // The engine type of the results.
  virtual int resultType() const = 0;
  virtual KernelStatePtr newState() const = 0;
  // Sets `to` to a copy of `from` (a state of this kernel) that steps on as `from` would,
  // reusing the room of the state `to` holds (made when it holds none).
  virtual void copyState(const KernelState& from, KernelStatePtr& to) const = 0;
  // A stream engine steps its keys' states in place and takes a failed batch back:
  // backupStates keeps in each of `count` backups (made when it holds none) what
  // restoreState needs to put the state back as it is now, once `journal`, in force
  // while it stepped, has been rolled back. The window containers of a state note their
  // changes in the journal rather than being copied (state_journal.h); by default the
  // state is copied whole.
  virtual void backupStates(const KernelState* const* states, KernelStatePtr* const* backups, INDEX count,
                            StateJournal& journal) const {
    for (INDEX i = 0; i < count; ++i) copyState(*states[i], *backups[i]);
  }
  virtual void restoreState(KernelStatePtr& state, KernelStatePtr& backup) const noexcept { state.swap(backup); }
  // The results over whole series from a fresh state (each column of a matrix apart),
  // shaped like the first series.
  virtual ConstantPtr runSeries(const std::vector<ConstantPtr>& series) const = 0;
  // The results over the rows of a batch (`inputs`: one vector of the batch's rows per
  // series), run by run with the state of each run's key (`states[r]` for run r),
  // each result at its row's position.
  virtual VectorPtr runBatch(const std::vector<ConstantPtr>& inputs, const KeyRuns& runs,
                             KernelState* const* states) const = 0;
  // Checks a batch as runBatch would before it changes any state, so that a caller
  // stepping several kernels over one batch can refuse it before any of them steps:
  // the time-window kernels check each key's times (`inputs` needs only the series
  // the check reads, the time column first). Most kernels accept any batch.
  virtual void checkBatch(const std::vector<ConstantPtr>& inputs, const KeyRuns& runs, KernelState* const* states) const {}
  // Steps `state` over n values of its one series given as doubles (nulls as the
  // double null) and writes the results as doubles: how the iteration functions run a
  // kernel over their own outputs. Only kernels bound to one DOUBLE series step this
  // way; the others throw.
  virtual void stepDoubles(KernelState* state, const double* x, INDEX n, double* out) const;
};
using KernelPtr = std::shared_ptr<const SequentialKernel>;

// Binds the kernel of a function to a call's arguments (the series first, then the
// parameters) as the vector function takes them: the same checks and messages. An
// empty pointer when this call has no kernel (a shift into the future, a type that the
// function handles another way).
using KernelBinder = KernelPtr (*)(const char* name, const std::vector<ConstantPtr>& args);

struct KernelEntry {
  int seriesCount;  // how many leading arguments are series
  KernelBinder bind;
};

// The functions that have a kernel register it at static-initialisation time.
struct KernelRegistrar {
  KernelRegistrar(const char* name, int seriesCount, KernelBinder bind);
};

// The kernel entry of a function, or nullptr.
const KernelEntry* findKernel(const std::string& name);
// Every function with a kernel, in byte order.
std::vector<std::string> kernelNames();

// The body of a vector function with a kernel: binds it to the arguments and runs it
// over the whole series; an empty pointer when this call has no kernel.
ConstantPtr tryKernel(const char* name, std::vector<ConstantPtr>& args);
// The same for a function whose every call has a kernel: throws otherwise.
ConstantPtr applyKernel(const char* name, std::vector<ConstantPtr>& args);

}  // namespace vlm::sequential
