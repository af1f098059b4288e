// The key index on its own: keys crowded into one home bucket, far more than a bucket
// holds, stay found through removals of some and of all of them, keys coming back, and
// keys taken back after an add.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "engine/tables/row_key_index.h"
#include "engine/util/util.h"

namespace vlm::row_key_index_test {

VectorPtr intVector(const std::vector<int>& values) {
  VectorPtr vec = Util::createVector(DT_INT, 0, static_cast<INDEX>(values.size()));
  vec->appendInt(values.data(), static_cast<int>(values.size()));
  return vec;
}

class CrowdedKeys : public ::testing::Test {
 protected:
  CrowdedKeys() : layout_({DT_INT}, {0}, {"k"}) {
    // Keys whose hashes share their top 12 bits share a home bucket in any index of up to
    // 4096 buckets: 400 of them, beside 2600 others.
    std::vector<int> candidates(1 << 21);
    for (int i = 0; i < static_cast<int>(candidates.size()); ++i) candidates[static_cast<size_t>(i)] = i;
    VectorPtr values = intVector(candidates);
    const Constant* columns[1] = {values.get()};
    RowKeyIndex::Block block(layout_, KeyLayout::kBlock);
    for (INDEX start = 0; start < static_cast<INDEX>(candidates.size()); start += KeyLayout::kBlock) {
      block.read(columns, start, KeyLayout::kBlock);
      for (int i = 0; i < block.count(); ++i) {
        const int key = candidates[static_cast<size_t>(start + i)];
        if (block.hash(i) >> 52 == 0x5a5 && crowded_.size() < 400) crowded_.push_back(key);
        else if (block.hash(i) >> 52 != 0x5a5 && others_.size() < 2600) others_.push_back(key);
      }
    }
  }

  // Every key of `keys` (in row order) is found at its row, every key of `absent` nowhere.
  void expectFound(const RowKeyIndex& index, const std::vector<int>& keys, const std::vector<int>& absent) {
    std::vector<int> probes = keys;
    probes.insert(probes.end(), absent.begin(), absent.end());
    VectorPtr stored = intVector(keys), wanted = intVector(probes);
    const Constant* storedColumns[1] = {stored.get()};
    const Constant* wantedColumns[1] = {wanted.get()};
    std::vector<INDEX> rows(probes.size());
    index.find(wantedColumns, static_cast<INDEX>(probes.size()),
               RowKeyIndex::Texts(storedColumns, static_cast<INDEX>(keys.size())), rows.data());
    for (size_t i = 0; i < probes.size(); ++i)
      ASSERT_EQ(rows[i], i < keys.size() ? static_cast<INDEX>(i) : -1) << "key " << probes[i];
    EXPECT_EQ(index.count(), static_cast<INDEX>(keys.size()));
  }

  // Adds `added` after the rows of `keys`, answering what findOrAdd answers for each.
  std::vector<INDEX> add(RowKeyIndex& index, std::vector<int>& keys, const std::vector<int>& added) {
    VectorPtr stored = intVector(keys), values = intVector(added);
    const Constant* storedColumns[1] = {stored.get()};
    const Constant* valueColumns[1] = {values.get()};
    RowKeyIndex::Texts texts(storedColumns, static_cast<INDEX>(keys.size()));
    RowKeyIndex::Block block(index.layout(), static_cast<INDEX>(added.size()));
    std::vector<INDEX> found;
    for (INDEX start = 0; start < static_cast<INDEX>(added.size()); start += KeyLayout::kBlock) {
      const int n = static_cast<int>(std::min<INDEX>(KeyLayout::kBlock, static_cast<INDEX>(added.size()) - start));
      block.read(valueColumns, start, n);
      index.reserve(index.count() + n);
      for (int i = 0; i < n; ++i) {
        const INDEX row = index.findOrAdd(block, i, static_cast<INDEX>(keys.size()), texts);
        found.push_back(row);
        if (row < 0) keys.push_back(added[static_cast<size_t>(start + i)]);
      }
    }
    return found;
  }

  // Removes the rows of `keys` holding a key `gone` picks.
  template <class Gone>
  void remove(RowKeyIndex& index, std::vector<int>& keys, Gone gone) {
    std::vector<INDEX> positions;
    std::vector<int> kept;
    for (size_t row = 0; row < keys.size(); ++row) {
      if (gone(keys[row])) positions.push_back(static_cast<INDEX>(row));
      else kept.push_back(keys[row]);
    }
    index.remove(RowShift(RemovedElements(positions)));
    keys = kept;
  }

  KeyLayout layout_;
  std::vector<int> crowded_, others_;
};

TEST_F(CrowdedKeys, AreFoundThroughRemovalsAndComeBack) {
  ASSERT_EQ(crowded_.size(), 400u);
  std::vector<int> keys = others_;
  keys.insert(keys.end(), crowded_.begin(), crowded_.end());
  std::shuffle(keys.begin(), keys.end(), std::mt19937(7));
  RowKeyIndex index(layout_);
  {
    VectorPtr column = intVector(keys);
    const Constant* columns[1] = {column.get()};
    index.build(columns, static_cast<INDEX>(keys.size()));
  }
  expectFound(index, keys, {-1, -2});

  auto isCrowded = [&](int key) { return std::find(crowded_.begin(), crowded_.end(), key) != crowded_.end(); };
  // Every third crowded key and every seventh other go; those of them crowded come back.
  std::vector<int> gone;
  remove(index, keys, [&](int key) {
    const bool out = isCrowded(key) ? key % 3 == 0 : key % 7 == 0;
    if (out) gone.push_back(key);
    return out;
  });
  expectFound(index, keys, gone);
  std::vector<int> back;
  for (int key : gone)
    if (isCrowded(key)) back.push_back(key);
  for (INDEX row : add(index, keys, back)) EXPECT_EQ(row, -1);
  expectFound(index, keys, {});

  // Keys added, one of them twice, then taken back: the index as before.
  const INDEX before = static_cast<INDEX>(keys.size());
  const int returning = *std::find_if(gone.begin(), gone.end(), [&](int key) { return !isCrowded(key); });
  std::vector<int> unrolled = keys;
  EXPECT_EQ(add(index, unrolled, {returning, -10, -10}), (std::vector<INDEX>{-1, -1, before + 1}));
  index.takeBack(before);
  expectFound(index, keys, {returning, -10});

  // The crowded keys go one at a time, far more than a count of keys passing a bucket
  // keeps: every other key stays found after each, and probes for those gone end.
  std::vector<int> order = crowded_;
  std::shuffle(order.begin(), order.end(), std::mt19937(9));
  for (size_t i = 0; i < order.size(); ++i) {
    remove(index, keys, [&](int key) { return key == order[i]; });
    expectFound(index, keys, {order[i]});
    if (::testing::Test::HasFatalFailure()) return;
  }
  expectFound(index, keys, crowded_);
  for (INDEX row : add(index, keys, crowded_)) EXPECT_EQ(row, -1);
  expectFound(index, keys, {});
  // All keys go.
  remove(index, keys, [](int) { return true; });
  expectFound(index, keys, others_);
}

}  // namespace vlm::row_key_index_test
