/*
 * Turns limit prices, limit tables and user-order rows into 128-bit decimals at the engine's
 * scale. The limit table is read into a complete list, with any bad row throwing before the caller
 * gets anything to store. The order reader instead works a row at a time, with the caller keeping
 * one record and one id counter across the rows.
 */
#include "plugins/matching_engine/crypto/crypto_engine.h"

#include <cmath>

#include "engine/values/decimal_math.h"
#include "engine_support/exceptions.h"
#include "plugins/matching_engine/core/short_text.h"

namespace vlm::MatchingEnginePlugin {

namespace crypto_engine_detail {

// A limit column as decimals at the engine's scale (a null is 0: none).
std::vector<int128> limitColumn(const ConstantPtr& column, const char* name, int scale) {
  if (!column->isVector() || column->getType() != DT_DECIMAL128)
    throw RuntimeException(std::string("the ") + name + " column must be a decimal128 vector");
  // The same stored integer means different prices at different scales: 1.5 is 150 at scale 2 but
  // 1500 at scale 3. A column at another scale is therefore refused.
  if (column->getScale() != scale)
    throw RuntimeException(std::string("the scale of ") + name + " must be equal to the config scale");
  std::vector<int128> values(static_cast<size_t>(column->size()));
  if (!values.empty()) column->getDecimal128(0, static_cast<int>(values.size()), scale, values.data());
  for (int128& v : values)
    if (v == DECIMAL128_NULL) v = 0;
  return values;
}

}  // namespace crypto_engine_detail

using namespace crypto_engine_detail;

int128 decimalLimitPrice(double price, int scale) {
  if (price == DOUBLE_NULL) return 0;
  // Rounds halves away from zero: 1.23456 at scale 4 becomes 12345.6 and then 12346.
  long double scaled = std::round(static_cast<long double>(price) * std::pow(10.0L, scale));
  // Casting a floating value that does not fit an int128 is undefined, so the range is tested
  // first. The bounds lie just inside the type's limits of about 1.701e38, which also keeps the
  // result clear of the decimal null, the most negative value. NaN and infinity fail the isfinite
  // test.
  if (!std::isfinite(scaled) || scaled <= -1.7e38L || scaled >= 1.7e38L) throw RuntimeException("price out of range");
  return static_cast<int128>(scaled);
}

std::vector<CryptoLimitRow> readCryptoLimitTable(const TablePtr& table, int scale) {
  if (table->columns() != 3) throw RuntimeException("the columns of data must be equal to 3");
  ConstantPtr symbols = table->getColumn(0);
  if (!symbols->isVector() || (symbols->getType() != DT_STRING && symbols->getType() != DT_SYMBOL))
    throw RuntimeException("the symbol column must be a string vector or symbol vector");
  ConstantPtr upColumn = table->getColumn(1);
  ConstantPtr downColumn = table->getColumn(2);
  if (!upColumn->isVector() || upColumn->getType() != DT_DECIMAL128)
    throw RuntimeException("the upLimitPrice column must be a decimal128 vector");
  if (!downColumn->isVector() || downColumn->getType() != DT_DECIMAL128)
    throw RuntimeException("the downLimitPrice column must be a decimal128 vector");
  std::vector<int128> ups = limitColumn(upColumn, "upLimitPrice", scale);
  std::vector<int128> downs = limitColumn(downColumn, "downLimitPrice", scale);
  std::vector<CryptoLimitRow> rows;
  rows.reserve(static_cast<size_t>(symbols->size()));
  for (INDEX i = 0; i < symbols->size(); ++i) {
    CryptoLimitRow row{symbols->getString(i), ups[static_cast<size_t>(i)], downs[static_cast<size_t>(i)]};
    // An up limit of 0, which a null has also become by now, turns into the largest value and so
    // never binds. It must skip the order check: up 0 with down 500 is a valid row with a down
    // limit only, yet 0 < 500 would refuse it.
    if (row.up == 0)
      row.up = INT128_MAX_VALUE;
    else if (row.up < row.down)
      throw RuntimeException("upLimitPrice must be not less than downLimitPrice");
    rows.push_back(std::move(row));
  }
  return rows;
}

CryptoUserOrderReader::CryptoUserOrderReader(const TablePtr& table, const EngineArgument& argument,
                                             long long clockOffset, bool withTimeInForce)
    : rows_(table),
      index_(std::get<CryptoUserOrderTableIndex>(argument.userOrderIndex)),
      keepUserOrderId_(argument.config.extraLongColumn),
      receiveTime_(Util::getNanoEpochTime() + clockOffset),
      withTimeInForce_(withTimeInForce) {}

void CryptoUserOrderReader::read(INDEX row, UserOrderRecord& order, std::string& symbol, long long& nextOrderId) {
  rows_.setRow(row);
  // The caller reuses the record, and some fields below are set only under a condition. Without
  // the reset, timeInForce or userOrderId could carry over from the row before.
  order = UserOrderRecord();
  std::string_view text = rows_.getString(index_.symbol);
  keepText(symbol, text);
  order.orderType = rows_.getInt(index_.orderType);
  order.timestamp = rows_.getTime(index_.timestamp);
  order.direction = rows_.getInt(index_.direction);
  // Directions 1 and 4 count as buys and any other code as a sell. CryptoEngine::insertUserOrder
  // repeats this test, so change both together.
  order.isBuy = order.direction == 1 || order.direction == 4;
  order.receiveTime = receiveTime_;
  long long idColumn = rows_.getLong(index_.orderId);
  if (order.orderType == 6) {
    order.orderId = idColumn;
    order.userOrderId = LONG_NULL;
  } else {
    // Only new orders use up an id: with the counter at 7, a new order takes 7 and leaves 8, while
    // a cancel request leaves it at 7.
    order.orderId = nextOrderId++;
    if (keepUserOrderId_) order.userOrderId = idColumn;
  }
  int128 price = rows_.getDecimal128(index_.price);
  // A null price becomes 0, but the quantity below is passed on as read.
  order.workingPrice = order.limitPrice = price == DECIMAL128_NULL ? 0 : price;
  order.orderQty = order.openQty = rows_.getDecimal128(index_.orderQty);
  // The column is read only for engines made with time in force; the bar engine passes false.
  if (withTimeInForce_) order.timeInForce = rows_.getInt(index_.timeInForce);
}

}  // namespace vlm::MatchingEnginePlugin
