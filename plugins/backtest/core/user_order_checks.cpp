// Submitted orders: the message checked against its layout and turned into order
// records, and the checks an asset engine runs before it admits an order. A message that
// breaks its layout fails the submission; a well-formed order that cannot be accepted is
// refused with a reason and reported to onOrder.
#include <climits>
#include <cmath>
#include <optional>
#include <typeinfo>

#include "engine/plugin_bases/matching/order_time.h"
#include "engine/types/data_type.h"
#include "engine/util/util.h"
#include "engine/values/any_vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/symbol_codes.h"
#include "plugins/backtest/core/backtest_engine.h"
#include "plugins/backtest/core/order_field_buffers.h"
#include "plugins/matching_engine/core/refusal_messages.h"

namespace vlm::BacktestPlugin {

namespace user_order_checks {

// Field ids of the message layouts.
enum OrderMessageField : int {
  F_SYMBOL = 0, F_SYMBOL_SOURCE = 1, F_TIMESTAMP = 2, F_ORDER_TYPE = 3, F_PRICE = 4, F_STOP_PRICE = 5, F_ORDER_QTY = 6,
  F_DIRECTION = 7, F_TIME_IN_FORCE = 8, F_TAKE_PROFIT_PRICE = 9, F_SLIPPAGE = 10, F_EXPIRE_TIME = 11, F_SETTL_TYPE = 12,
  F_BID_OFFSET_FLAG = 13, F_BID_PRICE = 14, F_BID_QTY = 15, F_ASK_OFFSET_FLAG = 16, F_ASK_PRICE = 17, F_ASK_QTY = 18,
  F_CHANNEL = 20,
};

struct Layout {
  const std::vector<int>* fields;
  const std::vector<int>* categories;
  const std::string* message;
};

const std::vector<int> stockFields = {F_SYMBOL, F_TIMESTAMP, F_ORDER_TYPE, F_PRICE, F_ORDER_QTY, F_DIRECTION};
const std::vector<int> stockCategories = {LITERAL, TEMPORAL, INTEGRAL, FLOATING, INTEGRAL, INTEGRAL};
const std::string stockMessage =
    "[PLUGIN::BACKTEST] User order msg need symbol, timestamp, order type, price, order quantity and order flag "
    "these six fields.";
const std::vector<int> bondFields = {F_SYMBOL,  F_TIMESTAMP, F_ORDER_TYPE, F_SETTL_TYPE, F_BID_PRICE, F_BID_QTY,
                                     F_ASK_PRICE, F_ASK_QTY,  F_DIRECTION,  19,         F_CHANNEL};
const std::vector<int> bondCategories = {LITERAL,  TEMPORAL, INTEGRAL, INTEGRAL, FLOATING, INTEGRAL,
                                         FLOATING, INTEGRAL, INTEGRAL, INTEGRAL, LITERAL};
const std::string bondMessage =
    "[PLUGIN::BACKTEST] User order msg need symbol, timestamp, orderType, settlType, bidPrice, bidQty, askPrice, "
    "askQty, direction, orderId and channel these eleven fields.";

Layout layoutOf(const BacktestConfig& config, int algoOrderType) {
  if (algoOrderType == 8)
    return {&quoteAlgoOrderMsgFieldSlots, &quoteAlgoOrderMsgFieldCategories, &quoteAlgoOrderMsgFieldsMessage};
  if (config.multiAssetSubEngine || algoOrderType == 5 || algoOrderType == 6)
    return {&algoOrderMsgFieldSlots, &algoOrderMsgFieldCategories, &algoOrderMsgFieldsMessage};
  switch (config.strategyGroup) {
    case STOCK_GROUP:
    case MARGIN_GROUP:
      return {&stockFields, &stockCategories, &stockMessage};
    case FUTURES_GROUP:
    case OPTION_GROUP:
      return {&userOrderMsgFieldSlots, &userOrderMsgFieldCategories, &userOrderMsgFieldsMessage};
    case BOND_GROUP:
      return {&bondFields, &bondCategories, &bondMessage};
    default:
      throwBacktestError("Invalid strategy group during extract user order info.");
  }
}

// Whether `orderType` is outside 0..10 or the simulator's cancel request 6.
// The account an order of `group` names (getAccountTypeName allowing other groups), made
// once rather than for every submission.
const std::string& orderAccountName(int group) {
  static const std::string stock = getAccountTypeName(STOCK_GROUP, true),
                           futures = getAccountTypeName(FUTURES_GROUP, true),
                           option = getAccountTypeName(OPTION_GROUP, true), other;
  switch (group) {
    case STOCK_GROUP: return stock;
    case FUTURES_GROUP: return futures;
    case OPTION_GROUP: return option;
    default: return other;
  }
}

bool invalidOrderType(int orderType) { return orderType == 6 || static_cast<unsigned>(orderType) > 10; }

// Only Shenzhen symbols take order type 4: the part from the first "." must be ".XSHE".
void checkXsheOrderType(std::string_view symbol, int orderType) {
  if (orderType != 4) return;
  size_t dot = symbol.find('.');
  if (dot == std::string_view::npos || symbol.substr(dot) != ".XSHE")
    throwBacktestError("Only xshe stock support order type 4.");
}

// NaN and the infinities reach the engine as the DOUBLE null (a Python nan or inf in an
// order tuple among them): none is a price.
void checkFinitePrice(double price) {
  if (!std::isfinite(price) || price == DOUBLE_NULL) throwBacktestError("Order price must be a finite number.");
}

// Reads rows [start, start + count) of a field into `buffer`.
template <class T>
void readField(const UserOrderFields& fields, int id, int start, int count, T* buffer) {
  const ConstantPtr& value = fields.at(id);
  bool ok;
  if constexpr (std::is_same_v<T, int>) ok = value->getInt(start, count, buffer);
  else if constexpr (std::is_same_v<T, long long>) ok = value->getLong(start, count, buffer);
  else if constexpr (std::is_same_v<T, double>) ok = value->getDouble(start, count, buffer);
  else ok = value->getString(start, count, buffer);
  if (!ok) throwBacktestError("Invalid user order info, can't read field " + std::to_string(id) + ".");
}

// Reads rows [start, start + count) of the time field `id` (named `name` in messages) into
// `buffer` as milliseconds since the epoch; a time of day or a month is refused.
void readTimeField(const UserOrderFields& fields, int id, const char* name, int start, int count, long long* buffer) {
  const Constant& value = *fields.at(id);
  if (!MatchingEnginePlugin::isOrderTimeType(value.getType()))
    throwBacktestError(MatchingEnginePlugin::orderTimeTypeRefusal(name, value.getType()));
  if (!MatchingEnginePlugin::readOrderTimes(value, start, count, buffer))
    throwBacktestError("Invalid user order info, can't read field " + std::to_string(id) + ".");
}

// Reads rows [start, start + count) of the fields an order of this kind carries into `b`.
void readFields(const UserOrderFields& fields, int start, int m, OrderFieldBuffers& b, bool bilateral, bool bond,
                bool stopOrder, bool withStops) {
  readField(fields, F_SYMBOL, start, m, b.symbol);
  readTimeField(fields, F_TIMESTAMP, "timestamp", start, m, b.timestamp);
  readField(fields, F_ORDER_TYPE, start, m, b.orderType);
  if (!bilateral) {
    readField(fields, F_DIRECTION, start, m, b.direction);
    if (!bond) {
      readField(fields, F_PRICE, start, m, b.price);
      readField(fields, F_ORDER_QTY, start, m, b.orderQty);
    }
  }
  if (bond || bilateral) {
    readField(fields, F_BID_PRICE, start, m, b.bidPrice);
    readField(fields, F_BID_QTY, start, m, b.bidQty);
    readField(fields, F_ASK_PRICE, start, m, b.askPrice);
    readField(fields, F_ASK_QTY, start, m, b.askQty);
  }
  if (bond) {
    readField(fields, F_SETTL_TYPE, start, m, b.settlType);
    readField(fields, F_CHANNEL, start, m, b.channel);
  } else if (bilateral) {
    readField(fields, F_SYMBOL_SOURCE, start, m, b.symbolSource);
    readField(fields, F_BID_OFFSET_FLAG, start, m, b.bidOffsetFlag);
    readField(fields, F_ASK_OFFSET_FLAG, start, m, b.askOffsetFlag);
  }
  if (stopOrder) {
    readField(fields, F_TAKE_PROFIT_PRICE, start, m, b.takeProfitPrice);
    readField(fields, F_SLIPPAGE, start, m, b.slippage);
    readTimeField(fields, F_EXPIRE_TIME, "expireTime", start, m, b.expireTime);
  }
  if (withStops) {
    readField(fields, F_SYMBOL_SOURCE, start, m, b.symbolSource);
    readField(fields, F_STOP_PRICE, start, m, b.stopPrice);
    readField(fields, F_TIME_IN_FORCE, start, m, b.timeInForce);
  }
}

// An order of the stock layout given as one tuple of scalars (how a strategy submits one
// order), read straight into row 0 of `b`: the same reads the field-by-field path makes,
// without its field table. False (nothing to rely on in `b`) for anything else: other
// layouts, vectors, void elements, a field of another category or a time that names no
// moment, which that path reads or refuses with its reason.
bool readOneStockTuple(const ConstantPtr& message, const Layout& layout, OrderFieldBuffers& b) {
  if (layout.fields != &stockFields || message->getForm() != DF_VECTOR || message->getType() != DT_ANY ||
      message->size() != static_cast<INDEX>(stockFields.size()))
    return false;
  // The elements of a plain ANY vector are read where they are; any other gives copies.
  const auto* any = typeid(*message) == typeid(AnyVector) ? static_cast<const AnyVector*>(message.get()) : nullptr;
  ConstantPtr copies[6];
  const Constant* values[6];
  for (INDEX i = 0; i < 6; ++i) {
    if (any) {
      values[i] = any->item(i).get();
    } else {
      copies[i] = message->get(i);
      values[i] = copies[i].get();
    }
    if (!values[i]) return false;
    const Constant& value = *values[i];
    if (!value.isScalar()) return false;
    const int expected = stockCategories[static_cast<size_t>(i)], actual = value.getCategory();
    const bool numbers = (expected == INTEGRAL || expected == FLOATING) && (actual == INTEGRAL || actual == FLOATING);
    if (actual != expected && !numbers) return false;
  }
  return values[0]->getString(0, 1, b.symbol) && MatchingEnginePlugin::isOrderTimeType(values[1]->getType()) &&
         MatchingEnginePlugin::readOrderTimes(*values[1], 0, 1, b.timestamp) &&
         values[2]->getLong(0, 1, b.orderType) && values[3]->getDouble(0, 1, b.price) &&
         values[4]->getLong(0, 1, b.orderQty) && values[5]->getInt(0, 1, b.direction);
}

}  // namespace user_order_checks

using namespace user_order_checks;

bool BacktestEngine::checkAlgoOrderType(int algoOrderType) const {
  const char* needAlgo = "Invalid config: need set enableAlgoOrder to enable order type other than 0.";
  if (algoOrderType == 5 || algoOrderType == 6) {
    if (config.strategyGroup == OPTION_GROUP)
      throwBacktestError("Option backtest only support type 8 and 9 algorithm order.");
    if (!config.enableAlgoOrder) throwBacktestError(needAlgo);
    return true;
  }
  if (algoOrderType == 8 || algoOrderType == 9) {
    if (config.strategyGroup != FUTURES_GROUP && config.strategyGroup != OPTION_GROUP)
      throwBacktestError("Only futures and option backtest support algorithm type 8 and 9.");
    if (config.jit) throwBacktestError("Not support algorithm type 8 and 9 in JIT mode.");
    if (!config.enableAlgoOrder) throwBacktestError(needAlgo);
  }
  return false;
}

void BacktestEngine::checkOrderFields(std::string_view symbol, int direction, int orderType, double price,
                                      long long orderQty) const {
  if (config.strategyGroup == OPTION_GROUP) {
    int maxDirection = config.multiAssetSubEngine ? 5 : 4;
    if (direction < 1 || direction > maxDirection)
      throwBacktestError("Invalid order direction " + std::to_string(direction) + ".");
    if (orderType != 0 && orderType != 5) throwBacktestError("Invalid order type " + std::to_string(orderType) + ".");
    if (config.multiAssetSubEngine) return;
  } else {
    if (direction < 1 || direction > 4)
      throwBacktestError("Invalid order direction " + std::to_string(direction) + ".");
    if (invalidOrderType(orderType)) throwBacktestError("Invalid order type " + std::to_string(orderType) + ".");
    checkXsheOrderType(symbol, orderType);
  }
  if (orderQty <= 0) throwBacktestError("Order qty must greater than zero.");
  checkFinitePrice(price);
  if (price < 0) throwBacktestError("Order price can't less than zero.");
}

void BacktestEngine::extractUserOrderInfo(const ConstantPtr& message, const std::string& label, int algoOrderType,
                                          std::vector<UserOrderInfo>& orders) {
  if (algoOrderType == 8 && config.jit) throwBacktestError("Not support bilateral order in JIT mode yet.");
  const int group = config.strategyGroup;
  Layout layout = layoutOf(config, algoOrderType);
  if (!orderBuffer) orderBuffer = std::make_unique<OrderFieldBuffers>();
  OrderFieldBuffers& b = *orderBuffer;
  // One order in a tuple is read at once; anything else field by field, 1024 rows at a time.
  const bool readAtOnce = readOneStockTuple(message, layout, b);
  // (The field table, 32 values, is made only for the orders read field by field.)
  std::optional<UserOrderFields> fields;
  int n = 1;
  if (!readAtOnce)
    checkUserOrderInfo(fields.emplace(), message, *layout.message, *layout.fields, *layout.categories,
                       userOrderColumnMap, n);
  // A message that fails is refused as a whole: the orders of the batches read before the
  // failing row go, and their ids are given back.
  struct RefusedWhole {
    long long& nextId;
    const long long firstId;
    std::vector<UserOrderInfo>& orders;
    const size_t firstOrder;
    bool read = false;
    ~RefusedWhole() {
      if (read) return;
      nextId = firstId;
      orders.resize(firstOrder);
    }
  } refusedWhole{nextUserOrderId, nextUserOrderId, orders, orders.size()};
  const bool bilateral = algoOrderType == 8;
  const bool bond = group == BOND_GROUP;
  const bool stopOrder = algoOrderType == 5 || algoOrderType == 6;
  // A two-sided order carries no stop price or time in force, whatever the group.
  const bool withStops = !bilateral && (group == FUTURES_GROUP || group == OPTION_GROUP || stopOrder);
  const std::string& account = orderAccountName(group);
  const std::string bilateralAccount = bilateral && !bond ? getAccountTypeName(group) : std::string();
  for (int start = 0; start < n; start += OrderFieldBuffers::ROWS) {
    const int m = std::min(n - start, OrderFieldBuffers::ROWS);
    if (!readAtOnce) readFields(*fields, start, m, b, bilateral, bond, stopOrder, withStops);
    // Every row of the batch is checked before any of its records is made.
    for (int i = 0; i < m; ++i) {
      const std::string& symbol = b.symbol[i];
      // (A null expiry is none; a null order time is no time.)
      if (b.timestamp[i] == LONG_NULL)
        throwBacktestError(MatchingEnginePlugin::orderTimeNullRefusal("timestamp"));
      if (b.orderType[i] < INT_MIN || b.orderType[i] > INT_MAX)
        throwBacktestError("Invalid order type " + std::to_string(b.orderType[i]) + ".");
      const int orderType = static_cast<int>(b.orderType[i]);
      if (group == MARGIN_GROUP) {
        const int direction = b.direction[i];
        if (invalidOrderType(orderType)) throwBacktestError("Invalid order type " + std::to_string(orderType) + ".");
        if (direction < 1 || direction > 8)
          throwBacktestError("Invalid order flag " + std::to_string(direction) + ".");
        if (orderType == 4 && isXSHGSymbol(symbol, false)) throwBacktestError("xshg stock doesn't support order type 4.");
        if (b.orderQty[i] <= 0 && direction != 5)
          throwBacktestError("Order qty must greater than zero in direction " + std::to_string(direction) + ".");
        checkFinitePrice(b.price[i]);
        if (b.price[i] < 0) throwBacktestError("Order price can't less than zero.");
      } else if (bond) {
        if (orderType != 1 && orderType != 3 && orderType != 4 && orderType != 5 && orderType != 7 && orderType != 8)
          throwBacktestError("Only support 1,3,4,5,7,8 order type in bond backtest.");
        // The sides the direction trades must carry a number; the other side is refused
        // later with its own reason.
        const int direction = b.direction[i];
        const bool bidUsed = direction == 1 || direction == 3, askUsed = direction == 2 || direction == 3;
        if (bidUsed) checkFinitePrice(b.bidPrice[i]);
        if (askUsed) checkFinitePrice(b.askPrice[i]);
        // A missing price (NaN reads as the null) on a side the order does not use is left
        // to the engine, which refuses it with that side's reason.
        auto negative = [](double price, bool used) { return price < 0 && (used || price != DOUBLE_NULL); };
        if (negative(b.bidPrice[i], bidUsed) || negative(b.askPrice[i], askUsed))
          throwBacktestError("Bid or ask price can't less than 0.");
        if (b.bidQty[i] < 0 || b.askQty[i] < 0) throwBacktestError("Bid or ask qty can't less than 0.");
        // The sides the direction trades need something to trade.
        if ((bidUsed && b.bidQty[i] == 0) || (askUsed && b.askQty[i] == 0))
          throwBacktestError("Bid or ask qty must greater than zero.");
      } else if (bilateral) {
        if (b.bidOffsetFlag[i] != 1 && b.bidOffsetFlag[i] != 3)
          throwBacktestError("Invalid bid order direction, should be 1 or 3.");
        if (b.askOffsetFlag[i] != 2 && b.askOffsetFlag[i] != 4)
          throwBacktestError("Invalid ask order direction, should be 2 or 4.");
        bool badType = group == OPTION_GROUP ? orderType != 0 && orderType != 5 : invalidOrderType(orderType);
        if (badType)
          throwBacktestError("Invalid order type " + std::to_string(orderType) + " for " + bilateralAccount +
                             " backtest.");
        checkXsheOrderType(symbol, orderType);
        if (b.bidQty[i] <= 0 || b.askQty[i] <= 0)
          throwBacktestError("Order bid qty and ask qty must greater than zero.");
        checkFinitePrice(b.bidPrice[i]);
        checkFinitePrice(b.askPrice[i]);
        if (b.bidPrice[i] < 0 || b.askPrice[i] < 0)
          throwBacktestError("Order bid price and ask price can't less than zero.");
      } else {
        checkOrderFields(symbol, b.direction[i], orderType, b.price[i], b.orderQty[i]);
      }
    }
    for (int i = 0; i < m; ++i) {
      UserOrderInfo& o = orders.emplace_back();
      o.symbol.swap(b.symbol[i]);  // (the buffer is read again before its next use)
      o.label = label;
      o.status = 4;
      o.orderType = static_cast<int>(b.orderType[i]);
      o.orderTime = o.updateTime = b.timestamp[i];
      o.orderId = nextUserOrderId++;
      o.account = account;
      if (bilateral) {
        o.direction = -1;
      } else {
        o.direction = b.direction[i];
        if (!bond) {
          o.price = b.price[i];
          o.orderQty = b.orderQty[i];
        }
      }
      if (bond) {
        o.settlType = b.settlType[i];
        o.channel = b.channel[i];
      }
      if (bond || bilateral) {
        o.bidPrice = b.bidPrice[i];
        o.bidQty = b.bidQty[i];
        o.askPrice = b.askPrice[i];
        o.askQty = b.askQty[i];
      }
      if (bilateral && !bond) {
        o.symbolSource = b.symbolSource[i];
        o.bidOffsetFlag = b.bidOffsetFlag[i];
        o.askOffsetFlag = b.askOffsetFlag[i];
      }
      if (withStops) {
        o.symbolSource = b.symbolSource[i];
        o.stopPrice = b.stopPrice[i];
        o.timeInForce = b.timeInForce[i];
      }
      if (stopOrder) {
        o.takeProfitPrice = b.takeProfitPrice[i];
        o.slippage = b.slippage[i];
        o.expireTime = b.expireTime[i];
      }
      if (algoOrderType == 5 || algoOrderType == 6 || algoOrderType == 8 || algoOrderType == 9)
        o.algoOrderType = algoOrderType;
      if (group == MARGIN_GROUP && (o.direction == 3 || o.direction == 4)) o.pendingOpenQty = o.orderQty;
    }
  }
  refusedWhole.read = true;
}

bool BacktestEngine::checkStopPrices(bool isStopOrder, const UserOrderInfo& order, std::string& reason) const {
  if (isStopOrder) {
    if (order.price <= 0 || order.stopPrice <= 0 || order.takeProfitPrice <= 0)
      reason = "orderPrice, stopPrice and takeProfitPrice must be greater than zero";
    else if (order.direction == 1 && order.stopPrice >= order.takeProfitPrice)
      reason = "takeProfitPrice price must be greater than stopPrice when direction is 1";
    else if (order.direction == 2 && order.takeProfitPrice >= order.stopPrice)
      reason = "takeProfitPrice price must be less than stopPrice when direction is 2";
  }
  return !reason.empty();
}

bool BacktestEngine::checkPriceLimit(const UserOrderInfo& order, int direction, double price,
                                     std::string& reason) const {
  if (config.dataType == 0) return false;
  // A limit order is refused as the simulator refuses it: without a positive price, or
  // priced beyond a price limit (a limit of 0 or less, or none, is none).
  if (order.orderType == 5) {
    const double up = getLastPrice(order.symbol, upLimitPrices), down = getLastPrice(order.symbol, downLimitPrices);
    if (!(price > 0)) {
      reason = MatchingEnginePlugin::NO_LIMIT_PRICE_REFUSAL;
      return true;
    }
    if ((up > 0 && price > up) || (down > 0 && price < down)) {
      reason = MatchingEnginePlugin::PRICE_LIMIT_REFUSAL;
      return true;
    }
  }
  const bool buy = direction == 1 || direction == 4;
  const double limit = getLastPrice(order.symbol, buy ? upLimitPrices : downLimitPrices);
  // A limit of 0 or less (or none) means none: nothing else to look up.
  if (!(limit > 0)) return false;
  auto reached = [&](double p) { return buy ? p >= limit : p <= limit; };
  const char* subject = nullptr;
  if (reached(price)) {
    subject = "The order price";
  } else if (config.dataType == 3) {
    if (reached(getLastPrice(order.symbol, buy ? lowPrices : highPrices))) subject = buy ? "The low price" : "The high price";
  } else if (config.dataType != 4) {
    if (reached(getLastPrice(order.symbol, lastPrices))) subject = "The latest price";
  }
  if (!subject) return false;
  reason = std::string("[PLUGIN::BACKTEST] ") + subject +
           (buy ? " is greater than or equal to the limit up price." : " is less than or equal to the limit down price.");
  return true;
}

void BacktestEngine::checkAlgoOrderDirection(UserOrderInfo& order, long long closableQty) const {
  if (order.direction != 1 && order.direction != 2)
    throwBacktestError("Only support direction 1 and 2 in algorithm type 9 order.");
  if (order.orderQty <= closableQty) order.direction = order.direction == 1 ? 3 : 4;
}

double BacktestEngine::applyMinimumCommission(double fee) const {
  return config.enableMinimumPerTransactionFee && fee < 5 ? 5.0 : fee;
}

}  // namespace vlm::BacktestPlugin
