#include "plugins/backtest/stock/replayed_ticks.h"

#include <climits>

#include "engine/plugin_bases/quotation/message_columns.h"
#include "engine/plugin_bases/quotation/plain_fields.h"
#include "engine/plugin_bases/quotation/quotation_handler.h"
#include "plugins/backtest/stock/held_symbol.h"

namespace vlm::BacktestPlugin {

namespace replayed_ticks_detail {

// The columns of the tick layout.
enum TickColumn : int {
  TICK_SYMBOL = 0,
  TICK_TIME = 2,
  TICK_SOURCE_TYPE = 3,
  TICK_ORDER_TYPE = 4,
  TICK_PRICE = 5,
  TICK_QTY = 6,
  TICK_BUY_NO = 7,
  TICK_SELL_NO = 8,
  TICK_DIRECTION = 9,
  TICK_SEQ_NUM = 11,
};

int intValue(long long v) { return v == LONG_NULL ? INT_NULL : static_cast<int>(v); }

// Reads the fields of one body in order; `at` becomes nullptr at the first field that is
// not in its common form, and every later read then fails too.
class PlainFieldReader {
 public:
  explicit PlainFieldReader(std::string_view body) : at_(body.data()), end_(body.data() + body.size()) {}

  std::string_view text() {
    if (!at_) return {};
    const char* start = at_;
    const char* stop = quotation::MessageColumn::fieldEnd(at_, end_);
    advance(stop);
    return std::string_view(start, static_cast<size_t>(stop - start));
  }
  template <bool longField = false>
  long long integer() {
    long long v = 0;
    if (at_) advance(quotation::readPlainInteger<longField>(at_, end_, v));
    return v;
  }
  // An INT field: its value must fit (the layout's reader refuses the others). The INT
  // null (INT_MIN written out) stays itself, as the layout's reader gives it.
  int smallInteger() {
    // Codes (source and order types, directions) are mostly one digit before a comma.
    if (int digit; oneDigit(digit)) return digit;
    const long long v = integer();
    if (v < INT_MIN || v > INT_MAX) at_ = nullptr;
    return static_cast<int>(v);
  }
  double decimal() {
    double v = 0;
    if (at_) advance(quotation::readPlainDecimal(at_, end_, v));
    return v;
  }
  // Whether every field was read and the last one ended the body.
  bool complete() const { return at_ == end_ && ended_; }

 private:
  // A field of one digit before a comma, read without the general reading; false, with
  // nothing read, for any other field.
  bool oneDigit(int& out) {
    if (!at_ || end_ - at_ < 2 || at_[1] != ',') return false;
    const unsigned digit = static_cast<unsigned>(at_[0]) - '0';
    if (digit > 9) return false;
    at_ += 2;
    out = static_cast<int>(digit);
    return true;
  }
  void advance(const char* stop) {
    if (!stop || ended_) {
      at_ = nullptr;
      return;
    }
    if (stop == end_) {
      ended_ = true;
      at_ = end_;
    } else {
      at_ = stop + 1;
    }
  }

  const char* at_;
  const char* end_;
  bool ended_ = false;
};

}  // namespace replayed_ticks_detail

using namespace replayed_ticks_detail;

bool ReplayedTicks::appendPlain(std::string_view body) {
  PlainFieldReader fields(body);
  Tick& tick = next();
  MatchingEnginePlugin::StockTickQuote& quote = tick.quote;
  const std::string_view symbol = fields.text();
  fields.text();  // symbolSource
  quote.timestamp = fields.integer<true>();
  quote.sourceType = fields.smallInteger();
  quote.orderType = fields.smallInteger();
  tick.price = fields.decimal();
  quote.qty = fields.integer();
  quote.buyNo = fields.integer<true>();
  quote.sellNo = fields.integer<true>();
  quote.isBuy = fields.smallInteger() == 1;
  fields.smallInteger();  // channelNo
  quote.seqNum = fields.integer<true>();
  if (!fields.complete()) return false;
  holdSymbol(tick.symbol, symbol);
  tick.place = &places_.of(symbol);
  ++size_;
  return true;
}

void ReplayedTicks::appendFrom(const QuotationHandler& handler, INDEX row) {
  auto column = [&](int c) -> const quotation::MessageColumn& { return handler.pendingColumn(c); };
  Tick& tick = next();
  MatchingEnginePlugin::StockTickQuote& quote = tick.quote;
  quote.timestamp = column(TICK_TIME).getLong(row);
  quote.sourceType = intValue(column(TICK_SOURCE_TYPE).getLong(row));
  quote.orderType = intValue(column(TICK_ORDER_TYPE).getLong(row));
  tick.price = column(TICK_PRICE).getDouble(row);
  quote.qty = column(TICK_QTY).getLong(row);
  quote.buyNo = column(TICK_BUY_NO).getLong(row);
  quote.sellNo = column(TICK_SELL_NO).getLong(row);
  quote.isBuy = intValue(column(TICK_DIRECTION).getLong(row)) == 1;
  quote.seqNum = column(TICK_SEQ_NUM).getLong(row);
  holdSymbol(tick.symbol, column(TICK_SYMBOL).getText(row));
  tick.place = &places_.of(tick.symbol);
  ++size_;
}

}  // namespace vlm::BacktestPlugin
