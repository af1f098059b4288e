// The frame the stock and futures bar simulators share (MidLowSnapshotEngine,
// FuturesMidLowSnapshotEngine): inserted bars are read row by row at the engine's price
// scale and handed to the handler of the row's symbol, the backtester hands bars over one
// by one (processQuote), and open orders carry no queue columns. Each engine adds its
// user-order reading.
#pragma once

#include <memory>
#include <string>

#include "plugins/matching_engine/core/checked_tables.h"
#include "plugins/matching_engine/core/matching_engine_imp.h"
#include "plugins/matching_engine/stock_bar/bar_rows.h"

namespace vlm::MatchingEnginePlugin {

template <class Handler, class Bar>
class BarEngine : public SymbolHandlerEngine<Handler> {
 public:
  using Base = SymbolHandlerEngine<Handler>;
  using typename Base::HandlerPtr;
  using typename Base::Price;

  BarEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
            const EngineArgument& argument, const SimulatorOptions& options, double priceScale);

  void appendQuotes(const ConstantPtr& data) override;
  // One bar of one symbol, as the backtester hands it over. Takes the engine mutex, so
  // Python may use the simulator meanwhile.
  void processQuote(const std::string& symbol, const Bar& bar);
  // The same, reaching the symbol's handler through the caller's remembered `place`
  // (see HandlerPlace), which is refreshed when it no longer holds.
  void processQuote(const std::string& symbol, const Bar& bar, HandlerPlace& place);
  double getPriceScale() const noexcept { return priceScale; }

 protected:
  HandlerPtr createHandler(const std::string& symbol) override;
  Price toLimitPrice(double price) const override;

  double priceScale;  // 1000, or the futures exchange's scale
};

template <class Handler, class Bar>
BarEngine<Handler, Bar>::BarEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                                   const EngineArgument& argument, const SimulatorOptions& engineOptions,
                                   double scale)
    : Base(name, "MATCHING_ENGINE_SNAP", user, schemaTable, argument, engineOptions), priceScale(scale) {
  // Bars have no queue: the open-order table never carries position columns.
  this->openOrderNames = SimulatorManager::OPEN_ORDER_NAMES;
  this->openOrderTypes = SimulatorManager::OPEN_ORDER_TYPES;
}

template <class Handler, class Bar>
typename BarEngine<Handler, Bar>::HandlerPtr BarEngine<Handler, Bar>::createHandler(const std::string& symbol) {
  return std::make_shared<Handler>(symbol, this->handlerContext());
}

template <class Handler, class Bar>
typename BarEngine<Handler, Bar>::Price BarEngine<Handler, Bar>::toLimitPrice(double price) const {
  return scalePrice(price, priceScale);
}

template <class Handler, class Bar>
void BarEngine<Handler, Bar>::processQuote(const std::string& symbol, const Bar& bar) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  this->getOrCreateHandler(symbol)->onBar(bar);
}

template <class Handler, class Bar>
void BarEngine<Handler, Bar>::processQuote(const std::string& symbol, const Bar& bar, HandlerPlace& place) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  this->handlerAt(symbol, place).onBar(bar);
}

template <class Handler, class Bar>
void BarEngine<Handler, Bar>::appendQuotes(const ConstantPtr& data) {
  std::unique_lock<Mutex> lock = lockBlocking(this->engineMutex());
  TablePtr table = toCheckedBarQuoteTable(this->engineArgument, data);
  const auto& index = std::get<MidLowFreqTableIndex>(this->engineArgument.quoteIndex);
  ResultSet rows(table);
  Bar bar;
  std::string symbol;
  for (INDEX r = 0; r < rows.rows(); ++r) {
    readBarRow(rows, r, index, priceScale, bar, symbol);
    this->getOrCreateHandler(symbol)->onBar(bar);
  }
}

}  // namespace vlm::MatchingEnginePlugin
