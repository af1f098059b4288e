// The few-groups sweep: fixed blocks of rows taken on every core into partial states,
// folded in block order (see group_sweep.h).
#include <algorithm>
#include <atomic>
#include <exception>
#include <memory>
#include <thread>
#include <vector>

#include "engine/sql/group_sweep.h"
#include "engine_support/cancellation.h"

namespace vlm::sql::group_sweep {

namespace {

// The blocks are taken a wave at a time into the partial states of the wave's half of the
// slots (two waves' room), and each wave is folded in block order, by ranges of groups:
// the bits of folding every block at the end, on any number of threads. The steps are
// claimed in one order by every thread (the adds of waves 0 and 1, the folds of wave 0,
// the adds of wave 2, the folds of wave 1, ...), each waiting only on steps claimed
// before it: a fold on the adds of its wave and the folds of the wave before, an add on
// the folds of the wave that held its slots. No thread waits between waves while others
// finish theirs, and a thread that stays away leaves its share to the others.
class BlockSweep {
 public:
  static constexpr INDEX kBlock = parallel::kMorsel;

  BlockSweep(const std::vector<GroupReducer*>& reducers, INDEX n, INDEX k,
             parallel::FunctionRef<const int*(INDEX, INDEX, int*)> groupsOfBlock)
      : reducers_(reducers), n_(n), k_(k), groupsOfBlock_(groupsOfBlock), blocks_(parallel::chunkCount(n, kBlock)) {
    // A few blocks per core, or as many as half a megabyte of partial states holds.
    constexpr long long kWaveBytes = 1 << 19;
    long long perBlock = 0;
    for (GroupReducer* r : reducers) perBlock += r->blockBytes();
    wave_ = static_cast<INDEX>(std::min<long long>(
        blocks_, std::max<long long>(4LL * parallel::concurrency(), kWaveBytes / std::max(1LL, perBlock))));
    waves_ = parallel::chunkCount(blocks_, wave_);
    // Ranges of whole cache lines of every state, a few hundred groups or more each (a
    // range folds every block of a wave), about one per core.
    const INDEX perCore = (k + parallel::concurrency() - 1) / parallel::concurrency();
    range_ = std::max<INDEX>(256, (perCore + 63) / 64 * 64);
    ranges_ = parallel::chunkCount(k, range_);
    onEveryCore_ = blocks_ >= 2 && n_ >= parallel::kMinParallel && parallel::concurrency() > 1;
    halves_ = onEveryCore_ && waves_ > 1;
  }

  void run() {
    for (GroupReducer* r : reducers_) r->startBlocks(halves_ ? 2 * wave_ : wave_);
    if (!onEveryCore_) {
      for (INDEX w = 0; w < waves_; ++w) {
        for (INDEX b = w * wave_; b < std::min(blocks_, (w + 1) * wave_); ++b) {
          cancellation::check();
          add(b);
        }
        for (INDEX r = 0; r < ranges_; ++r) fold(w, r);
      }
      return;
    }
    runOnEveryCore();
  }

 private:
  struct Step {
    bool isFold;
    INDEX at;  // the block added, or the wave folded
    INDEX range;
  };

  INDEX waveBlocks(INDEX w) const { return std::min(wave_, blocks_ - w * wave_); }
  INDEX firstSlot(INDEX w) const { return halves_ ? (w % 2) * wave_ : 0; }

  void add(INDEX b) {
    // The groups of a block, when they are not read in place, go to a buffer of the
    // thread that takes it (no reducer runs work on other threads inside a block): a new
    // process takes fresh pages for one block per thread, not for every block of a wave,
    // and the next grouping finds them in place.
    thread_local std::unique_ptr<int[]> blockGroups;
    if (!blockGroups) blockGroups.reset(new int[kBlock]);
    const INDEX begin = b * kBlock, end = std::min(n_, begin + kBlock);
    const int* group = groupsOfBlock_(begin, end, blockGroups.get());
    const INDEX slot = firstSlot(b / wave_) + b % wave_;
    for (GroupReducer* r : reducers_) r->addBlock(slot, begin, end, group);
  }

  void fold(INDEX w, INDEX r) {
    const INDEX from = r * range_, to = std::min(k_, from + range_);
    const INDEX first = firstSlot(w);
    for (INDEX s = first; s < first + waveBlocks(w); ++s)
      for (GroupReducer* reducer : reducers_) reducer->foldBlock(s, from, to);
  }

  void runOnEveryCore() {
    const std::vector<Step> order = plan();
    std::vector<std::atomic<INDEX>> added(static_cast<size_t>(waves_)), folded(static_cast<size_t>(waves_));
    std::atomic<size_t> next{0};
    std::atomic<bool> failed{false};
    std::exception_ptr error;
    std::atomic_flag errorTaken = ATOMIC_FLAG_INIT;
    // Waits (giving the core up meanwhile) until count reaches target; false once a step
    // has failed.
    auto await = [&](const std::atomic<INDEX>& count, INDEX target) {
      while (count.load(std::memory_order_acquire) < target) {
        if (failed.load(std::memory_order_relaxed)) return false;
        std::this_thread::yield();
      }
      return true;
    };
    const INDEX threads = parallel::concurrency();
    parallel::forChunks(threads, 1, [&](INDEX, INDEX, INDEX) {
      for (size_t i; (i = next.fetch_add(1, std::memory_order_relaxed)) < order.size();) {
        if (failed.load(std::memory_order_relaxed)) return;
        try {
          cancellation::check();
          const Step& step = order[i];
          if (step.isFold) {
            const INDEX w = step.at;
            if (!await(added[static_cast<size_t>(w)], waveBlocks(w))) return;
            if (w > 0 && !await(folded[static_cast<size_t>(w - 1)], ranges_)) return;
            fold(w, step.range);
            folded[static_cast<size_t>(w)].fetch_add(1, std::memory_order_release);
          } else {
            const INDEX w = step.at / wave_;
            if (w >= 2 && !await(folded[static_cast<size_t>(w - 2)], ranges_)) return;
            add(step.at);
            added[static_cast<size_t>(w)].fetch_add(1, std::memory_order_release);
          }
        } catch (...) {
          if (!errorTaken.test_and_set()) error = std::current_exception();
          failed.store(true, std::memory_order_relaxed);
          return;
        }
      }
    }, 0);
    if (error) std::rethrow_exception(error);
  }

  // The steps in the order they are claimed: the adds of each wave, each wave's folds
  // after the adds of the wave that follows it (its last blocks done by then, mostly).
  std::vector<Step> plan() const {
    std::vector<Step> out;
    auto folds = [&](INDEX w) {
      for (INDEX r = 0; r < ranges_; ++r) out.push_back({true, w, r});
    };
    for (INDEX w = 0; w < waves_; ++w) {
      for (INDEX b = w * wave_; b < w * wave_ + waveBlocks(w); ++b) out.push_back({false, b, 0});
      if (w >= 1) folds(w - 1);
    }
    if (waves_ > 0) folds(waves_ - 1);
    return out;
  }

  const std::vector<GroupReducer*>& reducers_;
  INDEX n_, k_;
  parallel::FunctionRef<const int*(INDEX, INDEX, int*)> groupsOfBlock_;
  INDEX blocks_, wave_ = 0, waves_ = 0, range_ = 0, ranges_ = 0;
  // Whether the steps run on every core, and the waves then take turns in two halves
  // of the slots (on one thread a wave is folded before the next is taken).
  bool onEveryCore_ = false, halves_ = false;
};

}  // namespace

void sweepBlocks(const std::vector<GroupReducer*>& reducers, INDEX n, INDEX k,
                 parallel::FunctionRef<const int*(INDEX, INDEX, int*)> groupsOfBlock) {
  BlockSweep(reducers, n, k, groupsOfBlock).run();
}

}  // namespace vlm::sql::group_sweep
