// Shared checks of the sequential-kernel tests: random series, bit-for-bit equality,
// and the two ways a kernel is stepped (in pieces, key by key within batches) compared
// with its whole-series values.
#pragma once

#include <gtest/gtest.h>

#include <climits>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "engine/functions/sequential/state_journal.h"
#include "engine/functions/sequential/step_kernel.h"
#include "engine/util/util.h"

namespace vlm::sequential::kernel_test_support {

// `n` random values of `type` (DOUBLE or INT), about one in six null.
inline VectorPtr randomSeries(int type, INDEX n, unsigned seed) {
  std::mt19937 rng(seed);
  std::uniform_real_distribution<double> value(-50, 150);
  VectorPtr v = Util::createVector(type, n, n);
  for (INDEX i = 0; i < n; ++i) {
    bool null = rng() % 6 == 0;
    double x = value(rng);
    if (type == DT_DOUBLE) static_cast<double*>(v->getDataArray())[i] = null ? DOUBLE_NULL : x;
    else static_cast<int*>(v->getDataArray())[i] = null ? INT_NULL : static_cast<int>(x);
  }
  v->setNullFlag(true);
  return v;
}

// `n` ascending TIMESTAMP values, steps of 0 to 3 seconds (equal times included).
inline VectorPtr randomTimes(INDEX n, unsigned seed) {
  std::mt19937 rng(seed);
  VectorPtr v = Util::createVector(DT_TIMESTAMP, n, n);
  long long t = 1'700'000'000'000LL;
  for (INDEX i = 0; i < n; ++i) {
    t += static_cast<long long>(rng() % 4) * 1000;
    static_cast<long long*>(v->getDataArray())[i] = t;
  }
  return v;
}

// The key (0 .. keys - 1) of each of n rows.
inline std::vector<int> randomKeys(INDEX n, INDEX keys, unsigned seed) {
  std::mt19937 rng(seed);
  std::vector<int> keyOf(static_cast<size_t>(n));
  for (int& k : keyOf) k = static_cast<int>(rng() % keys);
  return keyOf;
}

inline VectorPtr slice(const ConstantPtr& v, INDEX start, INDEX length) {
  return static_cast<Vector*>(v.get())->getSubVector(start, length);
}

// The element's bits: nulls and every double bit (NaN payloads, signed zeros) count.
inline long long bitsOf(const ConstantPtr& v, INDEX i) {
  if (v->isNull(i)) return LLONG_MIN;
  if (v->getType() == DT_DOUBLE || v->getType() == DT_FLOAT) {
    double d = v->getDouble(i);
    long long bits;
    std::memcpy(&bits, &d, sizeof d);
    return bits;
  }
  return v->getLong(i);
}

inline void expectSameBits(const ConstantPtr& expected, const ConstantPtr& actual, const std::string& what) {
  ASSERT_EQ(expected->getType(), actual->getType()) << what;
  ASSERT_EQ(expected->size(), actual->size()) << what;
  for (INDEX i = 0; i < expected->size(); ++i)
    ASSERT_EQ(bitsOf(expected, i), bitsOf(actual, i)) << what << " at " << i << ": " << expected->getString(i)
                                                      << " vs " << actual->getString(i);
}

// Stepping one series in pieces of 1, 7 and all rows gives `expected` (the whole-series
// values). Each piece is stepped twice: first under a journal, backed up, then taken back
// (as a stream engine takes back a failed batch), then for good: both give the same
// values, so the first left the state as it was.
inline void expectPiecesGiveTheWholeSeries(const SequentialKernel& kernel, const std::vector<ConstantPtr>& series,
                                           const ConstantPtr& expected, const std::string& what) {
  INDEX n = series[0]->size();
  for (INDEX piece : {INDEX(1), INDEX(7), n}) {
    KernelStatePtr state = kernel.newState();
    KernelState* states[] = {state.get()};
    VectorPtr stepped = Util::createVector(kernel.resultType(), 0, n);
    for (INDEX start = 0; start < n; start += piece) {
      INDEX length = std::min(piece, n - start);
      std::vector<ConstantPtr> batch;
      for (const ConstantPtr& s : series) batch.push_back(slice(s, start, length));
      std::vector<INDEX> order(static_cast<size_t>(length));
      for (INDEX i = 0; i < length; ++i) order[static_cast<size_t>(i)] = i;
      INDEX starts[] = {0, length};
      const KeyRuns runs{order.data(), starts, 1, length};
      KernelStatePtr backup;
      const KernelState* backedUp[] = {state.get()};
      KernelStatePtr* backups[] = {&backup};
      StateJournal journal;
      kernel.backupStates(backedUp, backups, 1, journal);
      VectorPtr takenBack;
      {
        StateJournal::InForce noting(journal);
        takenBack = kernel.runBatch(batch, runs, states);
      }
      journal.rollback();
      kernel.restoreState(state, backup);
      states[0] = state.get();
      VectorPtr values = kernel.runBatch(batch, runs, states);
      expectSameBits(values, takenBack, what + " stepped again after being taken back at " + std::to_string(start));
      stepped->append(values);
    }
    expectSameBits(expected, stepped, what + " in pieces of " + std::to_string(piece));
  }
}

// Rows of several keys (keyOf) in batches of 5: each key's values equal the
// whole-series values over that key's rows.
inline void expectKeysKeepTheirState(const SequentialKernel& kernel, const std::vector<ConstantPtr>& series,
                                     const std::vector<int>& keyOf, INDEX keys, const std::string& what) {
  const INDEX n = series[0]->size(), batchRows = 5;
  std::vector<KernelStatePtr> states;
  for (INDEX k = 0; k < keys; ++k) states.push_back(kernel.newState());
  std::vector<VectorPtr> perKey(static_cast<size_t>(keys));
  for (INDEX k = 0; k < keys; ++k) perKey[k] = Util::createVector(kernel.resultType(), 0, n);
  for (INDEX start = 0; start < n; start += batchRows) {
    INDEX length = std::min(batchRows, n - start);
    std::vector<ConstantPtr> batch;
    for (const ConstantPtr& s : series) batch.push_back(slice(s, start, length));
    // Rows grouped key by key, each key's rows in row order.
    std::vector<INDEX> order, starts{0};
    std::vector<KernelState*> runStates;
    for (INDEX k = 0; k < keys; ++k) {
      INDEX before = static_cast<INDEX>(order.size());
      for (INDEX i = 0; i < length; ++i)
        if (keyOf[start + i] == k) order.push_back(i);
      if (static_cast<INDEX>(order.size()) == before) continue;
      starts.push_back(static_cast<INDEX>(order.size()));
      runStates.push_back(states[k].get());
    }
    VectorPtr out = kernel.runBatch(batch, KeyRuns{order.data(), starts.data(), static_cast<INDEX>(runStates.size()), length},
                                    runStates.data());
    for (INDEX i = 0; i < length; ++i) perKey[keyOf[start + i]]->append(out->get(i));
  }
  for (INDEX k = 0; k < keys; ++k) {
    std::vector<INDEX> rows;
    for (INDEX i = 0; i < n; ++i)
      if (keyOf[i] == k) rows.push_back(i);
    std::vector<ConstantPtr> keySeries;
    for (const ConstantPtr& s : series)
      keySeries.push_back(static_cast<Vector*>(s.get())->getByIndices(rows.data(), static_cast<INDEX>(rows.size())));
    expectSameBits(kernel.runSeries(keySeries), perKey[k], what + " key " + std::to_string(k));
  }
}

}  // namespace vlm::sequential::kernel_test_support
