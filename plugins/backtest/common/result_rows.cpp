/*
 * Turns position, trading statistics, result and order records into table rows or dictionaries. A
 * position or statistics row goes one of two ways: into a writer's kept one-row objects, which are
 * returned as the answer, or onto the end of column vectors that a refresh function then loads
 * into the writer's kept table. Position rows can also be written straight into a BasicTable's
 * storage, with the column vectors as fallback. The field lists below fix the column order for
 * these position paths, so they must agree with the column types the vectors and tables are
 * created with.
 */
#include "plugins/backtest/common/result_rows.h"

#include <algorithm>
#include <span>
#include <typeinfo>

#include "engine/tables/basic_table.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/containers.h"
#include "engine/values/element_convert.h"
#include "engine/values/vector.h"
#include "plugins/backtest/common/backtest_error.h"
#include "plugins/backtest/common/default_values.h"
#include "plugins/backtest/common/output_tables.h"

namespace vlm::BacktestPlugin {

// A dictionary cell is a scalar and is set whole; otherwise the cell is a one-row column and its
// element 0 is overwritten. The double and string setters follow the same rule.
void setRowLong(const ConstantPtr& cell, long long value, bool asDictionary) {
  if (asDictionary) cell->setLong(value);
  else cell->setLong(0, value);
}

void setRowDouble(const ConstantPtr& cell, double value, bool asDictionary) {
  if (asDictionary) cell->setDouble(value);
  else cell->setDouble(0, value);
}

void setRowString(const ConstantPtr& cell, const std::string& value, bool asDictionary) {
  if (asDictionary) cell->setString(value);
  else cell->setString(0, value);
}

void initPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol, long long lastDayLongPosition,
                        long long lastDayShortPosition, long long longPosition, double longPositionAvgPrice,
                        long long shortPosition, double shortPositionAvgPrice, long long todayBuyVolume,
                        double todayBuyValue, long long todaySellVolume, double todaySellValue) {
  // Resets the whole row first, so a row object used before for a bond keeps none of its bond
  // values.
  row = PositionRow();
  row.asDictionary = asDictionary;
  row.symbol = symbol;
  row.lastDayLongPosition = lastDayLongPosition;
  row.lastDayShortPosition = lastDayShortPosition;
  row.longPosition = longPosition;
  row.longPositionAvgPrice = longPositionAvgPrice;
  row.shortPosition = shortPosition;
  row.shortPositionAvgPrice = shortPositionAvgPrice;
  row.todayBuyVolume = todayBuyVolume;
  row.todayBuyValue = todayBuyValue;
  row.todaySellVolume = todaySellVolume;
  row.todaySellValue = todaySellValue;
}

void initBondPositionValues(PositionRow& row, bool asDictionary, std::string_view symbol,
                            long long bondLastDayLongPosition, long long longPosition, double longPositionAvgPrice,
                            long long bondTodayBuyVolume, double bondTodayBuyValue, double totalValue,
                            double accruedInterest, double fullBondPrice, double lastPrice, double yield,
                            double interestIncome, double floatingProfit, double realizedProfit, double duration,
                            double convexity, double DV01) {
  // The same reset as for stocks: fields that are not bond arguments, such as the short position,
  // go back to their defaults instead of keeping an earlier row's values.
  row = PositionRow();
  row.asDictionary = asDictionary;
  row.symbol = symbol;
  row.bondLastDayLongPosition = bondLastDayLongPosition;
  row.longPosition = longPosition;
  row.longPositionAvgPrice = longPositionAvgPrice;
  row.bondTodayBuyVolume = bondTodayBuyVolume;
  row.bondTodayBuyValue = bondTodayBuyValue;
  row.totalValue = totalValue;
  row.accruedInterest = accruedInterest;
  row.fullBondPrice = fullBondPrice;
  row.lastPrice = lastPrice;
  row.yield = yield;
  row.interestIncome = interestIncome;
  row.floatingProfit = floatingProfit;
  row.realizedProfit = realizedProfit;
  row.duration = duration;
  row.convexity = convexity;
  row.DV01 = DV01;
}

namespace {

// The fields of a position row after its symbol, in column order: each a 64-bit integer
// or a double member.
struct PositionField {
  // Exactly one of the two pointers is set, by longField or doubleField. Readers test `integer`
  // first and take `real` when it is null, so an entry with both null would be dereferenced as a
  // double.
  long long PositionRow::*integer;
  double PositionRow::*real;
};
constexpr PositionField longField(long long PositionRow::*m) { return {m, nullptr}; }
constexpr PositionField doubleField(double PositionRow::*m) { return {nullptr, m}; }
// These 16 entries fill the columns after the symbol by position alone. Moving, adding or dropping
// one shifts the later columns, so bondPositionColumnTypes and the tables that receive the rows
// must change with it.
constexpr PositionField bondPositionFields[] = {
    longField(&PositionRow::bondLastDayLongPosition), longField(&PositionRow::longPosition),
    doubleField(&PositionRow::longPositionAvgPrice),  longField(&PositionRow::bondTodayBuyVolume),
    doubleField(&PositionRow::bondTodayBuyValue),     doubleField(&PositionRow::totalValue),
    doubleField(&PositionRow::accruedInterest),       doubleField(&PositionRow::fullBondPrice),
    doubleField(&PositionRow::lastPrice),             doubleField(&PositionRow::yield),
    doubleField(&PositionRow::interestIncome),        doubleField(&PositionRow::floatingProfit),
    doubleField(&PositionRow::realizedProfit),        doubleField(&PositionRow::duration),
    doubleField(&PositionRow::convexity),             doubleField(&PositionRow::DV01)};
// The 10 columns after the symbol for rows that are not bonds, tied in the same way to
// positionColumnTypes.
constexpr PositionField stockPositionFields[] = {
    longField(&PositionRow::lastDayLongPosition),    longField(&PositionRow::lastDayShortPosition),
    longField(&PositionRow::longPosition),           doubleField(&PositionRow::longPositionAvgPrice),
    longField(&PositionRow::shortPosition),          doubleField(&PositionRow::shortPositionAvgPrice),
    longField(&PositionRow::todayBuyVolume),         doubleField(&PositionRow::todayBuyValue),
    longField(&PositionRow::todaySellVolume),        doubleField(&PositionRow::todaySellValue)};
std::span<const PositionField> positionFields(bool isBond) {
  if (isBond) return bondPositionFields;
  return stockPositionFields;
}

// Yesterday's holdings count as well: a position of 100 at the last close that was sold out today
// has 0 now but is still listed. Bond rows are judged by their own last-day field and the long
// position, not by the short side.
bool hasPosition(const PositionRow& row, bool isBond) {
  if (isBond) return row.longPosition != 0 || row.bondLastDayLongPosition != 0;
  return row.longPosition != 0 || row.shortPosition != 0 || row.lastDayLongPosition != 0 ||
         row.lastDayShortPosition != 0;
}

void appendValue(const VectorPtr& column, const PositionRow& row, const PositionField& field) {
  if (field.integer) column->appendLong(&(row.*field.integer), 1);
  else column->appendDouble(&(row.*field.real), 1);
}

void appendString(const VectorPtr& column, const std::string& text) { column->appendString(&text, 1); }

// The new list holds further references to the same vectors, not copies of their data.
std::vector<ConstantPtr> asConstants(const std::vector<VectorPtr>& columns) {
  return std::vector<ConstantPtr>(columns.begin(), columns.end());
}

// Appends the field of each kept row to the column: written straight into the column's
// storage (noting nulls as an append does) when the column stores that type and can
// grow unwritten, else gathered into `buffer` and appended in one call.
template <class T>
void appendField(Vector& column, const std::vector<const PositionRow*>& kept, T PositionRow::*field,
                 std::vector<T>& buffer) {
  // The old size and null flag are read before the column grows. `buffer` must already hold at
  // least as many elements as there are kept rows, since the fallback writes it by index.
  const INDEX size = column.size(), n = static_cast<INDEX>(kept.size());
  const bool hadNull = column.getNullFlag();
  constexpr int type = std::is_same_v<T, double> ? DT_DOUBLE : DT_LONG;
  if (column.getType() == type && column.growUnwritten(size + n)) {
    if (T* out = static_cast<T*>(column.getDataArray())) {
      bool found = false;
      for (INDEX r = 0; r < n; ++r) {
        const T v = kept[static_cast<size_t>(r)]->*field;
        // New values go behind the old ones: with 5 values present and 3 rows kept, elements 5, 6
        // and 7 are written. Growing left them unset, so all of them must be filled before the
        // column is read.
        out[size + r] = v;
        found |= isNullValue(v);
      }
      // setNullFlag replaces the flag, so a null from before this append has to be carried over
      // even when the new values contain none.
      column.setNullFlag(hadNull || found);
      return;
    }
    // The column grew but gave no direct array. Cutting it back to the old size makes the append
    // below start at the right place instead of behind unwritten elements.
    column.resize(size);
  }
  for (size_t r = 0; r < kept.size(); ++r) buffer[r] = kept[r]->*field;
  if constexpr (std::is_same_v<T, double>) column.appendDouble(buffer.data(), static_cast<int>(n));
  else column.appendLong(buffer.data(), static_cast<int>(n));
}

}  // namespace

// Overwrites the writer's kept cells and returns the kept dictionary or table around them, which
// works because those share the cells. The next call changes the same objects, so a caller that
// wants to keep a row must copy it. The account comes after the last field, at index 11 for stocks
// and 17 for bonds, and `at` throws if the writer was built with too few cells.
ConstantPtr appendPositionRow(PositionRowWriter& writer, const PositionRow& row, bool isBond) {
  bool d = row.asDictionary;
  auto cell = [&](size_t i) -> ConstantPtr { return d ? writer.rowValues.at(i) : ConstantPtr(writer.rowColumns.at(i)); };
  setRowString(cell(0), std::string(row.symbol), d);
  const std::span<const PositionField> fields = positionFields(isBond);
  for (size_t i = 0; i < fields.size(); ++i) {
    if (fields[i].integer) setRowLong(cell(i + 1), row.*fields[i].integer, d);
    else setRowDouble(cell(i + 1), row.*fields[i].real, d);
  }
  if (writer.multiAssetSubEngine) setRowString(cell(fields.size() + 1), writer.accountName, d);
  if (d) return writer.rowDictionary;
  return writer.oneRowTable;
}

// Hands out the writer's kept empty object rather than a fresh one, so a caller that fills it
// would change what later calls return.
ConstantPtr selectPositionReturn(const PositionRowWriter& writer, bool asDictionary) {
  if (asDictionary) return writer.emptyDictionary;
  return writer.emptyTable;
}

std::vector<VectorPtr> createPositionColumnVectors(const PositionRowWriter& writer, int capacity, bool isBond) {
  // Takes a copy of the type list, so that adding the account column leaves the shared list as it
  // is. No date column is created: these vectors suit appends made with NO_TRADE_DATE.
  ColumnTypes types = isBond ? bondPositionColumnTypes : positionColumnTypes;
  if (writer.multiAssetSubEngine) types.push_back(DT_STRING);
  std::vector<VectorPtr> columns;
  for (int type : types) columns.push_back(Util::createVector(type, 0, capacity));
  return columns;
}

void appendPositionRowValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                             const PositionRow& row, bool isBond, int tradeDate, bool keepEmpty) {
  // A skipped row returns before any column is touched, which keeps the columns equally long.
  if (!keepEmpty && !hasPosition(row, isBond)) return;
  appendString(columns.at(0), std::string(row.symbol));
  // `next` tracks the optional date. Stock fields go to columns 1 to 10 without a date, then the
  // account to 11; with a date in column 1 they go to 2 to 11 and no account is written, even for
  // a multi-asset sub-engine.
  size_t next = 1;
  if (tradeDate != NO_TRADE_DATE) columns.at(next++)->appendInt(&tradeDate, 1);
  for (const PositionField& field : positionFields(isBond)) appendValue(columns.at(next++), row, field);
  if (tradeDate == NO_TRADE_DATE && writer.multiAssetSubEngine) appendString(columns.at(next), writer.accountName);
}

namespace {

// The rows listed (all with `keepEmpty`, else those with a position); their symbols are
// appended to `symbolColumn` unless null.
std::vector<const PositionRow*> keptRows(const std::vector<PositionRow>& rows, bool isBond, bool keepEmpty,
                                         Vector* symbolColumn) {
  // Holds pointers into `rows`, so the caller must not resize or destroy that vector while it uses
  // the result. The input order is kept, which is what lines up the symbols with the fields filled
  // later from the same list.
  std::vector<const PositionRow*> kept;
  std::vector<std::string_view> symbols;
  kept.reserve(rows.size());
  if (symbolColumn) symbols.reserve(rows.size());
  for (const PositionRow& row : rows) {
    if (!keepEmpty && !hasPosition(row, isBond)) continue;
    kept.push_back(&row);
    if (symbolColumn) symbols.push_back(row.symbol);
  }
  // The symbols are passed as views and appended in one call, while the rows they come from are
  // still alive. With nothing kept the column is left untouched.
  if (symbolColumn && !kept.empty()) symbolColumn->appendStringViews(symbols.data(), static_cast<int>(kept.size()));
  return kept;
}

// Writes the field of each kept row into `room` (the table's storage for the new rows of
// its column `c`), noting in io.nulls[c] whether one is null.
template <class T>
void writeFieldRoom(RowsInPlace& io, size_t c, const std::vector<const PositionRow*>& kept, T PositionRow::*field) {
  // The room must be storage for type T with space for all kept rows; io.types, set up from the
  // same field list, asks for the matching type. Writing starts at 0 because the room covers only
  // the new rows.
  T* out = static_cast<T*>(io.room[c]);
  bool found = false;
  for (size_t r = 0; r < kept.size(); ++r) {
    const T v = kept[r]->*field;
    out[r] = v;
    found |= isNullValue(v);
  }
  io.nulls[c] = found ? 1 : 0;
}

// Carries the arguments of fillPositionRows through the untyped context pointer. It borrows all it
// points to, which is enough because it is used only during the appendInPlace call.
struct InPlacePositionRows {
  RowsInPlace* io;
  const std::vector<ConstantPtr>* values;
  const std::vector<const PositionRow*>* kept;
  std::span<const PositionField> fields;
  int tradeDate;
};

// Fills the new rows: into the room of each column the table gave one, else into the
// caller's vector for it, which the table then copies.
void fillPositionRows(void* context) {
  const InPlacePositionRows& rows = *static_cast<const InPlacePositionRows*>(context);
  RowsInPlace& io = *rows.io;
  const std::vector<const PositionRow*>& kept = *rows.kept;
  const size_t count = kept.size();
  // Column 0 is not handled here: the symbols are already in the caller's first vector. Dates are
  // 32-bit integers, hence the int room.
  if (io.room[1]) {
    std::fill_n(static_cast<int*>(io.room[1]), count, rows.tradeDate);
  } else {
    const std::vector<int> dates(count, rows.tradeDate);
    // The cast relies on appendPositionRowsInPlace having checked that each value is a vector.
    // Clearing comes first because the vector may still hold rows from an earlier use, which the
    // table would otherwise take as new ones.
    Vector& column = static_cast<Vector&>(*(*rows.values)[1]);
    column.clear();
    column.appendInt(dates.data(), static_cast<int>(count));
  }
  // Scratch buffers for columns without room. They get their size only when such a column turns
  // up, so a fill that has room everywhere allocates nothing for them.
  std::vector<long long> longs;
  std::vector<double> doubles;
  for (size_t f = 0; f < rows.fields.size(); ++f) {
    // Symbol and date take the first two columns, so field 0 belongs to column 2.
    const size_t c = f + 2;
    const PositionField& field = rows.fields[f];
    if (io.room[c]) {
      if (field.integer) writeFieldRoom(io, c, kept, field.integer);
      else writeFieldRoom(io, c, kept, field.real);
      continue;
    }
    Vector& column = static_cast<Vector&>(*(*rows.values)[c]);
    column.clear();
    if (field.integer) {
      longs.resize(count);
      appendField(column, kept, field.integer, longs);
    } else {
      doubles.resize(count);
      appendField(column, kept, field.real, doubles);
    }
  }
}

}  // namespace

// Returns true when the rows are in the table or there were none to add, and false when the caller
// must append them another way; a refusal by the table throws. With `symbolsKept`, the first
// vector must already hold the symbols of exactly the rows this filter keeps, in the same order,
// because they are not gathered again.
bool appendPositionRowsInPlace(const TablePtr& table, RowsInPlace& io, const std::vector<ConstantPtr>& values,
                               const std::vector<PositionRow>& rows, bool isBond, int tradeDate, bool keepEmpty,
                               bool symbolsKept) {
  const std::span<const PositionField> fields = positionFields(isBond);
  const size_t n = fields.size() + 2;
  // A symbol and a date come before the fields, so 12 vectors are expected for stocks and 18 for
  // bonds. A list of another length, such as one with an account column, is turned down before
  // anything is changed.
  if (values.size() != n) return false;
  for (const ConstantPtr& value : values)
    if (!value || !value->isVector()) return false;
  Vector& symbols = static_cast<Vector&>(*values[0]);
  if (!symbolsKept) symbols.clear();
  const std::vector<const PositionRow*> kept = keptRows(rows, isBond, keepEmpty, symbolsKept ? nullptr : &symbols);
  if (kept.empty()) return true;
  // Only the exact class will do: a table of a class derived from BasicTable is sent back as well.
  // By now the symbols are in the first vector, so a fallback over the same vectors should pass
  // `symbolsKept` or they would be added twice.
  if (typeid(*table) != typeid(BasicTable)) return false;
  // Sets up the request anew for this append, so no room pointer or null mark of an earlier one
  // survives. The types follow the same field order that fillPositionRows uses to find its
  // columns.
  io.types.resize(n);
  io.types[0] = DT_VOID;
  io.types[1] = DT_DATE;
  for (size_t f = 0; f < fields.size(); ++f) io.types[f + 2] = fields[f].integer ? DT_LONG : DT_DOUBLE;
  io.room.assign(n, nullptr);
  io.nulls.assign(n, 0);
  // Local objects are enough here, as the context is used within the next call only.
  InPlacePositionRows context{&io, &values, &kept, fields, tradeDate};
  std::string error;
  const BasicTable::InPlaceResult result = static_cast<BasicTable&>(*table).appendInPlace(
      static_cast<INDEX>(kept.size()), io, values, fillPositionRows, &context, error);
  if (result == BasicTable::kRefused) throwBacktestError("Append table failed: " + error);
  return result == BasicTable::kAppended;
}

// The many-row form of appendPositionRowValues, with the same column layout. It adds to what the
// columns hold and does not clear them. With `symbolsKept` the symbol column must already contain
// the kept rows' symbols, or it ends up with a different length from the others.
void appendPositionRowsValues(const PositionRowWriter& writer, const std::vector<VectorPtr>& columns,
                              const std::vector<PositionRow>& rows, bool isBond, int tradeDate, bool keepEmpty,
                              bool symbolsKept) {
  // The kept rows, then each column filled from them in one append.
  const std::vector<const PositionRow*> kept =
      keptRows(rows, isBond, keepEmpty, symbolsKept ? nullptr : columns.at(0).get());
  if (kept.empty()) return;
  const size_t count = kept.size();
  const int n = static_cast<int>(count);
  size_t next = 1;
  if (tradeDate != NO_TRADE_DATE) {
    const std::vector<int> dates(count, tradeDate);
    columns.at(next++)->appendInt(dates.data(), n);
  }
  // One buffer for each value type, sized once for all kept rows and overwritten by each field
  // that cannot be written directly.
  std::vector<long long> longs(count);
  std::vector<double> doubles(count);
  for (const PositionField& field : positionFields(isBond)) {
    Vector& column = *columns.at(next++);
    if (field.integer) appendField(column, kept, field.integer, longs);
    else appendField(column, kept, field.real, doubles);
  }
  if (tradeDate == NO_TRADE_DATE && writer.multiAssetSubEngine) {
    const std::vector<std::string> accounts(count, writer.accountName);
    columns.at(next)->appendString(accounts.data(), n);
  }
}

// Replaces the contents of the writer's kept table and returns that same table, so a result handed
// out earlier shows the new rows too. The clear comes first, so if the append throws, the table
// stays empty.
TablePtr refreshPositionTable(PositionRowWriter& writer, const std::vector<VectorPtr>& columns) {
  writer.positionTable->clear();
  appendToTable(writer.positionTable, asConstants(columns));
  return writer.positionTable;
}

void initTradingStatisticsRow(TradingStatisticsRow& row, std::string symbol, int tradeDate, long long buyOpenVolume,
                              double buyOpenValue, long long sellOpenVolume, double sellOpenValue,
                              long long sellCloseVolume, double sellCloseValue, long long buyCloseVolume,
                              double buyCloseValue) {
  // The values are matched to the struct's members by position, so the member order must stay
  // symbol, date, then volume and value for buy-open, sell-open, sell-close and buy-close.
  row = TradingStatisticsRow{std::move(symbol), tradeDate,      buyOpenVolume,  buyOpenValue,   sellOpenVolume,
                             sellOpenValue,     sellCloseVolume, sellCloseValue, buyCloseVolume, buyCloseValue};
}

namespace {

struct TradeKind {
  long long volume;
  double value;
  // A kind without trades gives 0 instead of dividing by zero; a value of 1050 over a volume of
  // 100 gives 10.5.
  double average() const { return volume == 0 ? 0.0 : value / static_cast<double>(volume); }
};
// Buy-open, sell-open, sell-close, buy-close.
std::vector<TradeKind> tradeKinds(const TradingStatisticsRow& row) {
  return {{row.buyOpenVolume, row.buyOpenValue},
          {row.sellOpenVolume, row.sellOpenValue},
          {row.sellCloseVolume, row.sellCloseValue},
          {row.buyCloseVolume, row.buyCloseValue}};
}

}  // namespace

// Fills 14 cells: symbol, date, then volume, value and average for each of the four kinds; a
// multi-asset sub-engine makes it 15. The account is the second cell here, not the last as in
// position rows. A row without trades is written too, and the kept dictionary returned is the same
// one on each call.
ConstantPtr appendTradingStatisticsRow(TradingStatisticsRowWriter& writer, const TradingStatisticsRow& row) {
  size_t i = 0;
  writer.rowValues.at(i++)->setString(row.symbol);
  if (writer.multiAssetSubEngine) writer.rowValues.at(i++)->setString(writer.accountName);
  writer.rowValues.at(i++)->setInt(row.tradeDate);
  for (const TradeKind& kind : tradeKinds(row)) {
    writer.rowValues.at(i++)->setLong(kind.volume);
    writer.rowValues.at(i++)->setDouble(kind.value);
    writer.rowValues.at(i++)->setDouble(kind.average());
  }
  return writer.rowDictionary;
}

std::vector<VectorPtr> createColumnVectors(const TradingStatisticsRowWriter& writer, int capacity) {
  std::vector<VectorPtr> columns;
  // The types are used as they stand, so for a multi-asset sub-engine `writer.types` must already
  // have the account column in second place, where the append below writes it.
  for (int type : writer.types) columns.push_back(Util::createVector(type, 0, capacity));
  return columns;
}

void appendTradingStatisticsValues(const TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns,
                                   const TradingStatisticsRow& row) {
  std::vector<TradeKind> kinds = tradeKinds(row);
  // Only volumes decide: a row whose four volumes are all 0 is left out, whatever its values are.
  // The test comes before the first append, so the columns keep equal lengths.
  bool traded = false;
  for (const TradeKind& kind : kinds) traded |= kind.volume != 0;
  if (!traded) return;
  size_t i = 0;
  appendString(columns.at(i++), row.symbol);
  if (writer.multiAssetSubEngine) appendString(columns.at(i++), writer.accountName);
  columns.at(i++)->appendInt(&row.tradeDate, 1);
  for (const TradeKind& kind : kinds) {
    // The average is computed, not stored in the row, and the append takes a pointer, so it needs
    // a variable of its own.
    double average = kind.average();
    columns.at(i++)->appendLong(&kind.volume, 1);
    columns.at(i++)->appendDouble(&kind.value, 1);
    columns.at(i++)->appendDouble(&average, 1);
  }
}

// Works as refreshPositionTable does: the kept table is emptied, loaded and returned, so earlier
// results change with it.
TablePtr refreshTradingStatisticsTable(TradingStatisticsRowWriter& writer, const std::vector<VectorPtr>& columns) {
  writer.statisticsTable->clear();
  appendToTable(writer.statisticsTable, asConstants(columns));
  return writer.statisticsTable;
}

namespace {

// The scalar of the dictionary answer at `index`, replaced by a fresh one when someone
// besides the record and its dictionary still holds it.
const ConstantPtr& privateRowValue(ResultRecord& record, int index) {
  ConstantPtr& value = record.rowValues.at(index);
  // The record and its dictionary account for two references. A third means a caller kept the
  // value from an earlier answer, and setting it in place would change that caller's copy. The
  // fresh scalar goes into the record's slot and the dictionary together; if only one got it,
  // later sets would not show in the answer.
  if (value->refCount() > 2) {
    value = getDataTypeDefaultValue(record.types.at(index));
    record.rowDictionary->set(Util::createString(record.names.at(index)), value);
  }
  return value;
}

}  // namespace

void ResultRecord::setInt(int index, int value, bool realTime, bool asDictionary) {
  // Without `realTime` the portfolio row is written and `asDictionary` has no effect. With it, the
  // value goes either to the one-row columns or to the dictionary's scalar, not to both, so a
  // record should be read in the form it was set in. setDouble chooses in the same way.
  if (!realTime) portfolioRowColumns.at(index)->setInt(0, value);
  else if (!asDictionary) rowColumns.at(index)->setInt(0, value);
  else privateRowValue(*this, index)->setInt(value);
}

void ResultRecord::setDouble(int index, double value, bool realTime, bool asDictionary) {
  if (!realTime) portfolioRowColumns.at(index)->setDouble(0, value);
  else if (!asDictionary) rowColumns.at(index)->setDouble(0, value);
  else privateRowValue(*this, index)->setDouble(value);
}

ConstantPtr createResultTable(const ResultRecord& record) {
  // The dictionary is the record's own object, while the other mode builds a new table object on
  // each call.
  if (record.dictionaryMode) return record.rowDictionary;
  return Util::createTable(record.names, std::vector<ConstantPtr>(record.rowColumns.begin(), record.rowColumns.end()));
}

// The writer takes values in column order, so the order of these calls is the table layout. Eleven
// values are always written, and each flag then adds its own: a bond with a quote party gets 13
// before the later flags count. The flags must match the table's columns, or the values after a
// mismatch land in the wrong ones.
void OrderRowWriter::appendOrderRow(long long id, const std::string& symbol, int direction, long long time,
                                    double limitPrice, long long volumeTotalOriginal, long long tradeTime,
                                    double tradePrice, long long volumeTraded, const std::string& intention,
                                    long long& seqCounter) {
  writer.appendLong(id);
  writer.appendString(symbol);
  writer.appendInt(direction);
  writer.appendLong(time);
  writer.appendDouble(limitPrice);
  writer.appendLong(volumeTotalOriginal);
  writer.appendLong(tradeTime);
  writer.appendDouble(tradePrice);
  writer.appendLong(volumeTraded);
  writer.appendInt(-3);
  writer.appendString(intention);
  if (isBond) {
    // Columns this kind of row has no value for still get a null or an empty string, so that the
    // following values stay in place. `withQuoteParty` matters only for bonds.
    writer.appendDouble(DOUBLE_NULL);
    if (withQuoteParty) writer.appendString(std::string());
  }
  if (withOrderInfo) writer.appendString(std::string());
  if (withQueuePosition) {
    // The queue position takes five columns, four long and one int.
    for (int i = 0; i < 4; ++i) writer.appendLong(LONG_NULL);
    writer.appendInt(INT_NULL);
  }
  // The counter is the caller's and moves on only when its column exists: at 7 it writes 7 and
  // leaves 8 for the next row.
  if (withSeqNum) writer.appendLong(seqCounter++);
  if (withTradeSeqNum) writer.appendLong(LONG_NULL);
}

void OrderRowWriter::appendAlgoOrderColumns(int algoOrderType, long long motherOrderId, int timeInForce,
                                            long long expireTime) {
  // These four values go wherever the row currently stands, and appendOrderRow does not write
  // them. Call this after it for the same row; without the flag the call adds nothing and can be
  // made regardless.
  if (!withAlgoOrder) return;
  writer.appendInt(algoOrderType);
  writer.appendLong(motherOrderId);
  writer.appendInt(timeInForce);
  writer.appendLong(expireTime);
}

}  // namespace vlm::BacktestPlugin
