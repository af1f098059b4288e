// The simulator of crypto minute bars (data type 14) and day bars (15). Inserted bars
// and user orders are read row by row and handed to the handler of the row's symbol.
#pragma once

#include "plugins/matching_engine/crypto/crypto_bar_handler.h"
#include "plugins/matching_engine/crypto/crypto_engine.h"

namespace vlm::MatchingEnginePlugin {

class CryptoMidLowSnapshotEngine : public CryptoEngine<CryptoMidLowSnapshotHandler> {
 public:
  CryptoMidLowSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                             const EngineArgument& argument, const SimulatorOptions& options, int decimalScale);

  void appendQuotes(const ConstantPtr& data) override;
  // One bar of the backtester. Takes the engine mutex.
  void processQuote(const std::string& symbol, const CryptoBarQuote& bar);
};

}  // namespace vlm::MatchingEnginePlugin
