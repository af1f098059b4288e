// Bond reference data and positions: one book per bond, made from the bond's reference
// record on first use; positions set before the run or changed by hand outside backtest
// mode; the roll of every book to a new date with its interest; the day end with its daily
// position and portfolio rows.
#include <algorithm>
#include <climits>

#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/dictionary.h"
#include "engine/values/vector.h"
#include "plugins/backtest/bond/bond_backtest_engine.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/callback_invoke.h"

namespace vlm::BacktestPlugin {

namespace bond_positions {

const std::vector<std::string> referenceColumns = {"symbol", "couponRate", "frequency", "valueDate", "maturityDate"};
const std::vector<int> referenceTypes = {DT_STRING, DT_DOUBLE, DT_INT, DT_DATE, DT_DATE};

// `kept` holding `columns`, made again only when it does not (a table appended from it may
// change it): appending from a kept list costs no reference count per column and day.
std::vector<ConstantPtr>& keptList(std::vector<ConstantPtr>& kept, const std::vector<VectorPtr>& columns) {
  bool same = kept.size() == columns.size();
  for (size_t c = 0; same && c < columns.size(); ++c) same = kept[c].get() == columns[c].get();
  if (!same) kept.assign(columns.begin(), columns.end());
  return kept;
}

std::string dateText(int day) { return Util::createTemporal(DT_DATE, day)->getString(); }

// The place of `symbol` in `map` through the kept place, found again when the map has
// been cleared since or lacked the symbol; npos when the map lacks it.
template <class Map>
size_t placeOf(const Map& map, const std::string& symbol, KeptPlace& kept) {
  if (kept.place < map.size() && kept.generation == map.generation()) return kept.place;
  kept.place = map.indexOf(symbol);
  kept.generation = map.generation();
  return kept.place;
}

}  // namespace bond_positions

using namespace bond_positions;

void BondBacktestEngine::loadSecurityReference(const TablePtr& table) {
  std::vector<ConstantPtr> columns = readSecurityInfo(table, referenceColumns, referenceTypes);
  for (INDEX row = 0; row < table->size(); ++row) {
    std::string symbol = columns[0]->getString(row);
    // The first row of a bond wins.
    if (bondReferences.contains(symbol)) continue;
    BondReference& reference = bondReferences[symbol];
    reference.couponRate = columns[1]->getDouble(row) / 100;
    const int frequency = columns[2]->getInt(row);
    reference.frequency = frequency < 1 ? 1 : frequency;
    reference.valueDate = columns[3]->getInt(row);
    reference.maturityDate = columns[4]->getInt(row);
  }
}

BondPositionBook* BondBacktestEngine::findPosition(std::string_view symbol) {
  auto found = positions.find(symbol);
  return found == positions.end() ? nullptr : found->second.get();
}

BondPositionBook& BondBacktestEngine::getOrCreatePosition(std::string_view symbol) {
  if (BondPositionBook* book = findPosition(symbol)) return *book;
  auto reference = bondReferences.find(symbol);
  if (reference == bondReferences.end())
    throwBacktestError("There is no security reference data for symbol " + std::string(symbol) + ".");
  std::unique_ptr<BondPositionBook>& book = positions[symbol];
  book = std::make_unique<BondPositionBook>(reference->second, currentTradeDate, xshgMode());
  return *book;
}

void BondBacktestEngine::setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice,
                                         bool payWithCash, bool lastDay) {
  if (payWithCash) {
    // The cash test comes first: a position the cash cannot pay changes nothing.
    const double cost = static_cast<double>(qty) * price * (1 + config.commission);
    if (cost > account->cash)
      throwBacktestError("Insufficient available cash to setPosition. (Available cash: " + cashText(account->cash) +
                         ")");
    getOrCreatePosition(symbol).setInitialPosition(qty, price, lastDay);
    updateLastPrice(symbol, lastPrice, true);
    account->cash -= cost;
    return;
  }
  getOrCreatePosition(symbol).setInitialPosition(qty, price, lastDay);
  initialPositionValue += static_cast<double>(qty) * price;
}

ConstantPtr BondBacktestEngine::updatePosition(Heap* callerHeap, const std::string& symbol, long long qty,
                                               double price) {
  if (isBacktestMode) throwBacktestError("updatePosition can only be called when isBacktestMode is false");
  if (price == 0) price = getLastPrice(symbol, lastPrices);
  UserOrderInfo o;
  o.status = 0;
  o.orderType = 0;
  o.label = "__update_position";
  o.symbol = symbol;
  o.orderTime = o.updateTime = lastQuotationTime;
  o.orderId = nextUserOrderId++;
  o.account = getAccountTypeName(config.strategyGroup, true);
  BondPositionBook& book = getOrCreatePosition(symbol);
  if (qty > 0) {
    o.direction = 1;
    o.bidPrice = price;
    o.bidQty = qty;
    const double cost = static_cast<double>(qty) * price * (1 + config.commission);
    if (cost > account->cash) {
      reportRejectedBondOrder(callerHeap, o,
                              "Fail to updatePosition for insufficient available cash. (Available cash: " +
                                  cashText(account->cash) + ")");
      return Util::createLong(o.orderId);
    }
    account->cash -= cost;
    book.openLots(qty, price);
  } else {
    const long long sold = -qty;
    o.direction = 2;
    o.askPrice = price;
    o.askQty = sold;
    const long long closable = book.qty - book.frozenQty;
    if (sold > closable) {
      reportRejectedBondOrder(callerHeap, o,
                              "Fail to updatePosition for insufficient position to close. (Order quantity: " +
                                  std::to_string(sold) + ", closable position: " + std::to_string(closable) + ")");
      return Util::createLong(o.orderId);
    }
    account->cash += (1 - config.commission - config.tax) * (static_cast<double>(sold) * price);
    book.closeLots(sold, price);
  }
  bookPositionUpdate(callerHeap, o, price, 0);
  appendRealTimeRows(callerHeap, symbol);
  return Util::createLong(o.orderId);
}

void BondBacktestEngine::updateAllDates(int day) {
  syncBookSlots();
  size_t place = 0;
  for (auto& [symbol, book] : positions) {
    // A book made before the first trading day started accrues from that day.
    if (book->lastAccrualDate == NO_TRADE_DATE) book->lastAccrualDate = currentTradeDate;
    // A book that holds nothing has no price to roll at, and needs none.
    const double* last = bookLastPriceIfAny(place++);
    if (!last && book->qty != 0) getLastPrice(symbol, lastPrices);  // fails: no price
    book->newTradingDay(day, last ? *last : 0.0);
  }
}

void BondBacktestEngine::handleAfterTrade(Heap* callerHeap, bool manual) {
  // Once the strategy settles days itself, the quotation flow's day changes do nothing.
  if (resetMatchEngine(callerHeap, manual)) return;
  for (auto& [id, order] : userOrders) {
    account->cash += order.frozenCash;
    order.frozenCash = 0;
  }
  for (auto& [symbol, book] : positions) book->frozenQty = 0;
  clearDailyOrders();
  if (config.jit) {
    invokeCompiled(compiledCallbacks.afterTrading, callerHeap, jitContext.instance);
  } else {
    std::vector<ConstantPtr> arguments{context};
    invokeCallback(afterTrading, callerHeap, arguments);
  }
  ++settledDays;
  writeDailyPositions(callerHeap);
  writeBondPortfolioRow(false, false);
  appendDailyTotalPortfolios(keptList(portfolioValues_, portfolioSchema.portfolioRowColumns));
}

std::vector<BondBookSlots>& BondBacktestEngine::syncBookSlots() {
  // Books are only ever added, at the end of the order.
  for (size_t place = bookSlots_.size(); place < positions.size(); ++place) {
    BondBookSlots slots;
    slots.reference = &bondReferences.find(positions.at(place).first)->second;
    bookSlots_.push_back(slots);
  }
  return bookSlots_;
}

const double* BondBacktestEngine::bookLastPriceIfAny(size_t place) {
  const size_t at = placeOf(lastPrices, positions.at(place).first, bookSlots_[place].lastPrice);
  return at == PriceMap::npos ? nullptr : &lastPrices.at(at).second;
}

double BondBacktestEngine::bookLastPrice(size_t place) {
  const double* last = bookLastPriceIfAny(place);
  return last ? *last : getLastPrice(positions.at(place).first, lastPrices);
}

const BondLatestQuote& BondBacktestEngine::bookLatestQuote(size_t place) {
  const std::string& symbol = positions.at(place).first;
  const size_t at = placeOf(latestQuotes, symbol, bookSlots_[place].latest);
  if (at == latestQuotes.npos) return getLatestQuote(symbol, true);
  return latestQuotes.at(at).second;
}

void BondBacktestEngine::reserveDailyPositionRows(INDEX rows) {
  const TablePtr& table = positionSchema.dailyPositionTable;
  if (rows == 0 || table->columns() == 0) return;
  const INDEX size = table->size();
  const INDEX capacity = table->getColumn(0).as<Vector>()->capacity();
  if (capacity - size >= rows) return;
  // Room for today's holdings on each day left in the quotations being appended (a month
  // or two at most, in case the holdings shrink), or twice the room when that is more:
  // one growth then serves many day ends, where growing by doubling from a small table
  // would copy every column and fault in fresh pages again at each step.
  constexpr long long kDaysAhead = 64;
  const long long daysLeft =
      lastQuotationDate_ == INT_MIN ? 1
                                    : std::clamp<long long>(static_cast<long long>(lastQuotationDate_) -
                                                                currentTradeDate + 1, 1, kDaysAhead);
  const long long wanted = std::max<long long>(static_cast<long long>(size) + rows * daysLeft, 2LL * capacity);
  if (wanted > INT_MAX) return;
  for (INDEX c = 0; c < table->columns(); ++c) {
    ConstantPtr column = table->getColumn(c);
    if (column->isVector()) column.as<Vector>()->reserve(static_cast<INDEX>(wanted));
  }
}

void BondBacktestEngine::writeDailyPositions(Heap* callerHeap) {
  std::vector<BondBookSlots>& slots = syncBookSlots();
  bool counted = false;
  heldPlaces_.clear();
  size_t place = 0;
  for (const auto& [symbol, entry] : positions) {
    const BondPositionBook& book = *entry;
    // The day counts when a bond was held, had been held or was traded today.
    counted = counted || book.qty != 0 || book.prevDayQty != 0 || book.todayOpenQty != 0;
    // A bond that holds nothing has no row and is not valued: a sold-out bond past its
    // maturity keeps its realized profit and interest without stopping the day end.
    if (book.qty != 0) {
      heldPlaces_.push_back(place);
      book.prefetchLotGroups();
    }
    ++place;
  }
  // (The day of the rows: 1970.01.01 for data that ends before its first quotation.)
  const int today = resultTradeDate();
  for (size_t held : heldPlaces_) {
    const BondReference& reference = *slots[held].reference;
    if (today < reference.valueDate)
      throwBacktestError("CurrentDate is not within the expiration date " + dateText(today) +
                         " valueDate: " + dateText(reference.valueDate) +
                         " maturityDate: " + dateText(reference.maturityDate) + ".");
  }
  heldBonds_.clear();
  for (size_t held : heldPlaces_) {
    BondValuationInput bond;
    bond.symbol = &positions.at(held).first;
    bond.book = positions.at(held).second.get();
    bond.reference = slots[held].reference;
    bond.lastPrice = bookLastPrice(held);
    bond.latest = &bookLatestQuote(held);
    bond.book->prefetchLots();
    heldBonds_.push_back(bond);
  }
  valuePositions(callerHeap, heldBonds_, false, positionRows_);
  // The day's columns are kept for the next day: the tables copy what is appended to them.
  std::vector<VectorPtr>& columns = dayColumns_;
  if (columns.empty() || std::any_of(columns.begin(), columns.end(), [](const VectorPtr& c) { return !c; })) {
    columns.clear();
    for (int type : bondDailyPositionColumnTypes)
      columns.push_back(Util::createVector(type, 0, static_cast<INDEX>(heldBonds_.size())));
  }
  // Books keep their places, so the books the symbol column was written for, held again,
  // have the same symbols in the same order: the column is kept.
  const bool symbolsKept =
      heldPlaces_ == symbolColumnPlaces_ && columns[0]->size() == static_cast<INDEX>(heldPlaces_.size());
  if (!symbolsKept) symbolColumnPlaces_.clear();
  reserveDailyPositionRows(static_cast<INDEX>(heldPlaces_.size()));
  const TablePtr& realTime = realTimeOutputTables.tables[RealTimeOutputTables::DAILY_POSITION];
  // Without a real-time table to copy the rows to, they are written straight into the
  // daily position table; the day's columns then only hold what it gave no room for.
  const bool inPlace = !isOutputTableSet(realTime);
  bool appended = false;
  if (inPlace) {
    LentColumns lent(columns, dayValues_);
    appended = appendPositionRowsInPlace(positionSchema.dailyPositionTable, dayRowsInPlace_, lent.list(),
                                         positionRows_, true, resultTradeDate(), false, symbolsKept);
  }
  // The symbols are written by the in-place call, also when the table took no rows so.
  const bool symbolsWritten = symbolsKept || inPlace;
  if (!appended) {
    for (size_t c = symbolsWritten ? 1 : 0; c < columns.size(); ++c) columns[c]->clear();
    appendPositionRowsValues(positionSchema, columns, positionRows_, true, resultTradeDate(), false, symbolsWritten);
  }
  symbolColumnPlaces_ = heldPlaces_;
  if (counted) ++winningRateDays;
  // The turnover statistic: the share of the bonds held now that were not at the last day end.
  long long added = 0;
  for (size_t held : heldPlaces_) added += slots[held].heldAtDayEnd ? 0 : 1;
  accumulateTurnover(added, heldAtDayEnd_);
  for (BondBookSlots& s : slots) s.heldAtDayEnd = false;
  for (size_t held : heldPlaces_) slots[held].heldAtDayEnd = true;
  heldAtDayEnd_ = heldPlaces_.size();
  if (appended) return;
  appendLentColumns(positionSchema.dailyPositionTable, columns, dayValues_);
  appendRowsToTable(realTime, std::vector<ConstantPtr>(columns.begin(), columns.end()), false, std::string());
}

}  // namespace vlm::BacktestPlugin
