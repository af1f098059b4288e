// Dividends, bonus shares, conversions and rights on the credit account's positions. A
// dividend row acts on four dates: the record date fixes the quantity entitled (at the
// close of that day) and, for own and margin-bought shares, the price of the rights on it;
// the ex date computes the bonus, conversion and allotted shares and pays the rights from
// cash (for borrowed shares the lender is owed the dividend and what the rights were
// worth instead); the pay date pays the cash dividend and the listing date credits the
// shares. Each calendar date runs its steps once, also when it has no quotations: at the
// start of a trading day every date since the last one processed is run in order, each
// date's record step taking the day before it.
//
// The initial ("bottom") positions follow the same dates with their own records; they
// never move cash.
#include <array>

#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "plugins/backtest/accounts/share_ratios.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/margin/margin_rules.h"
#include "plugins/backtest/margin/margin_trading_engine.h"

namespace vlm::BacktestPlugin {

namespace margin_dividends {

// The rows of one date: symbol -> row dictionary; null when the date has none.
DictionaryPtr marginRowsOfDay(const DictionaryPtr& index, int day) {
  if (!index) return DictionaryPtr();
  ConstantPtr rows = index->getMember(Util::createInt(day));
  if (!rows || rows->isNull() || !rows->isDictionary()) return DictionaryPtr();
  return rows.as<Dictionary>();
}

DictionaryPtr rowOf(const DictionaryPtr& rows, const std::string& symbol) {
  if (!rows) return DictionaryPtr();
  ConstantPtr row = rows->getMember(Util::createString(symbol));
  if (!row || row->isNull() || !row->isDictionary()) return DictionaryPtr();
  return row.as<Dictionary>();
}

// The named values of a row, or the failure `message` when one of them is missing.
template <size_t N>
std::array<double, N> readValues(const DictionaryPtr& row, const std::array<const char*, N>& keys,
                                 const char* message) {
  std::array<double, N> values{};
  for (size_t i = 0; i < N; ++i) {
    ConstantPtr v = row->getMember(Util::createString(keys[i]));
    if (!v || v->isNull()) throwBacktestError(message);
    values[i] = v->getDouble();
  }
  return values;
}

const char* LONG_RECORD_MISSING = "Miss afterTaxCashDiv or allotPrice or allotRatio data.";
const char* LONG_EX_MISSING = "Miss capitalConversion, bonusRatio or allotRatio data.";
const char* SHORT_RECORD_MISSING = "Miss afterTaxCashDiv data.";
const char* SHORT_EX_MISSING = "Miss capitalConversion or bonusRatio data.";

// Allotted shares are paid from cash on the ex date; the position carries what they cost:
// in the collateral's buy value (and so its average price), in the margin-bought
// position's result (its shares were not bought with borrowed money, so they join the
// lots at price 0 and carry no debt or margin).
void carryAllotmentCost(MarginSecuPositionBook& book, double payment) { book.holdAmount += payment; }
void carryAllotmentCost(MarginTradingPositionBook& book, double payment) { book.realizedPnl -= payment; }

// The rows of one calendar date and of its record day.
struct DividendDay {
  DictionaryPtr record, ex, pay, list;
};

}  // namespace margin_dividends

using namespace margin_dividends;

void MarginTradingEngine::handleStockDiviend(int previousTradeDate) {
  if (!stockDividends.byRecordDate) return;
  // Every calendar date after the last one processed (the current date alone at the first
  // trading day) up to the current trading date.
  int first = dividendCursor != NO_TRADE_DATE     ? dividendCursor + 1
              : previousTradeDate != NO_TRADE_DATE ? previousTradeDate + 1
                                                   : currentTradeDate;
  for (int day = first; day <= currentTradeDate; ++day) dividendsOfDay(day - 1, day);
  dividendCursor = currentTradeDate;
}

void MarginTradingEngine::dividendsOfDay(int recordDay, int day) {
  DividendDay d{marginRowsOfDay(stockDividends.byRecordDate, recordDay), marginRowsOfDay(stockDividends.byExDate, day),
                marginRowsOfDay(stockDividends.byPayDate, day), marginRowsOfDay(stockDividends.byDivListDate, day)};
  if (!d.record && !d.ex && !d.pay && !d.list) return;
  double& cash = account->cash;

  // Collateral and margin-bought shares: record, ex, pay and listing steps.
  auto longBooks = [&](auto& books) {
    for (auto& [symbol, book] : books) {
      if (DictionaryPtr row = rowOf(d.record, symbol)) {
        auto v = readValues<3>(row, {"afterTaxCashDiv", "allotPrice", "allotRatio"}, LONG_RECORD_MISSING);
        book->recordDividendBase(v[0]);
        book->recordAllotment(v[1], v[2]);
      }
      if (DictionaryPtr row = rowOf(d.ex, symbol)) {
        auto v = readValues<3>(row, {"capitalConversion", "bonusRatio", "allotRatio"}, LONG_EX_MISSING);
        const double payment = book->computeBonusAndAllottedShares(v[0], v[1], v[2]);
        carryAllotmentCost(*book, payment);
        cash -= payment;
        moveShortfallToOwed(*book);
      }
      if (rowOf(d.pay, symbol)) cash += book->takeCashDividend();
      if (rowOf(d.list, symbol)) book->addBonusShares();
    }
  };
  // Initial positions of those kinds: the same dates, without a listing step (their extra
  // shares count from the ex date) and without cash.
  auto longRecords = [&](BottomRecords& records) {
    for (auto& [symbol, r] : records) {
      if (DictionaryPtr row = rowOf(d.record, symbol)) {
        auto v = readValues<3>(row, {"afterTaxCashDiv", "allotPrice", "allotRatio"}, LONG_RECORD_MISSING);
        r.pendingCashDividend = static_cast<double>(r.quantity) * v[0];
        r.pendingAllotmentPayment = static_cast<double>(r.quantity) * v[1] * v[2];
      }
      if (DictionaryPtr row = rowOf(d.ex, symbol)) {
        auto v = readValues<3>(row, {"capitalConversion", "bonusRatio", "allotRatio"}, LONG_EX_MISSING);
        bottomDividendCash -= r.pendingAllotmentPayment;
        r.pendingAllotmentPayment = 0;
        r.bonusShares += sharesForRatio(r.quantity, v[0] + v[1] + v[2]);
      }
      if (rowOf(d.pay, symbol)) {
        bottomDividendCash += r.pendingCashDividend;
        r.pendingCashDividend = 0;
      }
    }
  };
  longBooks(secuPositions);
  longRecords(bottomSecuPositions);
  longBooks(tradingPositions);
  longRecords(bottomTradingPositions);

  // Borrowed shares: the lender is owed the dividend and what the rights were worth from
  // the ex date on, and the bonus shares are owed as borrowed shares.
  for (auto& [symbol, book] : secuLendingPositions) {
    if (DictionaryPtr row = rowOf(d.record, symbol)) {
      auto v = readValues<1>(row, {"afterTaxCashDiv"}, SHORT_RECORD_MISSING);
      book->recordDividendBase(v[0], markOf(symbol, *book));
    }
    if (DictionaryPtr row = rowOf(d.ex, symbol)) {
      auto v = readValues<5>(row, {"capitalConversion", "allotPrice", "allotRatio", "afterTaxCashDiv", "bonusRatio"},
                             SHORT_EX_MISSING);
      const double compensation = book->rightsCompensation(v[1], v[2], v[3], v[4]);
      book->addBonusShares(v[0], v[4]);
      cash -= compensation + book->takeCashDividend();
      moveShortfallToOwed(*book);
    }
  }
  for (auto& [symbol, r] : bottomSecuLendingPositions) {
    if (DictionaryPtr row = rowOf(d.record, symbol)) {
      auto v = readValues<1>(row, {"afterTaxCashDiv"}, SHORT_RECORD_MISSING);
      r.pendingCashDividend = static_cast<double>(r.quantity) * v[0];
      r.recordPrice = lastPriceOf(symbol);
    }
    if (DictionaryPtr row = rowOf(d.ex, symbol)) {
      auto v = readValues<5>(row, {"capitalConversion", "allotPrice", "allotRatio", "afterTaxCashDiv", "bonusRatio"},
                             SHORT_EX_MISSING);
      const double allotPrice = v[1], allotRatio = v[2];
      const double exRights = (allotPrice * allotRatio + r.recordPrice - v[3]) / (1 + v[4] + allotRatio);
      const double compensation = margin_rules::atLeast(allotPrice, exRights)
                                      ? 0.0
                                      : allotRatio * static_cast<double>(r.quantity) * (exRights - allotPrice);
      bottomDividendCash -= compensation + r.pendingCashDividend;
      r.pendingCashDividend = 0;
      r.bonusShares += sharesForRatio(r.quantity, v[0] + v[4]);
    }
  }
}

}  // namespace vlm::BacktestPlugin
