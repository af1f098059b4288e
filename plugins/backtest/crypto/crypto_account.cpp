// The account object: construction, its book by account type, its trade date and cash,
// its maximum margin ratio and the end of its simulator.
#include "plugins/backtest/crypto/crypto_account.h"

#include "engine/util/util.h"
#include "engine/values/decimal_scalar.h"
#include "plugins/backtest/accounts/future_manager.h"
#include "plugins/backtest/accounts/spot_manager.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/crypto/crypto_margin.h"
#include "plugins/matching_engine/core/plugin_manager.h"

namespace vlm::BacktestPlugin {

// Sets up one account and keeps the basics its other methods lean on. createSecurityManager has to
// run first, because it picks the book that the date, cash and margin methods reach through
// book(), which throws while there is none. The simulator is reached through matchEngine;
// stopMatchEngine stops it and drops that handle, so a second call does nothing.
CryptocurrencyEngine::CryptocurrencyEngine() = default;

// The simulator is not stopped here: dropping the engine stops it first.
CryptocurrencyEngine::~CryptocurrencyEngine() = default;

void CryptocurrencyEngine::createSecurityManager(Heap* callerHeap, const std::string& engineName,
                                                 const BacktestConfig& engineConfig, int accountType, int kind) {
  applyConfig(callerHeap, engineName, engineConfig);
  quoteKind = kind;
  switch (accountType) {
    case SPOT_ACCOUNT:
      accountName = "spot";
      securityManager = std::make_shared<SpotManager>();
      // Zero switches checkMaintenanceMargin off for spot. The member's default, raw 75000000, is
      // 0.75 at scale 8.
      maintenanceMargin = decimal128();
      break;
    case FUTURES_ACCOUNT:
      accountName = "futures";
      securityManager = std::make_shared<FutureManager>();
      break;
    case OPTION_ACCOUNT:
      accountName = "option";
      securityManager = std::make_shared<FutureManager>();
      break;
    default:
      break;
  }
}

SecurityManager& CryptocurrencyEngine::book() const {
  if (!securityManager) throwBacktestError("The account " + name + " has no account type.");
  return *securityManager;
}

void CryptocurrencyEngine::setTradeDate(int date) {
  SecurityManager& b = book();
  tradeDate = date;
  // settleDay stamps the symbols' records with the book's date and the account's record with its
  // own, so both must change together.
  b.tradeDate = date;
}

ConstantPtr CryptocurrencyEngine::getAvailableCash() {
  return ConstantPtr(new Decimal128(decimal128::SCALE, book().cash.raw()));
}

double CryptocurrencyEngine::updateMaxMarginRatio() {
  const SecurityManager& b = book();
  // With cash 100, floating profit 20 and position margin 30, equity is 90, and the ratio is taken
  // from -30 and 90.
  decimal128 equity = (b.cash + b.floatingPnl) - b.positionMargin;
  double ratio = marginRatio(decimal128() - b.positionMargin, equity);
  if (ratio > maxMarginRatio) maxMarginRatio = ratio;
  return maxMarginRatio;
}

void CryptocurrencyEngine::stopMatchEngine() {
  if (!matchEngine) return;
  std::vector<ConstantPtr> arguments{matchEngine};
  MatchingEnginePlugin::MatchingEngineSimulatorPlugin::getPlugin().stopMatchEngine(heap, arguments);
  matchEngine = MatchEnginePtr();
}

}  // namespace vlm::BacktestPlugin
