// The few-groups sweep of fixed blocks: each group's partial states folded in block
// order whatever the threads, and a step that fails stops the sweep with its error.
#include <gtest/gtest.h>

#include <stdexcept>
#include <vector>

#include "engine/parallel/parallel.h"
#include "engine/sql/group_sweep.h"
#include "engine_support/cancellation.h"

namespace vlm::sql::group_sweep {
namespace {

constexpr INDEX kBlock = parallel::kMorsel;

// Notes, for each group, the blocks folded into it in the order they come: a block's
// state of every group is its own number, and a fold of a slot holding another block
// (a slot taken again too early) or out of order shows in the notes.
class BlockOrderReducer final : public GroupReducer {
 public:
  BlockOrderReducer(INDEX k, long long bytes) : k_(k), bytes_(bytes), folded_(static_cast<size_t>(k)) {}
  long long blockBytes() const override { return bytes_; }
  void startBlocks(INDEX slots) override { states_.assign(static_cast<size_t>(slots * k_), -1); }
  void addBlock(INDEX slot, INDEX begin, INDEX, const int*) override {
    if (begin / kBlock == throwAt) throw std::runtime_error("block failed");
    for (INDEX g = 0; g < k_; ++g) states_[static_cast<size_t>(slot * k_ + g)] = begin / kBlock;
  }
  void foldBlock(INDEX slot, INDEX from, INDEX to) override {
    for (INDEX g = from; g < to; ++g) folded_[static_cast<size_t>(g)].push_back(states_[static_cast<size_t>(slot * k_ + g)]);
  }
  void startSweep(INDEX) override {}
  void addSlice(INDEX, INDEX, const int*, const SliceParts*) override {}
  ConstantPtr finish() override { return ConstantPtr(); }

  const std::vector<std::vector<INDEX>>& folded() const { return folded_; }
  INDEX throwAt = -1;

 private:
  INDEX k_;
  long long bytes_;
  std::vector<INDEX> states_;
  std::vector<std::vector<INDEX>> folded_;
};

class GroupBlocksTest : public ::testing::TestWithParam<int> {
 protected:
  void SetUp() override { parallel::setConcurrency(GetParam()); }
  void TearDown() override { parallel::setConcurrency(0); }
};

// Sweeps n rows in k groups; the reducer never reads the rows' groups.
void sweep(GroupReducer& reducer, INDEX n, INDEX k) {
  sweepBlocks({&reducer}, n, k, [](INDEX, INDEX, int* buffer) -> const int* { return buffer; });
}

TEST_P(GroupBlocksTest, EveryGroupFoldsEveryBlockOnceInBlockOrder) {
  // Rows: one block, a short last block, waves of four blocks per core (states of half
  // a megabyte each) and of as many as small states allow; groups: one range of folds,
  // and many ranges with a short last one.
  struct Case {
    INDEX rows, groups;
    long long bytes;
  };
  const Case cases[] = {{1000, 3, 8}, {kBlock * 40 + 17, 5, 1 << 19}, {kBlock * 150, 3001, 1 << 19},
                        {kBlock * 150, 3001, 8}, {kBlock * 70, 200, 1 << 17}};
  for (const Case& c : cases) {
    BlockOrderReducer reducer(c.groups, c.bytes);
    sweep(reducer, c.rows, c.groups);
    const INDEX blocks = parallel::chunkCount(c.rows, kBlock);
    std::vector<INDEX> inOrder(static_cast<size_t>(blocks));
    for (INDEX b = 0; b < blocks; ++b) inOrder[static_cast<size_t>(b)] = b;
    for (INDEX g = 0; g < c.groups; ++g)
      ASSERT_EQ(reducer.folded()[static_cast<size_t>(g)], inOrder) << c.rows << " rows, group " << g;
  }
}

TEST_P(GroupBlocksTest, AFailedBlockOrACancelledRunStopsTheSweepWithItsError) {
  for (INDEX at : {INDEX(0), INDEX(37), INDEX(149)}) {
    BlockOrderReducer reducer(600, 1 << 19);
    reducer.throwAt = at;
    EXPECT_THROW(sweep(reducer, kBlock * 150, 600), std::runtime_error) << at;
  }
  BlockOrderReducer reducer(600, 1 << 19);
  cancellation::CancelFlag flag;
  cancellation::CancelScope scope(flag);
  flag.raise();
  EXPECT_THROW(sweep(reducer, kBlock * 150, 600), InterruptedException);
}

INSTANTIATE_TEST_SUITE_P(Threads, GroupBlocksTest, ::testing::Values(1, 3, 8));

}  // namespace
}  // namespace vlm::sql::group_sweep
