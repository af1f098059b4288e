/*
 * Gathers order-book snapshots in flat vectors, one per output column, and turns them into engine
 * vectors on request. add appends one value to each per-row vector and levels_ values to each of
 * the four depth vectors, so row r owns entries r * levels_ up to (r + 1) * levels_ there. columns
 * builds new vectors from them, and appendTo passes those to a table. Both leave the rows in
 * place, so reusing the object for a new batch needs clear first.
 */
#include "plugins/matching_engine/stock_tick/snapshot_rows.h"

#include <mutex>

#include "engine/runtime/blocking_region.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "engine_support/exceptions.h"

namespace vlm::MatchingEnginePlugin {

namespace snapshot_rows_detail {

// No trades on a side means quantity 0, which gives an average of 0.0 rather than a division by
// zero.
double perShare(double amount, long long qty) { return qty == 0 ? 0.0 : amount / static_cast<double>(qty); }

VectorPtr longs(int type, const std::vector<long long>& values) {
  VectorPtr v = Util::createVector(type, 0, static_cast<INDEX>(values.size()));
  if (!values.empty()) v->appendLong(values.data(), static_cast<int>(values.size()));
  return v;
}

VectorPtr doubles(const std::vector<double>& values) {
  VectorPtr v = Util::createVector(DT_DOUBLE, 0, static_cast<INDEX>(values.size()));
  if (!values.empty()) v->appendDouble(values.data(), static_cast<int>(values.size()));
  return v;
}

// Rows of `levels` values each.
VectorPtr arrays(VectorPtr values, size_t rows, int levels) {
  // An array vector is cut by cumulative end offsets: 3 rows of 10 levels give 10, 20, 30.
  // `values` must hold exactly rows * levels entries, and that product must fit an int.
  VectorPtr ends = Util::createVector(DT_INT, static_cast<INDEX>(rows));
  for (size_t r = 0; r < rows; ++r) ends->setInt(static_cast<INDEX>(r), static_cast<int>((r + 1) * static_cast<size_t>(levels)));
  return VectorPtr(new ArrayVector(ends, values));
}

}  // namespace snapshot_rows_detail

using namespace snapshot_rows_detail;

// All vectors are emptied together: columns takes the row count from symbols_ alone, so a leftover
// value would shift a column against the others.
void SnapshotRows::clear() {
  for (auto* v : {&times_, &totalBid_, &totalOffer_, &bidQtys_, &offerQtys_}) v->clear();
  for (auto* v : {&avgBid_, &avgOffer_, &bidPrices_, &offerPrices_, &last_, &high_, &low_}) v->clear();
  symbols_.clear();
}

void SnapshotRows::add(const std::string& symbol, long long time, const DepthBook& depth) {
  symbols_.push_back(symbol);
  times_.push_back(time);
  avgBid_.push_back(perShare(depth.activeBuyAmount, depth.activeBuyQty));
  avgOffer_.push_back(perShare(depth.activeSellAmount, depth.activeSellQty));
  totalBid_.push_back(depth.activeBuyQty);
  totalOffer_.push_back(depth.activeSellQty);
  // Pads with zeros past the entries a side holds, since every row must add exactly levels_
  // values: with 10 levels and 3 bids, entries 3 to 9 are 0. A price of 10250 is written as 10.25.
  for (int i = 0; i < levels_; ++i) {
    size_t at = static_cast<size_t>(i);
    bool bid = at < depth.bids.size(), ask = at < depth.asks.size();
    bidPrices_.push_back(bid ? static_cast<double>(depth.bids[at].price) / 1000.0 : 0.0);
    bidQtys_.push_back(bid ? depth.bids[at].qty : 0);
    offerPrices_.push_back(ask ? static_cast<double>(depth.asks[at].price) / 1000.0 : 0.0);
    offerQtys_.push_back(ask ? depth.asks[at].qty : 0);
  }
  last_.push_back(static_cast<double>(depth.lastPrice) / 1000.0);
  high_.push_back(static_cast<double>(depth.highPrice) / 1000.0);
  low_.push_back(static_cast<double>(depth.lowPrice) / 1000.0);
}

std::vector<ConstantPtr> SnapshotRows::columns() const {
  size_t rows = symbols_.size();
  VectorPtr symbols = Util::createVector(DT_STRING, 0, static_cast<INDEX>(rows));
  if (rows) symbols->appendString(symbols_.data(), static_cast<int>(rows));
  return {symbols,
          longs(DT_TIMESTAMP, times_),
          doubles(avgBid_),
          doubles(avgOffer_),
          longs(DT_LONG, totalBid_),
          longs(DT_LONG, totalOffer_),
          arrays(doubles(bidPrices_), rows, levels_),
          arrays(longs(DT_LONG, bidQtys_), rows, levels_),
          arrays(doubles(offerPrices_), rows, levels_),
          arrays(longs(DT_LONG, offerQtys_), rows, levels_),
          doubles(last_),
          doubles(high_),
          doubles(low_)};
}

void SnapshotRows::appendTo(const TablePtr& table) const {
  std::vector<ConstantPtr> values = columns();
  INDEX inserted = 0;
  std::string errMsg;
  bool ok;
  // The columns are built before the lock is taken, which keeps the locked stretch down to the
  // append. A table that returns no lock is appended to directly.
  if (std::recursive_mutex* lock = table->getLock()) {
    std::unique_lock<std::recursive_mutex> held = lockBlocking(*lock);
    ok = table->append(values, inserted, errMsg);
  } else {
    ok = table->append(values, inserted, errMsg);
  }
  if (!ok) throw RuntimeException("append snapshot Table Fail for " + errMsg);
}

}  // namespace vlm::MatchingEnginePlugin
