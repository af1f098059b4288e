// The figures one account engine of a multi-asset strategy adds to the strategy's total
// portfolio (addToTotalPortfolios). Every amount is added, never overwritten, so one
// record sums the accounts; a record starts at zero.
#pragma once

namespace vlm::BacktestPlugin {

struct StrategyPortfoliosData {
  double initialCash = 0;       // the account's initial cash (0 for an account shared with others)
  double margin = 0;            // margin held (futures and option accounts)
  double floatingPnl = 0;
  double realizedPnl = 0;
  double cash = 0;              // available cash of the account
  double totalMarketValue = 0;  // market value of the positions (stock and option accounts)
  double totalEquity = 0;       // the account's equity, its available cash included
  double pnl = 0;               // the account's profit of the day
  double frozenFunds = 0;       // funds frozen by open orders (stock account)
  double totalFee = 0;
  // What the account adds to the strategy's equity besides its available cash (the form
  // a shared cash account sums).
  double equity = 0;
  // Floating profit of the short option positions (option account).
  double shortOptionPnl = 0;
};

}  // namespace vlm::BacktestPlugin
