// The pending ticks of one exchange in the replay of text messages, kept as the stock
// tick simulator takes them (symbol, tick, price) until the replay hands them over.
//
// A body of the tick layout whose fields all have their common form (text, plain
// integers, plain decimals) is read here (see tick_body_reader.h); the caller reads any other body
// with the layout's QuotationHandler, which decides its values or refuses it, and takes
// the row from there. Both give the same values for the same body.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine/types/data_type.h"
#include "plugins/backtest/stock/symbol_places.h"
#include "plugins/matching_engine/stock_tick/stock_tick_quote.h"

namespace vlm {
class QuotationHandler;
}

namespace vlm::BacktestPlugin {

class ReplayedTicks {
 public:
  ReplayedTicks() = default;
  // Pending ticks point into their own table of places.
  ReplayedTicks(const ReplayedTicks&) = delete;
  ReplayedTicks& operator=(const ReplayedTicks&) = delete;

  struct Tick {
    std::string symbol;
    MatchingEnginePlugin::StockTickQuote quote;  // the price field is left to the simulator
    double price = 0;
    // Where the simulator found the symbol's handler last (see SymbolPlaces).
    MatchingEnginePlugin::HandlerPlace* place = nullptr;
  };

  // Reads `body` (symbol, symbolSource, timestamp, sourceType, orderType, price, qty,
  // buyNo, sellNo, direction, channelNo, seqNum) into a new pending tick; false, with
  // nothing added, when a field is not in its common form or the body has another number
  // of fields.
  bool appendPlain(std::string_view body);
  // Adds pending row `row` of `handler` (of the tick layout) as a tick.
  void appendFrom(const QuotationHandler& handler, INDEX row);
  size_t size() const noexcept { return size_; }
  const Tick& operator[](size_t i) const noexcept { return ticks_[i]; }
  // Empties the ticks; their storage is kept for the next ones.
  void clear() noexcept { size_ = 0; }

 private:
  Tick& next() {
    if (size_ == ticks_.size()) ticks_.emplace_back();
    return ticks_[size_];
  }

  std::vector<Tick> ticks_;
  SymbolPlaces places_;
  size_t size_ = 0;
};

}  // namespace vlm::BacktestPlugin
