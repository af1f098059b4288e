// Building an option engine and its reference data: per option its underlying kind, type,
// strike, multiplier, margin ratio, trade unit, commission and dates; the options to
// exercise on each last trading day; the contract adjustments that give options a new
// strike and multiplier from their ex-date on. Also the compiled objects, positions set
// directly and the underlying prices the quotations bring.
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/header_tables.h"
#include "plugins/backtest/common/result_schemas.h"
#include "plugins/backtest/common/script_classes.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/option/option_backtest_engine.h"
#include "plugins/backtest/quotation/quotation_columns.h"
#include "plugins/backtest/stock/stock_quotes.h"

namespace vlm::BacktestPlugin {

namespace option_reference_data {

// Positions of the option reference columns (optionReferenceColumnNames).
enum Column : size_t {
  // These positions index both the columns read from the table and optionReferenceColumnNames, so
  // the order here must match that list. Inserting an entry moves every later column.
  R_SYMBOL = 0,
  R_UNDERLYING_ASSET_TYPE,
  R_MULTIPLIER,
  R_TYPE,
  R_STRIKE_PRICE,
  R_MARGIN_RATIO,
  R_TRADE_UNIT,
  R_PRICE_UNIT,
  R_PRICE_TICK,
  R_COMMISSION,
  R_DELIVERY_COMMISSION_MODE,
  R_LAST_TRADING_DAY,
  R_EXERCISE_DATE,
  R_EXERCISE_SETTLEMENT_DATE,
  // Being last, this equals the number of required columns, 14. Optional columns start at this
  // position: underlyingCode first if the table has it, then the adjustment columns.
  R_REQUIRED_COLUMNS
};

bool hasColumn(const TablePtr& table, const char* name) {
  for (INDEX i = 0; i < table->columns(); ++i)
    if (table->getColumnName(i) == name) return true;
  return false;
}

// The doubles put into the reference records pass through here, both those read from the table and
// those written by a later contract adjustment, so non-finite values are treated alike.
ConstantPtr doubleValue(double v) { return Util::createDouble(nullIfNotFinite(v)); }

}  // namespace option_reference_data

using namespace option_reference_data;

OptionBacktestEngine::OptionBacktestEngine(Heap* creatingHeap, const std::string& engineName,
                                           const BacktestConfig& engineConfig, const TablePtr& securityReference)
    : FutureBacktestEngine(creatingHeap, engineName, engineConfig, std::make_unique<OptionQuotationSource>()) {
  optionMessages = true;
  parseEngineConfig();
  // Refuses data types other than 1, 3 and 4 before the reference table is looked at.
  setOptionQuotationColumns(config.dataType, config.jit, callbackForSnapshot, quotationColumns);
  // Copies, because the optional columns are appended per engine; the shared lists keep only the
  // required ones.
  ColumnNames names = optionReferenceColumnNames;
  ColumnTypes types = optionReferenceColumnTypes;
  const bool hasUnderlyingCode = hasColumn(securityReference, "underlyingCode");
  if (hasUnderlyingCode) {
    names.push_back("underlyingCode");
    types.push_back(DT_STRING);
  }
  addOptionAdjustmentColumns(securityReference, names, types);
  // addOptionAdjustmentColumns lengthens the list only when it adds something, so the length tells
  // whether adjustments are present. With underlyingCode the list holds 14 + 1 = 15 names before
  // that call; more than 15 means adjustments were added.
  const bool hasAdjustments = names.size() > R_REQUIRED_COLUMNS + (hasUnderlyingCode ? 1 : 0);
  // Must exist before setOptionReferenceData fills it. The same dictionary is later handed to each
  // position book that makePositionBook builds.
  referenceData = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
  setOptionReferenceData(readSecurityInfo(securityReference, names, types), hasUnderlyingCode, hasAdjustments);
  userOrderTable = Util::createTable(futuresMatchOrderColumnNames, futuresMatchOrderColumnTypes, 1, 1);
  buildTradeOutputSchemas();
  // Refused only after a good reference table: a bad row is reported first.
  if (config.stockDividend) throwBacktestError("Invalid config: not support stockDividend in option backtest.");
  if (config.jit)
    buildCompiledObjects({"optionContext", "OptionPosition", "OptionTotalPortfolios"}, optionPortfolioColumnNames,
                         optionPortfolioColumnTypes);
  // Comes last, so a refused config or reference table throws before a simulator is created.
  createSimulator(creatingHeap);
}

OptionBacktestEngine::~OptionBacktestEngine() = default;

// Turns each table row into one dictionary record under the option's symbol, and on the way fills
// expiringOptions and contractAdjustments. The columns must come in the order the constructor
// built: required, then underlyingCode, then adjustments. A bad row throws, which ends the
// construction of the engine.
void OptionBacktestEngine::setOptionReferenceData(const std::vector<ConstantPtr>& columns, bool hasUnderlyingCode,
                                                  bool hasAdjustments) {
  const ConstantPtr& symbols = columns.at(R_SYMBOL);
  // 14 without underlyingCode, 15 with it. The ex-date, the new strike and the new multiplier
  // follow one another from here.
  const size_t adjustmentStart = R_REQUIRED_COLUMNS + (hasUnderlyingCode ? 1 : 0);
  for (INDEX r = 0; r < symbols->size(); ++r) {
    const int assetType = columns[R_UNDERLYING_ASSET_TYPE]->getInt(r);
    const int optionType = columns[R_TYPE]->getInt(r);
    // The null INT is outside 1..3 as well.
    if (assetType < 1 || assetType > 3)
      throwBacktestError("Invalid security info: underlyingAssetType should be 1, 2 or 3.");
    // The exercise code takes type 1 as a call and any other value as a put, so a null or a 3 has
    // to be stopped here or it would be exercised as a put.
    if (optionType != 1 && optionType != 2)
      throwBacktestError("Invalid security info: option type should be 1(call) or 2(put).");
    const std::string symbol = symbols->getString(r);
    DictionaryPtr record = Util::createDictionary(DT_STRING, SymbolBasePtr(), DT_ANY, SymbolBasePtr());
    auto put = [&](const char* key, const ConstantPtr& value) { record->set(Util::createString(key), value); };
    put("underlyingAssetType", Util::createInt(assetType));
    put("multiplier", doubleValue(columns[R_MULTIPLIER]->getDouble(r)));
    put("type", Util::createInt(optionType));
    // The column names serve as record keys here. The strike's key must stay the "strikePrice"
    // that getMultiplierAndStrike rewrites on an ex-date.
    for (size_t c : {R_STRIKE_PRICE, R_MARGIN_RATIO, R_TRADE_UNIT, R_PRICE_UNIT, R_PRICE_TICK, R_COMMISSION})
      put(optionReferenceColumnNames[c].c_str(), doubleValue(columns[c]->getDouble(r)));
    put("deliveryCommissionMode", Util::createInt(columns[R_DELIVERY_COMMISSION_MODE]->getInt(r)));
    for (size_t c : {R_LAST_TRADING_DAY, R_EXERCISE_DATE, R_EXERCISE_SETTLEMENT_DATE})
      put(optionReferenceColumnNames[c].c_str(), Util::createTemporal(DT_DATE, columns[c]->getInt(r)));
    // Without this column expiringOptions stays empty, so no option is exercised automatically on
    // its last trading day.
    if (hasUnderlyingCode) {
      const std::string code = columns[R_REQUIRED_COLUMNS]->getString(r);
      put("underlyingCode", Util::createString(code));
      // Grouped by last trading day, the key exerciseExpiringOptions looks up with the day being
      // ended. An option with an empty code is left out, since planExercise throws for a missing
      // underlying code and would break off the end of the day.
      if (!code.empty()) expiringOptions[columns[R_LAST_TRADING_DAY]->getInt(r)].emplace_back(symbol, code);
    }
    // A null ex-date means this option has no adjustment; its new strike and multiplier are then
    // not even checked.
    if (hasAdjustments && !columns[adjustmentStart]->isNull(r)) {
      const double strike = columns[adjustmentStart + 1]->getDouble(r);
      const double multiplier = columns[adjustmentStart + 2]->getDouble(r);
      // A null is the most negative double: not positive either.
      if (!(strike > 0) || !(multiplier > 0))
        throwBacktestError("adjStrikePrice and adjMultiplier must be positive.");
      contractAdjustments[symbol] = ContractAdjustment{columns[adjustmentStart]->getInt(r), strike, multiplier};
    }
    referenceData->set(Util::createString(symbol), record);
  }
}

// The option code casts books to OptionPositionBook with static_cast, which checks nothing at run
// time. Those casts hold only while the books of this engine are made here.
std::unique_ptr<FuturePositionBook> OptionBacktestEngine::makePositionBook(std::string_view symbol) {
  return std::make_unique<OptionPositionBook>(std::string(symbol), referenceData);
}

// Creates the book if the option has none, as shortBook does. Code that only asks whether a
// position exists should use findLongPosition or findShortPosition instead.
OptionPositionBook& OptionBacktestEngine::longBook(std::string_view symbol) {
  return static_cast<OptionPositionBook&>(getOrCreateLongPosition(symbol));
}

OptionPositionBook& OptionBacktestEngine::shortBook(std::string_view symbol) {
  return static_cast<OptionPositionBook&>(getOrCreateShortPosition(symbol));
}

// Applies the adjustments that are due, each one once. An adjustment lives in two places, the open
// books and the reference record, and both must change together: existing books hold their own
// strike and multiplier, while later books are built from the record.
void OptionBacktestEngine::getMultiplierAndStrike(int date) {
  // Erasing from contractAdjustments inside the loop would invalidate the iterator in use, so the
  // applied symbols are collected and erased afterwards.
  std::vector<std::string> applied;
  for (const auto& [symbol, adjustment] : contractAdjustments) {
    // Due on or after the ex-date, not only on it. With an ex-date of day 100 and quotations on
    // days 99 and 102, nothing happens on 99 and the adjustment is applied on 102.
    if (adjustment.exDate > date) continue;
    applied.push_back(symbol);
    // Only books that already exist are changed, and only their strike and multiplier; quantities
    // and lots stay as they are.
    for (FuturePositionBook* book : {findLongPosition(symbol), findShortPosition(symbol)}) {
      if (!book) continue;
      static_cast<OptionPositionBook*>(book)->strikePrice = adjustment.adjStrikePrice;
      book->multiplier = adjustment.adjMultiplier;
    }
    // setOptionReferenceData stores an adjustment and its record from the same row, so a missing
    // record means the two have come apart.
    ConstantPtr record = referenceData->getMember(Util::createString(symbol));
    if (record.isNull() || record->isNull()) throwBacktestError("Fail to update security reference data.");
    record->set(Util::createString("multiplier"), doubleValue(adjustment.adjMultiplier));
    record->set(Util::createString("strikePrice"), doubleValue(adjustment.adjStrikePrice));
  }
  for (const std::string& symbol : applied) contractAdjustments.erase(symbol);
}

void OptionBacktestEngine::dailyHook(int day) { getMultiplierAndStrike(day); }

// Names every option of the reference table, whether or not it was quoted or held. A symbol
// already in the map gets its group overwritten.
void OptionBacktestEngine::collectSymbols(std::unordered_map<std::string, int>& symbols) {
  ConstantPtr keys = referenceData->keys();
  for (INDEX i = 0; i < keys->size(); ++i) symbols[keys->getString(i)] = OPTION_GROUP;
}

// ---- positions set directly ------------------------------------------------------------------------

void OptionBacktestEngine::setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice,
                                           bool fromSetPosition, bool setPreviousDay) {
  if (!fromSetPosition) throwBacktestError("Not support setLastDayPosition config in option backtest.");
  // The sign chooses the side and the size is booked as a positive number: -5 opens 5 short.
  const bool isLong = qty > 0;
  FuturePositionBook& book = isLong ? getOrCreateLongPosition(symbol) : getOrCreateShortPosition(symbol);
  const long long q = qty < 0 ? -qty : qty;
  const double fee = contractFee(book, price, q);
  // Must stay the same sum that payOpen takes from cash. With a coefficient of 100, a long of 3 at
  // 0.5 needs 150 plus the fee, a short of 3 only the fee.
  const double required = (isLong ? static_cast<double>(q) * price * contractCoefficient(book) : 0.0) + fee;
  // Checked before anything is booked, the last price included. Initial positions come
  // before the first quotation, so the margin of short options, which needs the price of
  // their underlying, is not known yet: the check counts the cash less what orders hold.
  const AccountInfo& a = *account;
  const double available = a.cash - orderAmounts() + a.pnl - a.margin;
  // An amount exactly equal to the available cash is accepted.
  if (required > available)
    throw RuntimeException("Insufficient available cash to setPosition. (Available cash: " + formatCash(available) + ")");
  updateLastPrice(symbol, lastPrice, true);
  payOpen(book, isLong, price, q);
  if (setPreviousDay) book.prevDayQty = q;
}

// A position closed during the day still shows through its previous-day quantity: openQty 0 with
// prevDayQty 5 counts. Either side is enough, and the lookup creates no books.
bool OptionBacktestEngine::showsCompiledPosition(const std::string& symbol) {
  auto active = [](const FuturePositionBook* book) { return book && (book->openQty > 0 || book->prevDayQty > 0); };
  return active(findLongPosition(symbol)) || active(findShortPosition(symbol));
}

// ---- underlying prices -------------------------------------------------------------------------------

void OptionBacktestEngine::recordUnderlyingPrice(std::string_view symbol, double price, size_t& place) {
  // A row without a usable underlying price keeps the one stored.
  if (!isUsablePrice(price)) return;
  // place is the caller's remembered index, good only if it is in range and still names this
  // symbol. Otherwise it is looked up again, and the corrected index goes back to the caller for
  // the next row.
  if (place >= underlyingPrices.size() || underlyingPrices.at(place).first != symbol)
    place = underlyingPrices.placeOf(symbol);
  underlyingPrices.at(place).second = price;
}

// Prices are stored under the option's symbol, not the underlying's code, so two options on one
// underlying each have their own. An option that never had a usable underlying price throws here
// instead of yielding a 0 that would distort the in-the-money test.
double OptionBacktestEngine::getUnderlyingPrice(const std::string& symbol) const {
  auto found = underlyingPrices.find(symbol);
  if (found == underlyingPrices.end())
    throwBacktestError("The underlying price of " + symbol + " is not exist.");
  return found->second;
}

void OptionBacktestEngine::processRows(Heap* callerHeap, int first, int last) {
  // The underlying prices come first: a fill of the same row values its margin with them.
  // (The universe is tested here without admitRow, which also records the row.)
  for (int slot = first; slot < last; ++slot) {
    std::string_view symbol = quotationSource.symbol[slot];
    // An empty universe means no restriction. Rows outside a given one leave no underlying price
    // behind.
    if (!universe.empty() && !universe.contains(symbol)) continue;
    // slot counts from the start of the batch, while the hints are kept per row: slot 3 of a batch
    // starting at 1000 uses the hint of row 1003.
    recordUnderlyingPrice(symbol, quotationSource.underlyingPrice[slot],
                          rowPlaceHints(quotationSource.batchStart + slot).underlyingPrice);
  }
  FutureBacktestEngine::processRows(callerHeap, first, last);
}

void OptionBacktestEngine::updateBarQuotation(Heap* callerHeap, const TablePtr& quotation, long long& start,
                                              long long end, bool deferCallback) {
  FutureBacktestEngine::updateBarQuotation(callerHeap, quotation, start, end, deferCallback);
  // Bars have no timer of their own: the margin ratio is sampled after each onBar.
  if (!deferCallback) onMinuteTimer();
}

void OptionBacktestEngine::takeUnderlyingPrice(const MarketQuotationSource& source, std::string_view symbol,
                                               int slot, size_t& place) {
  // The source holds its prices either behind a raw pointer or in its own column; the pointer wins
  // when set. Both are read at the same slot.
  recordUnderlyingPrice(
      symbol, source.underlyingPriceData ? source.underlyingPriceData[slot] : source.underlyingPrice[slot], place);
}


TablePtr OptionBacktestEngine::genIndicatorColumns(Heap* callerHeap, const std::string& kind) {
  // With pending indicator results the table is built from them; everything below only chooses
  // which layout to return when there are none.
  if (!indicatorState.pending.empty()) return buildIndicatorColumns(callerHeap, kind);
  const IndicatorSpec* bar = nullptr;
  // The first slot with a state output wins, so the plain kline indicator goes before the one made
  // from snapshots.
  for (int slot : {KLINE_INDICATOR, SNAPSHOT_KLINE_INDICATOR})
    if (!bar && indicatorState.specs[slot].stateOutput) bar = &indicatorState.specs[slot];
  const IndicatorSpec& snapshot = indicatorState.specs[SNAPSHOT_INDICATOR];
  const IndicatorSpec* snapshotSpec = snapshot.stateOutput ? &snapshot : nullptr;
  if (kind.empty()) {
    // With both a bar and a snapshot indicator an empty kind is ambiguous and throws; with just
    // one of them it gets that one's layout.
    if (bar && snapshotSpec) throwBacktestError("must specify quote when subscribe more than 1 indicator");
    return indicatorLayout(bar ? bar : snapshotSpec);
  }
  if (kind == "kline") return indicatorLayout(bar);
  if (kind == "snapshot") return indicatorLayout(snapshotSpec);
  // An unknown kind is no error: it gets the same layout as a known kind without a subscribed
  // indicator.
  return indicatorLayout(nullptr);
}

}  // namespace vlm::BacktestPlugin
