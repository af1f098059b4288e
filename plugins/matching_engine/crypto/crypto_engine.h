// What the two crypto engines (snapshots; minute and day bars) share over the engine
// frame: prices and quantities as 128-bit decimals at the engine's one decimal scale,
// the decimal open-order columns, the price-limit tables of DECIMAL128 limits, and the
// reading of user orders. Included by the two engine classes only.
#pragma once

#include <string>
#include <vector>

#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/crypto_records.h"
#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/core/result_set.h"

namespace vlm::MatchingEnginePlugin {

// A limit price given as a double, at `scale`: the DOUBLE null is 0 (none); a value
// that does not fit: "price out of range".
int128 decimalLimitPrice(double price, int scale);

// One row of a crypto price-limit table: the limits as stored (an up limit of 0 is
// none). The table has three columns by position (symbol, upLimitPrice, downLimitPrice);
// every row is checked before the caller stores any (8.113 texts).
struct CryptoLimitRow {
  std::string symbol;
  int128 up;
  int128 down;
};
std::vector<CryptoLimitRow> readCryptoLimitTable(const TablePtr& table, int scale);

// Reads crypto user orders from a checked user-order table row by row. A new order takes
// its id from `nextOrderId`; a cancel request (type 6) keeps the id it names and has no
// user order id (the LONG null). The orders of one table are received together: each
// takes the wall clock read when the reader was made.
class CryptoUserOrderReader {
 public:
  CryptoUserOrderReader(const TablePtr& table, const EngineArgument& argument, long long clockOffset,
                        bool withTimeInForce);
  INDEX rows() const { return rows_.rows(); }
  void read(INDEX row, UserOrderRecord& order, std::string& symbol, long long& nextOrderId);

 private:
  ResultSet rows_;
  CryptoUserOrderTableIndex index_;
  bool keepUserOrderId_;
  long long receiveTime_;  // the wall clock (ns, plus the offset) when the table came
  bool withTimeInForce_;
};

template <class Handler>
class CryptoEngine : public SymbolHandlerEngine<Handler> {
 public:
  using Base = SymbolHandlerEngine<Handler>;
  using typename Base::HandlerPtr;
  using typename Base::Price;

  CryptoEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
               const EngineArgument& argument, const SimulatorOptions& options, int scale, bool withTimeInForce)
      : Base(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, options), withTimeInForce_(withTimeInForce) {
    this->decimalScale = scale;
    this->openOrderScales.assign(this->openOrderTypes.size(), scale);
  }

  int getDecimalScale() const noexcept { return this->decimalScale; }

  // A limit table of DECIMAL128 limits at the engine's scale. Every row is checked
  // before any is stored, so a bad row changes no limit and creates no handler.
  void setLimitData(const TablePtr& table) override {
    std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
    std::vector<CryptoLimitRow> rows = readCryptoLimitTable(table, this->decimalScale);
    for (const CryptoLimitRow& row : rows) this->getOrCreateHandler(row.symbol)->setLimitPrices(row.up, row.down);
  }

  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override {
    std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
    TablePtr table = toCheckedTable(data);
    CryptoUserOrderReader reader(table, this->engineArgument, this->clockOffset, withTimeInForce_);
    std::vector<long long> ids;
    ids.reserve(static_cast<size_t>(reader.rows()));
    UserOrderRecord order;
    std::string symbol;
    for (INDEX r = 0; r < reader.rows(); ++r) {
      reader.read(r, order, symbol, this->nextOrderId);
      ids.push_back(order.orderId);
      this->getOrCreateHandler(symbol)->insertAndFlush(order);
    }
    if (!returnIds) return MatchEngine::void_;
    VectorPtr out = Util::createVector(DT_LONG, 0, static_cast<INDEX>(ids.size()));
    if (!ids.empty()) out->appendLong(ids.data(), static_cast<int>(ids.size()));
    return out;
  }

  // One order of the backtester (orderId, orderType, orderQty, workingPrice, direction,
  // timeInForce and timestamp filled). Takes the engine mutex.
  void insertUserOrder(const std::string& symbol, UserOrderRecord& order) {
    std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
    order.isBuy = order.direction == 1 || order.direction == 4;
    order.receiveTime = Util::getNanoEpochTime() + this->clockOffset;
    order.openQty = order.orderQty;
    order.limitPrice = order.workingPrice;
    this->getOrCreateHandler(symbol)->insertAndFlush(order);
  }

 protected:
  HandlerPtr createHandler(const std::string& symbol) override {
    return std::make_shared<Handler>(symbol, this->handlerContext());
  }
  Price toLimitPrice(double price) const override { return decimalLimitPrice(price, this->decimalScale); }
  TablePtr toCheckedTable(const ConstantPtr& data) const {
    return toCheckedCryptoUserOrderTable(this->engineArgument, data, this->decimalScale, withTimeInForce_);
  }

 private:
  bool withTimeInForce_;
};

}  // namespace vlm::MatchingEnginePlugin
