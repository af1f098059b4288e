/*
 * Turns the rows of a quotation table into snapshot or bar structures through typed column
 * iterators. createLayout selects the columns, bind then attaches a table and prepares its array
 * columns, and only after that can rows be read. Columns are addressed by position, so the
 * positions here and the field lists of the schemas must change together. readBar belongs to mode
 * 2 and readSnapshot to the other modes. Binding also builds the message table, which shares the
 * columns with the iterators.
 */
#include "plugins/backtest/crypto/crypto_quotation_reader.h"

#include <exception>

#include "engine/ops/operator_imp.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/array_vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/crypto/crypto_schemas.h"

namespace vlm::BacktestPlugin {

namespace crypto_quotation_reader {

// vlm::Field positions of the snapshot layouts; the trade layout has tradePrice and tradeQty
// after offerQty, which moves highPrice and lowPrice by two.
enum SnapshotField : size_t {
  Q_CONTRACT_TYPE = 0,
  Q_SYMBOL = 1,
  Q_TIME = 2,
  Q_TRADING_DAY = 3,
  Q_LAST_PRICE = 4,
  Q_UP_LIMIT = 5,
  Q_DOWN_LIMIT = 6,
  Q_TOTAL_BID = 7,
  Q_TOTAL_OFFER = 8,
  Q_BID_PRICE = 9,
  Q_BID_QTY = 10,
  Q_OFFER_PRICE = 11,
  Q_OFFER_QTY = 12,
  // Positions 13 and 14 hold the trade lists only in mode 1; in the plain snapshot layout they are
  // highPrice and lowPrice.
  Q_TRADE_PRICE = 13,
  Q_TRADE_QTY = 14,
};

// An array column as DECIMAL128 values at scale 8 (converted when it holds other numbers).
ConstantPtr decimalArray(const TableSpec& spec, const vlm::Field& field, const ConstantPtr& column) {
  // Returning the same column object tells bind that nothing was converted and its iterator can
  // stay.
  auto array = column.as<ArrayVector>();
  if (!array) return column;
  VectorPtr values = array->getValueVector();
  if (values->getType() == DT_DECIMAL128 && values->getScale() == 8) return column;
  try {
    ConstantPtr converted = OperatorImp::asDecimal128(nullptr, values, Util::createInt(8));
    // Only the flat values are converted. The index vector is reused, so each row keeps its
    // boundaries.
    return new ArrayVector(array->getIndexVector(), converted.as<Vector>());
  } catch (const std::exception&) {
    throwBacktestArgumentError("setTable", "Invalid table for " + spec.name + ": column [" + field.name +
                                               "] has invalid type, should be DECIMAL128.");
  }
}

}  // namespace crypto_quotation_reader

using namespace crypto_quotation_reader;

// Mode 2 selects bars, 1 snapshots with trade lists, and other values plain snapshots. The mode is
// kept because readSnapshot needs it to find its columns.
void CryptoQuotationReader::createLayout(int quoteMode) {
  mode = quoteMode;
  const FieldList& fields = quoteMode == 2   ? cryptoBarQuotationColumns
                            : quoteMode == 1 ? cryptoTradeSnapshotQuotationColumns
                                             : cryptoSnapshotQuotationColumns;
  spec.createClass(fields, "Quotation");
}

// Replaces the columns of any earlier table. The iterators must be bound first, as the loop reads
// their columns.
void CryptoQuotationReader::bind(const TablePtr& table) {
  spec.bindTable(table);
  rowCount = table->size();
  // The message table starts with the symbol and then follows the field order, which is why the
  // loop skips Q_SYMBOL.
  std::vector<std::string> names{"symbol"};
  messageColumns.assign(1, spec.iterators[Q_SYMBOL]->column);
  for (size_t i = 0; i < spec.fields.size(); ++i) {
    const vlm::Field& field = spec.fields[i];
    if (i == Q_SYMBOL) continue;
    ConstantPtr column = spec.iterators[i]->column;
    if (field.form == 1) {
      ConstantPtr given = table->getColumn(field.name);
      column = decimalArray(spec, field, given);
      // A converted column needs a new iterator, since the bound one still reads the original
      // values.
      if (column.get() != given.get()) spec.iterators[i] = createColumnIterator(column, DT_DECIMAL128, 1);
    }
    names.push_back(field.name);
    messageColumns.push_back(column);
  }
  messageTable = Util::createTable(names, messageColumns);
}

// The unchecked cast holds only for array columns of DECIMAL128. The result is a pointer and a
// length, not a copy of the levels.
DecimalLevels specLevels(TableSpec& spec, size_t field, INDEX row) {
  auto* it = static_cast<VectorIterator<std::vector<int128>>*>(spec.iterators[field].get());
  it->seek(static_cast<uint64_t>(row));
  return {static_cast<const int128*>(it->current), it->rowLength};
}

std::string_view CryptoQuotationReader::symbol(INDEX row) { return plain<std::string_view>(Q_SYMBOL, row); }

void CryptoQuotationReader::readSnapshot(INDEX row, CryptoSnapshotRow& out) {
  // High and low sit at 15 and 16 in mode 1, and at 13 and 14 otherwise.
  const size_t highField = mode == 1 ? Q_TRADE_QTY + 1 : Q_TRADE_PRICE;
  out.contractType = plain<int>(Q_CONTRACT_TYPE, row);
  out.symbol = plain<std::string_view>(Q_SYMBOL, row);
  out.timestamp = plain<long long>(Q_TIME, row);
  out.tradingDay = plain<int>(Q_TRADING_DAY, row);
  out.lastPrice = plain<int128>(Q_LAST_PRICE, row);
  out.upLimitPrice = plain<int128>(Q_UP_LIMIT, row);
  out.downLimitPrice = plain<int128>(Q_DOWN_LIMIT, row);
  out.totalBidQty = plain<int128>(Q_TOTAL_BID, row);
  out.totalOfferQty = plain<int128>(Q_TOTAL_OFFER, row);
  out.bidPrice = levels(Q_BID_PRICE, row);
  out.bidQty = levels(Q_BID_QTY, row);
  out.offerPrice = levels(Q_OFFER_PRICE, row);
  out.offerQty = levels(Q_OFFER_QTY, row);
  // In other modes these two fields are not written, so a reused out keeps what it held.
  if (mode == 1) {
    out.tradePrice = levels(Q_TRADE_PRICE, row);
    out.tradeQty = levels(Q_TRADE_QTY, row);
  }
  out.highPrice = plain<int128>(highField, row);
  out.lowPrice = plain<int128>(highField + 1, row);
}

// In this layout close comes before open and low before high, so the positions must not be put
// into the usual open, high, low, close order.
void CryptoQuotationReader::readBar(INDEX row, CryptoBarRow& out) {
  out.contractType = plain<int>(0, row);
  out.symbol = plain<std::string_view>(1, row);
  out.tradeTime = plain<long long>(2, row);
  out.tradingDay = plain<int>(3, row);
  out.close = plain<int128>(4, row);
  out.open = plain<int128>(5, row);
  out.low = plain<int128>(6, row);
  out.high = plain<int128>(7, row);
  out.volume = plain<int128>(8, row);
  out.upLimitPrice = plain<int128>(9, row);
  out.downLimitPrice = plain<int128>(10, row);
  out.amount = plain<int128>(11, row);
}

}  // namespace vlm::BacktestPlugin
