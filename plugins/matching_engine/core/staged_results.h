// Order results of one symbol kept column by column until they are written: one array
// per value a row carries (prices DOUBLE, quantities LONG), so that the rows go into the
// order-details table by a copy of each array rather than field by field from records.
// Every row shows the handler's symbol; its queue-position cells are null. Only the
// values of the optional column groups the table has are kept (the others are never
// written).
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/values/constant.h"

namespace vlm::MatchingEnginePlugin {

class StagedResults {
 public:
  // The values of one row.
  struct Row {
    long long orderId;
    int direction;
    long long sendingTime;
    double limitPrice;
    long long orderQty;
    long long tradeTime;
    double tradePrice;
    long long tradeQty;
    int status;
    long long receiveTime;
    long long extraLong;
    int extraInt;
    long long seqNum;
    long long insertTime;
    long long startMatchTime;
    long long endMatchTime;
  };

  StagedResults() = default;
  // Rows of `symbol` (viewed: it must outlive the rows) for a table of `layout`.
  StagedResults(std::string_view symbol, const OrderDetailLayout& layout)
      : symbol_(symbol),
        extraLong_(layout.extraLong),
        rejectInfo_(layout.rejectInfo),
        extraInt_(layout.extraInt),
        seqNum_(layout.seqNum),
        latency_(layout.latency) {}

  INDEX rows() const noexcept { return rows_; }
  bool empty() const noexcept { return rows_ == 0; }
  std::string_view symbol() const noexcept { return symbol_; }
  // Appends a row; `message` is its reject text (empty for most).
  // (Inlined: the caller's row goes straight into the arrays.)
  [[gnu::always_inline]] void add(const Row& row, const std::string& message) {
    if (rows_ == capacity_) grow();
    const auto i = static_cast<size_t>(rows_);
    orderId_[i] = row.orderId;
    direction_[i] = row.direction;
    sendingTime_[i] = row.sendingTime;
    limitPrice_[i] = row.limitPrice;
    orderQty_[i] = row.orderQty;
    tradeTime_[i] = row.tradeTime;
    tradePrice_[i] = row.tradePrice;
    tradeQty_[i] = row.tradeQty;
    status_[i] = row.status;
    receiveTime_[i] = row.receiveTime;
    if (extraLong_) extraLongs_[i] = row.extraLong;
    if (extraInt_) extraInts_[i] = row.extraInt;
    if (seqNum_) seqNums_[i] = row.seqNum;
    if (latency_) {
      insertTime_[i] = row.insertTime;
      startMatchTime_[i] = row.startMatchTime;
      endMatchTime_[i] = row.endMatchTime;
    }
    if (rejectInfo_ && !message.empty()) messages_.emplace_back(rows_, message);
    ++rows_;
  }
  // Forgets the rows (the arrays keep their room).
  void clear() noexcept {
    rows_ = 0;
    messages_.clear();
  }
  void swap(StagedResults& other) noexcept { std::swap(*this, other); }

  // The columns' values, rows [0, rows()) (those of a group the layout lacks are unset).
  const long long* orderIds() const noexcept { return orderId_.data(); }
  const int* directions() const noexcept { return direction_.data(); }
  const long long* sendingTimes() const noexcept { return sendingTime_.data(); }
  const double* limitPrices() const noexcept { return limitPrice_.data(); }
  const long long* orderQtys() const noexcept { return orderQty_.data(); }
  const long long* tradeTimes() const noexcept { return tradeTime_.data(); }
  const double* tradePrices() const noexcept { return tradePrice_.data(); }
  const long long* tradeQtys() const noexcept { return tradeQty_.data(); }
  const int* statuses() const noexcept { return status_.data(); }
  const long long* receiveTimes() const noexcept { return receiveTime_.data(); }
  const long long* extraLongs() const noexcept { return extraLongs_.data(); }
  const int* extraInts() const noexcept { return extraInts_.data(); }
  const long long* seqNums() const noexcept { return seqNums_.data(); }
  const long long* insertTimes() const noexcept { return insertTime_.data(); }
  const long long* startMatchTimes() const noexcept { return startMatchTime_.data(); }
  const long long* endMatchTimes() const noexcept { return endMatchTime_.data(); }
  // The reject texts, by row in row order (rows without one are left out).
  const std::vector<std::pair<INDEX, std::string>>& messages() const noexcept { return messages_; }

  // Appends the rows to `records` as the records the handler would have reported
  // (`Record`: StockOrderDetail or FuturesOrderDetail), in row order.
  template <class Record>
  void appendTo(std::vector<Record>& records) const {
    auto message = messages_.begin();
    for (INDEX r = 0; r < rows_; ++r) {
      const auto i = static_cast<size_t>(r);
      Record& d = records.emplace_back();
      d.orderId = orderId_[i];
      d.symbol = symbol_;
      d.direction = direction_[i];
      d.sendingTime = sendingTime_[i];
      d.limitPrice = limitPrice_[i];
      d.orderQty = orderQty_[i];
      d.tradeTime = tradeTime_[i];
      d.tradePrice = tradePrice_[i];
      d.tradeQty = tradeQty_[i];
      d.status = status_[i];
      d.receiveTime = receiveTime_[i];
      if (extraLong_) d.extraLong = extraLongs_[i];
      if (message != messages_.end() && message->first == r) d.rejectInfo = (message++)->second;
      d.openVolumeWithBetterPrice = d.openVolumeWithWorsePrice = d.openVolumeAtOrderPrice =
          d.priorOpenVolumeAtOrderPrice = LONG_NULL;
      d.depthWithBetterPrice = LONG_NULL;
      if (extraInt_) d.extraInt = extraInts_[i];
      d.seqNum = seqNum_ ? seqNums_[i] : LONG_NULL;
      if (latency_) {
        d.insertTime = insertTime_[i];
        d.startMatchTime = startMatchTime_[i];
        d.endMatchTime = endMatchTime_[i];
      }
    }
  }

 private:
  // (The capacity changes only once every array has grown: an array that could not
  // leaves the rows as they were.)
  void grow() {
    const INDEX capacity = capacity_ == 0 ? 64 : capacity_ * 2;
    const auto n = static_cast<size_t>(capacity);
    for (auto* v : {&orderId_, &sendingTime_, &orderQty_, &tradeTime_, &tradeQty_, &receiveTime_}) v->resize(n);
    for (auto* v : {&direction_, &status_}) v->resize(n);
    limitPrice_.resize(n);
    tradePrice_.resize(n);
    if (extraLong_) extraLongs_.resize(n);
    if (extraInt_) extraInts_.resize(n);
    if (seqNum_) seqNums_.resize(n);
    if (latency_)
      for (auto* v : {&insertTime_, &startMatchTime_, &endMatchTime_}) v->resize(n);
    capacity_ = capacity;
  }

  std::string_view symbol_;
  bool extraLong_ = false;
  bool rejectInfo_ = false;
  bool extraInt_ = false;
  bool seqNum_ = false;
  bool latency_ = false;
  INDEX rows_ = 0;
  INDEX capacity_ = 0;
  std::vector<long long> orderId_, sendingTime_, orderQty_, tradeTime_, tradeQty_, receiveTime_;
  std::vector<int> direction_, status_;
  std::vector<double> limitPrice_, tradePrice_;
  std::vector<long long> extraLongs_;
  std::vector<int> extraInts_;
  std::vector<long long> seqNums_, insertTime_, startMatchTime_, endMatchTime_;
  std::vector<std::pair<INDEX, std::string>> messages_;
};

}  // namespace vlm::MatchingEnginePlugin
