// The return summary from the daily net-value series, checked against numbers computed
// here by hand, and the result tables every engine shares.
#include <cmath>

#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/tests/flow_test_support.h"

namespace vlm::BacktestPlugin::flow_test {

namespace return_summary_test {

// The first value is just the base, so n values give n - 1 returns and a single value gives none.
// {1, 1.01, 0.99} gives 0.01 and about -0.0198.
std::vector<double> dailyReturns(const std::vector<double>& v) {
  std::vector<double> r;
  for (size_t i = 1; i < v.size(); ++i) r.push_back(v[i] / v[i - 1] - 1);
  return r;
}
double mean(const std::vector<double>& v) {
  double s = 0;
  for (double x : v) s += x;
  return s / static_cast<double>(v.size());
}
// Sample covariance (n - 1).
double covariance(const std::vector<double>& a, const std::vector<double>& b) {
  // b is read at a's indexes, so it must be at least as long, and a needs two values or more for
  // the division. Passing one series twice gives its sample variance.
  double ma = mean(a), mb = mean(b), s = 0;
  for (size_t i = 0; i < a.size(); ++i) s += (a[i] - ma) * (b[i] - mb);
  return s / static_cast<double>(a.size() - 1);
}
// The k-th population central moment.
double moment(const std::vector<double>& v, int k) {
  // Divides by n, not n - 1, so moment(v, 2) is smaller than covariance(v, v). Skew and kurtosis
  // are checked against this form, volatility against the sample form.
  double m = mean(v), s = 0;
  for (double x : v) s += std::pow(x - m, k);
  return s / static_cast<double>(v.size());
}

// Refills the engine's own vector in place. Without the clear the values would follow whatever the
// series already held and every return would shift.
void setSeries(const VectorPtr& series, const std::vector<double>& values) {
  series->clear();
  series->appendDouble(values.data(), static_cast<int>(values.size()));
}

}  // namespace return_summary_test

using namespace return_summary_test;

class BacktestReturnSummary : public EngineCoreTest {};

// No series or day count is set here, so a division by the number of days has to be avoided for
// these fields to come out as 0.
TEST_F(BacktestReturnSummary, WithoutAnyDayEveryFieldIsZero) {
  auto e = engine(config());
  ReturnSummaryRecord r;
  e->computeReturnSummary(heap(), r, false);
  for (double v : {r.totalReturn, r.annualReturn, r.annualVolatility, r.sharpeRatio, r.maxDrawdown, r.beta,
                   r.dailyWinningRate, r.turnoverRate})
    EXPECT_EQ(v, 0);
}

TEST_F(BacktestReturnSummary, AFlatNetValueGivesZeros) {
  auto e = engine(config());
  // Four values go with three settled days, because the first value is the base before any day.
  setSeries(e->netValues, {1, 1, 1, 1});
  e->settledDays = 3;
  ReturnSummaryRecord r;
  e->computeReturnSummary(heap(), r, false);
  // Volatility and drawdown are both 0 here, and they are the divisors of the Sharpe and drawdown
  // ratios. A NaN from 0 / 0 would fail the comparison with 0.
  for (double v : {r.totalReturn, r.annualReturn, r.annualVolatility, r.annualSkew, r.annualKur, r.sharpeRatio,
                   r.maxDrawdown, r.drawdownRatio, r.beta, r.alpha, r.annualExcessReturn, r.benchmarkReturn})
    EXPECT_EQ(v, 0);
}

TEST_F(BacktestReturnSummary, OneDayAndTheDayUnderWay) {
  auto e = engine(config());
  setSeries(e->netValues, {1, 1.01});
  e->settledDays = 1;
  ReturnSummaryRecord one;
  e->computeReturnSummary(heap(), one, false);
  // Written as 1.01 - 1 because that difference carries a rounding error which the literal 0.01
  // lacks.
  EXPECT_DOUBLE_EQ(one.totalReturn, 1.01 - 1);
  EXPECT_DOUBLE_EQ(one.annualReturn, std::pow(1.01, 252) - 1);
  EXPECT_EQ(one.annualVolatility, 0);  // one return has no deviation
  // The day under way counts as one more day.
  ReturnSummaryRecord today;
  // These three fields are inputs: the record is filled before the call, which reads them and
  // writes its results into the same record.
  today.includeToday = true;
  today.todayNetValue = 1.02;
  today.todayBenchmarkNetValue = 1;
  e->computeReturnSummary(heap(), today, false);
  // One settled day and today make two days, so the exponent is 252 / 2 = 126, and the net value
  // is today's 1.02 rather than the series' last 1.01.
  EXPECT_DOUBLE_EQ(today.annualReturn, std::pow(1.02, 126) - 1);
  EXPECT_EQ(e->netValues->size(), 2);  // the series itself is not changed
}

TEST_F(BacktestReturnSummary, FiveDaysAgainstABenchmark) {
  BacktestConfig c = config();
  c.benchmark = "B";
  auto e = engine(c);
  const std::vector<double> nav = {1, 1.01, 0.99, 1.02, 1.04, 1.03};
  const std::vector<double> bench = {1, 1.005, 1.0, 1.01, 1.02, 1.015};
  setSeries(e->netValues, nav);
  setSeries(e->benchmarkNetValues, bench);
  e->settledDays = 5;
  // The winning rate is 3 / 5 = 0.6 and the turnover rate 0.5 / 2 = 0.25. Each has a day count of
  // its own, and turnoverDays differs from settledDays, so dividing by the wrong one would show.
  e->winningDays = 3;
  e->winningRateDays = 5;
  e->turnoverDays = 2;
  e->turnoverSum = 0.5;
  ReturnSummaryRecord r;
  e->computeReturnSummary(heap(), r, false);

  const std::vector<double> ret = dailyReturns(nav), bret = dailyReturns(bench);
  // Six values make five days, hence the exponent 252 / 5 on the whole growth of each series.
  const double annual = std::pow(1.03, 252.0 / 5) - 1, benchAnnual = std::pow(1.015, 252.0 / 5) - 1;
  const double sd = std::sqrt(covariance(ret, ret));
  const double beta = covariance(ret, bret) / covariance(bret, bret);
  EXPECT_NEAR(r.totalReturn, 0.03, 1e-12);
  EXPECT_NEAR(r.annualReturn, annual, 1e-12);
  EXPECT_NEAR(r.annualVolatility, sd * std::sqrt(252.0), 1e-12);
  // No risk-free rate is subtracted from the annual return.
  EXPECT_NEAR(r.sharpeRatio, annual / (sd * std::sqrt(252.0)), 1e-9);
  EXPECT_NEAR(r.annualSkew, moment(ret, 3) / std::pow(moment(ret, 2), 1.5), 1e-9);
  // This is plain kurtosis: 3 is not subtracted.
  EXPECT_NEAR(r.annualKur, moment(ret, 4) / std::pow(moment(ret, 2), 2), 1e-9);
  // The deepest fall is from the peak 1.01 to 0.99, about 0.0198. The later one from 1.04 to 1.03
  // is about 0.0096 and must not replace it.
  EXPECT_NEAR(r.maxDrawdown, 0.02 / 1.01, 1e-12);
  EXPECT_NEAR(r.drawdownRatio, annual / (0.02 / 1.01), 1e-9);
  EXPECT_NEAR(r.benchmarkReturn, 0.015, 1e-12);
  // The two returns are annualised first and then subtracted.
  EXPECT_NEAR(r.annualExcessReturn, annual - benchAnnual, 1e-12);
  // Beta is the covariance over the benchmark's variance.
  EXPECT_NEAR(r.beta, beta, 1e-9);
  EXPECT_NEAR(r.alpha, annual - beta * benchAnnual, 1e-9);
  EXPECT_DOUBLE_EQ(r.dailyWinningRate, 0.6);
  EXPECT_DOUBLE_EQ(r.turnoverRate, 0.25);

  TableRowWriter summary = e->buildReturnSummary(returnSummaryColumnSchema, r, false);
  // The cursor equals the number of columns filled. Without the strategy column there are 11 and
  // beta stands at index 8.
  EXPECT_EQ(summary.cursor, 11);
  EXPECT_DOUBLE_EQ(summary.columns[8]->getDouble(0), r.beta);
  // With the last argument true a strategy cell comes first, so this schema has to start with that
  // column and every later one moves up by one.
  TableRowWriter multi = e->buildReturnSummary(
      {{"strategy", DT_STRING, 0}, {"totalReturn", DT_DOUBLE, 0}, {"annualReturn", DT_DOUBLE, 0},
       {"annualVolatility", DT_DOUBLE, 0}, {"annualSkew", DT_DOUBLE, 0}, {"annualKur", DT_DOUBLE, 0},
       {"sharpeRatio", DT_DOUBLE, 0}, {"maxDrawdown", DT_DOUBLE, 0}, {"drawdownRatio", DT_DOUBLE, 0},
       {"beta", DT_DOUBLE, 0}, {"alpha", DT_DOUBLE, 0}, {"annualExcessReturn", DT_DOUBLE, 0}},
      r, true);
  EXPECT_EQ(multi.columns[0]->getString(0), "strategy");
  EXPECT_EQ(multi.cursor, 12);
}

// The benchmark's variance is 0, so beta cannot be divided out. Alpha stays 0 too, although annual
// return less beta times benchmark would give the whole annual return.
TEST_F(BacktestReturnSummary, AFlatBenchmarkLeavesBetaAndAlphaAtZero) {
  BacktestConfig c = config();
  c.benchmark = "B";
  auto e = engine(c);
  setSeries(e->netValues, {1, 1.01, 1.02});
  setSeries(e->benchmarkNetValues, {1, 1, 1});
  e->settledDays = 2;
  ReturnSummaryRecord r;
  e->computeReturnSummary(heap(), r, false);
  EXPECT_EQ(r.beta, 0);
  EXPECT_EQ(r.alpha, 0);
  EXPECT_NEAR(r.annualExcessReturn, r.annualReturn, 1e-15);
}

TEST_F(BacktestReturnSummary, DividendTablesAreCheckedBeforeTheyAreKept) {
  BacktestConfig futures = config();
  futures.strategyGroup = FUTURES_GROUP;
  auto f = engine(futures);
  TablePtr valid = Util::createTable(stockDividendColumnNames, stockDividendColumnTypes, 0, 0);
  // The refusal depends on the strategy group, not on the table: the same table is accepted by the
  // default engine below.
  EXPECT_EQ(failure([&] { f->setStockDividend(valid); }),
            "[PLUGIN::BACKTEST] only support setStockDividend interface in stock and margin.");
  EXPECT_FALSE(f->config.stockDividend);
  auto s = engine(config());
  s->setStockDividend(valid);
  EXPECT_EQ(s->config.stockDividend.get(), valid.get());
  TablePtr wrong = table({"symbol"}, {strings({"A"})});
  // Just the fact of a failure is checked, not its text. The table kept earlier must still be
  // there afterwards, so the check has to come before the assignment.
  EXPECT_NE(failure([&] { s->setStockDividend(wrong); }), "no exception");
  EXPECT_EQ(s->config.stockDividend.get(), valid.get());
}

TEST_F(BacktestReturnSummary, SubEngineRowsAreWidenedForTheRealTimeTable) {
  BacktestConfig c = config();
  c.multiAssetSubEngine = true;
  auto e = engine(c);
  TablePtr output = Util::createTable(multiPortfolioColumnNames, multiPortfolioColumnTypes, 0, 0);
  e->realTimeOutputTables.tables[RealTimeOutputTables::DAILY_TOTAL_PORTFOLIOS] = output;
  std::vector<ConstantPtr> row{dates({"2024.01.02"})};
  // Column 0 is the date and each later column holds its own index, so the 4 expected under "cash"
  // shows which stock column it was taken from.
  for (size_t i = 1; i < stockPortfolioColumnNames.size(); ++i) row.push_back(doubles({static_cast<double>(i)}));
  e->appendDailyTotalPortfolios(row);
  EXPECT_EQ(e->portfolioSchema.portfolioTable->size(), 1);
  ASSERT_EQ(output->size(), 1);
  // The wider table has columns the stock row lacks: the asset type is filled in as "stocks" and
  // the margin is left null.
  EXPECT_EQ(output->getColumn("assetType")->getString(0), "stocks");
  EXPECT_TRUE(output->getColumn("margin")->isNull(0));
  EXPECT_DOUBLE_EQ(output->getColumn("cash")->getDouble(0), 4);
}

}  // namespace vlm::BacktestPlugin::flow_test
