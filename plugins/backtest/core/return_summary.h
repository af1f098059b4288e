// The return summary of a backtest: the record the computation over the daily net-value
// series fills and the summary tables read.
#pragma once

namespace vlm::BacktestPlugin {

// Zeroed by the caller; fields the computation does not reach stay 0.
struct ReturnSummaryRecord {
  double totalReturn = 0;
  double annualReturn = 0;
  double annualVolatility = 0;
  double annualSkew = 0;
  double annualKur = 0;
  double sharpeRatio = 0;
  double maxDrawdown = 0;
  double drawdownRatio = 0;
  double beta = 0;
  double alpha = 0;
  double annualExcessReturn = 0;
  double turnoverRate = 0;
  double dailyWinningRate = 0;
  double maxMarginRatio = 0;
  double benchmarkReturn = 0;
  double totalFee = 0;
  double financialFee = 0;
  double secuLendingFee = 0;
  double bottomRet = 0;
  double bottomExcessRet = 0;
  bool includeToday = false;  // the current, unsettled day counts as one more day
  double todayNetValue = 0;
  double todayBenchmarkNetValue = 0;
};

}  // namespace vlm::BacktestPlugin
