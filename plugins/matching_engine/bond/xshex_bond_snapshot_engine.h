// The simulator of bond quotes (data type 3). Quotes and user orders name their channel
// ("X_BOND", "ESP" or "CFFEX_BOND"); the engine keeps one handler per channel and symbol,
// so one symbol on two channels has two independent books. Channel 0 holds handlers made
// by price limits and by the backtester's quote routing.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>

#include "plugins/matching_engine/bond/xshex_bond_snapshot_handler.h"
#include "plugins/matching_engine/core/handler_place.h"
#include "plugins/matching_engine/core/matching_engine_imp.h"

namespace vlm::MatchingEnginePlugin {

class XSHEXBondSnapshotEngine : public MatchingEngineImp {
 public:
  using HandlerPtr = std::shared_ptr<XSHEXBondSnapshotHandler>;
  static constexpr int kChannels = 4;

  XSHEXBondSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                          const EngineArgument& argument, const SimulatorOptions& options,
                          const XBondOrderFlags& flags);

  void finalize() override;
  void reset(bool cancelOrders) override;
  ConstantPtr getAllSymbol() override;
  void resetSymbol(const std::string& symbol) override;
  TablePtr getOpenOrders(const std::string& symbol) override;
  void setSymbolLimitPrice(const std::string& symbol, double upLimitPrice, double downLimitPrice) override;
  void checkSymbolLimitPrice(double upLimitPrice, double downLimitPrice) const override;
  void appendQuotes(const ConstantPtr& data) override;
  ConstantPtr appendUserOrders(const ConstantPtr& data, bool returnIds) override;

  // One quote of the backtester for the symbol's handler of `channel` (0 to 3, else
  // "channel index must be 0 to 3"). Takes the engine mutex.
  void processQuote(const std::string& symbol, const XBondQuote& quote, int channel);
  // The same, reaching the handler through the caller's remembered place for this symbol
  // and channel (see HandlerPlace), which is refreshed when it no longer holds.
  void processQuote(const std::string& symbol, const XBondQuote& quote, int channel, HandlerPlace& place);

 private:
  HandlerPtr getOrCreateHandler(int channel, const std::string& symbol);
  // The handler of `symbol` on `channel` (0 to 3) through `place`, which is refreshed
  // when it no longer holds (see HandlerPlace). The caller holds the engine mutex.
  XSHEXBondSnapshotHandler* placedHandler(int channel, std::string_view symbol, HandlerPlace& place);
  void routeUserOrder(XBondUserOrderRecord& order, const std::string& symbol, int channel);
  std::pair<long long, long long> convertedLimits(double up, double down) const;

  // Starts new handler sets, so that no remembered place reaches a removed handler.
  void renewHandlerSets();

  std::array<std::unordered_map<std::string, HandlerPtr>, kChannels> channels;
  // The handler set of each channel (see HandlerPlace): distinct numbers, so that a place
  // taken on one channel never counts on another.
  std::array<unsigned long long, kChannels> handlerSets_{};
};

}  // namespace vlm::MatchingEnginePlugin
