// The simulator's results booked into the futures account: each fill opens or closes
// lots of its side's book, charges its fee and releases what the order froze for it; an
// order that ends without filling gives back the rest. onOrder hears every state, onTrade
// every fill; the maintenance margin is checked once the batch is booked. Also positions
// set directly, the futures side of option exercises and the compiled position object.
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/output_tables.h"
#include "plugins/backtest/core/compiled_position.h"
#include "plugins/backtest/futures/future_backtest_engine.h"
#include "plugins/backtest/futures/future_contract_terms.h"
#include "plugins/backtest/futures/future_position_rows.h"

namespace vlm::BacktestPlugin {

namespace future_fills {

// Carries simulator results into the account's cash and lots. A batch passes from onMatchResults
// through processMatchResults to applyTrade, which picks the book by symbol and direction and
// calls openPosition or closePosition. These two keep realizedTotal and totalFee, while applyTrade
// keeps the order's frozen amounts and the book's frozenQty in step. Direct positions and option
// exercises skip the simulator: they check the available cash themselves and then use the same
// openPosition. Books are created on first use here; the find methods never create one.
FuturePositionBook& bookIn(FuturePositions& books, std::string_view symbol, FutureBacktestEngine& engine) {
  auto found = books.find(symbol);
  if (found != books.end()) return *found->second;
  // Made before the map gets an entry: a symbol whose book cannot be made (no usable
  // reference data) leaves no entry behind, so every entry holds a book.
  std::unique_ptr<FuturePositionBook> made = engine.makePositionBook(symbol);
  std::unique_ptr<FuturePositionBook>& book = books[symbol];
  book = std::move(made);
  return *book;
}

FuturePositionBook* findIn(FuturePositions& books, std::string_view symbol) {
  auto found = books.find(symbol);
  return found == books.end() ? nullptr : found->second.get();
}

}  // namespace future_fills

using namespace future_fills;

std::unique_ptr<FuturePositionBook> FutureBacktestEngine::makePositionBook(std::string_view symbol) {
  return std::make_unique<FuturePositionBook>(std::string(symbol), referenceData);
}

FuturePositionBook& FutureBacktestEngine::getOrCreateLongPosition(std::string_view symbol) {
  return bookIn(longPositions, symbol, *this);
}

FuturePositionBook& FutureBacktestEngine::getOrCreateShortPosition(std::string_view symbol) {
  return bookIn(shortPositions, symbol, *this);
}

// Directions 1 and 3 open and close the long side; every other value falls to the short side, so
// the caller must have checked the range, as applyTrade does.
FuturePositionBook& FutureBacktestEngine::bookOf(std::string_view symbol, int direction) {
  return direction == 1 || direction == 3 ? getOrCreateLongPosition(symbol) : getOrCreateShortPosition(symbol);
}

FuturePositionBook* FutureBacktestEngine::findLongPosition(std::string_view symbol) {
  return findIn(longPositions, symbol);
}

FuturePositionBook* FutureBacktestEngine::findShortPosition(std::string_view symbol) {
  return findIn(shortPositions, symbol);
}

// The fee counts as a realized loss at once, before the position earns anything. With commission
// 0.0001 on the notional, price 4000, 2 contracts, multiplier 10 and tradeUnit 1 the fee is 8:
// realizedTotal falls by 8 and totalFee rises by 8.
void FutureBacktestEngine::openPosition(FuturePositionBook& book, double price, long long qty) {
  const double fee = contractFee(book, price, qty);
  realizedTotal -= fee;
  totalFee += fee;
  book.openLots(price, qty);
}

// Only the closing fee is charged here, as openPosition has already booked the opening one. A
// profit of 200 with a fee of 8 adds 192 to realizedTotal.
void FutureBacktestEngine::closePosition(FuturePositionBook& book, double price, long long qty, bool isLong) {
  const double profit = book.closeLots(price, qty, isLong, false);
  const double fee = contractFee(book, price, qty);
  totalFee += fee;
  realizedTotal += profit - fee;
}

// ---- simulator results ----------------------------------------------------------------------------

void FutureBacktestEngine::onMatchResults(std::vector<ConstantPtr>& columns) {
  if (keepMatchResults(columns)) processMatchResults(heap);
}

void FutureBacktestEngine::processMatchResults(Heap* callerHeap) {
  const bool booked =
      bookMatchResults(callerHeap, [&](const MatchResultRow& result, int direction, UserOrderInfo& order) {
        applyTrade(callerHeap, result, direction, order);
      });
  // Every fill of the call is booked and reported before a breach is raised.
  if (booked) checkMaintenanceMargin();
}

// Status -2 changes nothing, 0 and 1 are fills, and any other status ends the order.
void FutureBacktestEngine::applyTrade(Heap*, const MatchResultRow& result, int direction, UserOrderInfo& order) {
  const int status = result.status;
  if (status == -2) return;
  if (status != 0 && status != 1) {
    // The order ended without a further fill: what it froze comes back.
    order.frozenCash = 0;
    // Only the unfilled part is still claimed: an order to close 5 that filled 2 gives back 3. The
    // book is looked up and not created, since a symbol without a book has nothing to release.
    if (direction == 3 || direction == 4) {
      FuturePositionBook* book = direction == 3 ? findLongPosition(order.symbol) : findShortPosition(order.symbol);
      if (book) book->frozenQty -= order.frozenCloseQty;
      order.frozenCloseQty = 0;
    }
    return;
  }
  if (direction < 1 || direction > 4)
    throwBacktestError("Unknown trade direction " + std::to_string(direction) + ".");
  FuturePositionBook& book = bookOf(order.symbol, direction);
  const long long q = result.qty;
  const double p = result.tradePrice;
  // The release uses the fill price, so it can differ from what was frozen. With coefficient 10,
  // marginRatio 0.1 and commission 1 per contract, 10 contracts at 100 freeze 1010. A fill of 4 at
  // 99 releases 400 and leaves 610, although 6 contracts at 100 need only 606; the final fill
  // clears such a remainder.
  if (direction == 1 || direction == 2) {
    // The last fill releases the rest exactly, whatever prices the fills had.
    if (order.status != 0) order.frozenCash = 0;
    else order.frozenCash -= openingRequirement(book, p, q);
    openPosition(book, p, q);
  } else {
    // Order and book give up the claim together. Otherwise closableQuantity would go on
    // subtracting contracts that are already closed.
    order.frozenCloseQty -= q;
    book.frozenQty -= q;
    closePosition(book, p, q, direction == 3);
  }
  appendRealTimeRows(order.symbol);
}

void FutureBacktestEngine::appendRealTimeRows(const std::string& symbol) {
  const TablePtr& positionOutput = realTimeOutputTables.tables[RealTimeOutputTables::POSITION];
  if (positionOutput && !positionOutput->isNull()) appendRow(positionOutput, positionTableOf(symbol)->getValue());
  const TablePtr& portfolioOutput = realTimeOutputTables.tables[RealTimeOutputTables::TOTAL_PORTFOLIOS];
  if (portfolioOutput && !portfolioOutput->isNull()) {
    // Has to run before the append, which copies out of portfolioSchema.rowColumns.
    appendPortfolioRow(false, false, true);
    appendToTable(portfolioOutput, std::vector<ConstantPtr>(portfolioSchema.rowColumns.begin(),
                                                            portfolioSchema.rowColumns.end()));
  }
}

TablePtr FutureBacktestEngine::positionTableOf(const std::string& symbol) {
  PositionRow row;
  buildPositionRow(symbol, false, row);
  return appendPositionRow(positionSchema, row, false).as<Table>();
}

// ---- positions set directly ------------------------------------------------------------------------

void FutureBacktestEngine::setPositionImpl(const std::string& symbol, long long qty, double price, double lastPrice,
                                           bool fromSetPosition, bool setPreviousDay) {
  if (!fromSetPosition) throwBacktestError("Not support setLastDayPosition config in futures backtest.");
  // The sign chooses the side and the size is taken without it: -3 puts 3 contracts into the short
  // book.
  FuturePositionBook& book = qty > 0 ? getOrCreateLongPosition(symbol) : getOrCreateShortPosition(symbol);
  const long long q = qty < 0 ? -qty : qty;
  updateLastPrice(symbol, lastPrice, true);
  const double fee = contractFee(book, price, q);
  const double required = contractMargin(book, price, q) + fee;
  // The portfolio is refreshed after the new last price is set, so the available cash reflects
  // that price. A refusal comes before openPosition, so no lots or fees are booked.
  updatePortfolio();
  const double available = availableCash();
  if (required > available)
    throw RuntimeException("Insufficient available cash to setPosition. (Available cash: " + formatCash(available) + ")");
  openPosition(book, price, q);
  if (setPreviousDay) book.prevDayQty = q;
}

// ---- option exercises --------------------------------------------------------------------------------

void FutureBacktestEngine::exerciseToFutures(Heap* callerHeap, const ExerciseRecord& record) {
  // Long comes first, so the cash check of the short side already runs against an account holding
  // the new long lots.
  if (record.longQty > 0)
    addFuturesPosition(callerHeap, record, getOrCreateLongPosition(record.underlyingCode), record.longQty, 1,
                       record.label);
  if (record.shortQty > 0)
    addFuturesPosition(callerHeap, record, getOrCreateShortPosition(record.underlyingCode), record.shortQty, 2,
                       record.label);
}

void FutureBacktestEngine::addFuturesPosition(Heap* callerHeap, const ExerciseRecord& record, FuturePositionBook& book,
                                              long long qty, int direction, const std::string& label) {
  // The lots open at the underlying's last price. The order built below is reported and booked
  // right here instead of being matched.
  const double price = getLastPrice(record.underlyingCode, lastPrices);
  const double required = openingRequirement(book, price, qty);
  UserOrderInfo order(nextUserOrderId, record.underlyingCode, lastQuotationTime, 5, qty, price, direction, label,
                      "futures");
  updatePortfolio();
  const double available = availableCash();
  if (required > available)
    throwBacktestError("Insufficient available cash in the futures account to exercise the option.(Available cash: " +
                       formatCash(available) + ")");
  order.seqNum = nextSeqNum;
  // onOrder hears of the order before the lots exist; bookPositionUpdate follows once they are in
  // the book.
  callOnOrder(callerHeap, order);
  openPosition(book, price, qty);
  bookPositionUpdate(callerHeap, order, price, 0);
}

// ---- the compiled position object ------------------------------------------------------------------

ConstantPtr FutureBacktestEngine::getPositionJIT(Heap* callerHeap, const std::string& symbol) {
  // Without a symbol the answer is the table of all positions, since buildPositionJIT refuses an
  // empty symbol.
  if (symbol.empty()) return getPosition(callerHeap, symbol);
  return buildPositionJIT(symbol);
}

bool FutureBacktestEngine::showsCompiledPosition(const std::string& symbol) {
  return findLongPosition(symbol) || findShortPosition(symbol);
}

ConstantPtr FutureBacktestEngine::buildPositionJIT(const std::string& symbol) {
  if (symbol.empty()) throwBacktestError("must specify symbol when getPosition in JIT Model");
  // This is the engine's single position object, so each call must rewrite it in full; otherwise
  // values of the previous symbol would remain. That is why the zero row is written too.
  Falcore::JITOstrelInstance& object = *jitObjects.positionObject;
  object.writeText(0, symbol);
  PositionRow row;
  // One existing side is enough; the missing one is then created as an empty book.
  if (showsCompiledPosition(symbol)) {
    initContractPositionRow(row, false, symbol, getOrCreateLongPosition(symbol), getOrCreateShortPosition(symbol));
  } else {
    // A symbol without books answers zeros and gets no book.
    row = PositionRow();
  }
  writeCompiledPosition(object, row);
  return jitObjects.positionObject;
}

}  // namespace vlm::BacktestPlugin
