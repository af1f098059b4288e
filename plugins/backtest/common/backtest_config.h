// The parsed backtest configuration that every backtest engine copies at
// construction, and the strategy groups it names.
#pragma once

#include <array>
#include <cfloat>
#include <string>
#include <vector>

#include "engine/values/constant.h"

namespace vlm::BacktestPlugin {

enum StrategyGroup : int {
  STOCK_GROUP = 0,
  MARGIN_GROUP = 1,  // "securityCreditAccount"
  FUTURES_GROUP = 2,
  OPTION_GROUP = 3,
  BOND_GROUP = 4,
  CRYPTO_GROUP = 5,
  MULTI_ASSET_GROUP = 6,
};

// A plain record owned by value: copies share the tables and dictionaries and copy the
// rest. The field comments name the configuration key and its default when absent.
struct BacktestConfig {
  int startDate = 0;                 // startDate, required (DATE)
  int endDate = 0;                   // endDate, required (DATE)
  bool tickWithSnapshots = false;    // set by the engine, never by a key
  long long frequency = 0;           // frequency, 0
  long long depth = 5;               // depth, 10 (5 survives only for cryptocurrency)
  double cash = 0;                   // cash, required but for cryptocurrency and multi-asset; > 0
  double commission = 0;             // commission, 0
  double tax = 0;                    // tax, 0
  bool msgAsTable = false;           // msgAsTable, false (always false for createBacktester)
  int dataType = 0;                  // dataType, required, 0 to 6
  int matchingMode = 0;              // matchingMode, 1
  int latency = 0;                   // latency, 0
  bool enableSubscriptionToTickQuotes = false;
  int outputQueuePosition = 0;
  double matchingRatio = -DBL_MAX;           // -DBL_MAX: not given; otherwise 0 to 1
  double orderBookMatchingRatio = -DBL_MAX;  // -DBL_MAX: not given; otherwise >= 0
  bool outputOrderInfo = false;
  double maintenanceMargin = 0;      // maintenanceMargin, 0.75 for futures and options
  bool addTimeColumnInIndicator = false;
  bool createdByBacktester = false;  // the engine is made by createBacktester
  bool jit = false;                  // createBacktester was asked for compiled callbacks
  bool enableAlgoOrder = false;      // stock, futures and options only
  bool hasInitialPositions = false;  // setLastDayPosition was accepted
  std::string futuresType = "commodity";
  int bondMarket = 0;                // 0 CFETS bonds, 1 Shanghai exchange bonds ("XSHGBond")
  bool tradeInLots = true;
  bool multiAssetSubEngine = false;  // set by the multi-asset engine on its sub-engines
  bool outputSeqNum = false;
  bool outputTradeSeqNum = false;
  bool multiAssetQuoteUnifiedInput = true;
  bool msgAsPiecesOnSnapshot = false;
  bool enableMinimumPerTransactionFee = false;  // stock only
  bool enableSellCloseRestrict = false;         // stock only
  bool mutualTrigger = false;
  bool immediateOrderConfirmation = false;
  bool immediateCancel = false;
  int strategyGroup = -1;            // strategyGroup, required (StrategyGroup)
  std::string benchmark;             // benchmark symbol, empty
  std::vector<std::string> stringList;
  TablePtr stockDividend;            // checked when an engine takes it
  // Margin trading.
  double lineOfCredit = 0;
  double marginTradingInterestRate = 0;
  double secuLendingInterestRate = 0;
  bool hasLongConcentration = false;
  bool hasShortConcentration = false;
  bool repayWithoutMarginBuy = false;
  // Limits of the lowest, middle and highest guarantee-ratio bracket: the given
  // vectors reversed.
  std::array<double, 3> longConcentration{};
  std::array<double, 3> shortConcentration{};
  std::array<double, 3> marginCallLines{};  // caution line, margin line, bottom line, as given
  DictionaryPtr prevClosePrices;     // date text ("2024.01.02") -> STRING -> DOUBLE dictionary
  DictionaryPtr configDictionary;    // the dictionary parsed; engines read further keys from it
  ConstantPtr context;               // the strategy's STRING -> ANY context (createBacktester)
  TablePtr initialPositions;         // the accepted setLastDayPosition table
  DictionaryPtr eventCallbacks;      // the engine's copy of the user's callbacks
  bool enableIndicatorOptimize = false;  // written into the engine's copy by the engine
};

// The account name of a strategy group: "stock" ("stocks" with `plural`), "futures",
// "option" ("options"); any other group gives "" with `allowOther` and fails
// otherwise with "[PLUGIN::BACKTEST] Invalid account strategy.".
std::string getAccountTypeName(int strategyGroup, bool allowOther = false, bool plural = false);

}  // namespace vlm::BacktestPlugin
