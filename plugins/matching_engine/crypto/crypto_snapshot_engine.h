// The simulator of crypto level-2 snapshots (data type 13). Inserted snapshots and user
// orders are read row by row and handed to the handler of the row's symbol.
#pragma once

#include <cstddef>
#include <vector>

#include "plugins/matching_engine/crypto/crypto_engine.h"
#include "plugins/matching_engine/crypto/crypto_snapshot_handler.h"

namespace vlm::MatchingEnginePlugin {

// The levels of one side of a snapshot, up to its first null price: a null price is no
// level, and the levels after it are not read (as on stock and futures snapshots). The
// quantities are cut at the same level.
void copySnapshotSide(const int128* prices, size_t priceCount, const int128* qtys, size_t qtyCount,
                      std::vector<int128>& outPrices, std::vector<int128>& outQtys);

class CryptoSnapshotEngine : public CryptoEngine<CryptoSnapshotHandler> {
 public:
  CryptoSnapshotEngine(const std::string& name, const std::string& user, const TablePtr& schemaTable,
                       const EngineArgument& argument, const SimulatorOptions& options, int decimalScale);

  void appendQuotes(const ConstantPtr& data) override;
  // One snapshot of the backtester; its level lists are taken over. Takes the engine
  // mutex.
  void processQuote(const std::string& symbol, CryptoSnapshotQuote& snapshot);
};

}  // namespace vlm::MatchingEnginePlugin
