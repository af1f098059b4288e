#include "plugins/matching_engine/core/order_details.h"

#include <bit>
#include <cmath>
#include <cstring>
#include <type_traits>

#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine/values/element_convert.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::MatchingEnginePlugin {

namespace order_details_detail {

// The text of a stock row's quote party column.
const std::string kNoText;

// Column `c` of rows [0, n) from `value(r)`, by the value's type: LONG, DOUBLE or
// DECIMAL128 at `scale`.
template <class F>
void putColumn(RowAppender& rows, size_t c, INDEX n, int scale, F value) {
  using T = decltype(value(0));
  if constexpr (std::is_same_v<T, long long>) {
    rows.fillLongs(c, n, value);
  } else if constexpr (std::is_same_v<T, double>) {
    rows.fillDoubles(c, n, value);
  } else {
    for (INDEX r = 0; r < n; ++r) rows.column(c).setDecimal128(r, scale, value(r));
  }
}

// 1 when `v` is null (a DOUBLE also when NaN, as nullBit says), else 0.
template <class T>
[[gnu::always_inline]] inline unsigned isNull(T v) {
  // (Neither less nor greater: equal or unordered, one compare.)
  if constexpr (std::is_floating_point_v<T>)
    return static_cast<unsigned>(!std::islessgreater(v, nullValueOf<T>()));
  else
    return static_cast<unsigned>(v == nullValueOf<T>());
}

// Whether any of values[0 .. n) is null: four values a step, their tests combined without
// a branch each. (Here the general scan of element_convert.h is not vectorised and takes
// about three times as long.)
template <class T>
bool anyNull(const T* values, INDEX n) {
  unsigned found = 0;
  INDEX r = 0;
  for (; r + 4 <= n; r += 4)
    found |= isNull(values[r]) | isNull(values[r + 1]) | isNull(values[r + 2]) | isNull(values[r + 3]);
  for (; r < n; ++r) found |= isNull(values[r]);
  return found != 0;
}

// Column `c` of rows [0, n) from values[0 .. n): copied whole into a column written in
// place as `T`, else cell by cell.
template <class T>
void copyColumn(RowAppender& rows, size_t c, INDEX n, const T* values) {
  if (T* out = rows.rawRoom<T>(c)) {
    std::memcpy(out, values, static_cast<size_t>(n) * sizeof(T));
    if (anyNull(values, n)) rows.noteNull(c);
    return;
  }
  auto value = [values](INDEX r) { return values[r]; };
  if constexpr (std::is_same_v<T, long long>)
    rows.fillLongs(c, n, value);
  else if constexpr (std::is_same_v<T, int>)
    rows.fillInts(c, n, value);
  else
    rows.fillDoubles(c, n, value);
}

}  // namespace order_details_detail

using namespace order_details_detail;

void logOrderRefusal(int status, const std::string& message) {
  if (!log_inst.enabled(LOG_DEBUG)) return;
  if (status == STATUS_REJECTED)
    log_inst.print(LOG_DEBUG, " [PluginMatchingEngineSimulator] ", "[PLUGIN::MatchingEngineSimulator]: ",
                   "reject user order: ", message);
  else if (status == STATUS_CANCEL_REJECTED)
    log_inst.print(LOG_DEBUG, " [PluginMatchingEngineSimulator] ", "[PLUGIN::MatchingEngineSimulator]: ",
                   "reject cancel user order: ", message);
}

OrderDetailWriter::OrderDetailWriter(const TablePtr& orderDetails, const OrderDetailLayout& layout, int decimalScale,
                                     const TablePtr& composite)
    : single_(orderDetails),
      batch_(orderDetails),
      batchable_(orderDetails->getTableType() == BASICTBL || orderDetails->getTableType() == REALTIMETBL),
      stages_(batchable_ && !layout.decimal),
      layout_(layout),
      scale_(decimalScale) {
  // (single_ and batch_ write the same table.)
  fieldOffsets_[kKindOf<StockOrderDetail>] = fieldOffsetsOf<StockOrderDetail>(single_);
  fieldOffsets_[kKindOf<FuturesOrderDetail>] = fieldOffsetsOf<FuturesOrderDetail>(single_);
  fieldOffsets_[kKindOf<XBondOrderDetail>] = fieldOffsetsOf<XBondOrderDetail>(single_);
  if (!composite) return;
  size_t columns = layout.latency ? 14 : 11;
  std::vector<std::string> names(layout.names.begin(), layout.names.begin() + 11);
  std::vector<int> types(layout.types.begin(), layout.types.begin() + 11);
  if (layout.latency) {
    names.insert(names.end(), layout.names.end() - 3, layout.names.end());
    types.insert(types.end(), layout.types.end() - 3, layout.types.end());
  }
  payload_ = RowAppender(Util::createTable(names, types, 0, 1, std::vector<int>(columns, decimalScale)));
  composite_ = RowAppender(composite);
}

void OrderDetailWriter::writeComposite() {
  if (!composite_.bound()) return;
  std::vector<ConstantPtr> columns;
  for (size_t c = 0; c < payload_.columns(); ++c) columns.push_back(payload_.buffer(c));
  std::vector<std::string> names;
  for (INDEX c = 0; c < payload_.table()->columns(); ++c) names.push_back(payload_.table()->getColumnName(c));
  TablePtr row = Util::createTable(names, columns);
  DataOutputStream out(1024);
  marshalConstant(row, out);
  composite_.setInt(0, 0, 1);
  composite_.column(1).setString(0, std::string(out.data(), out.size()));
  composite_.append("append composite Table Fail for ");
}

template <class Record>
bool OrderDetailWriter::fillBaseRows(RowAppender& rows, const Record* records, INDEX n) {
  // The base columns: OrderSysID, Symbol, Direction, SendingTime, LimitPrice,
  // VolumeTotalOriginal, TradeTime, TradePrice, VolumeTraded, OrderStatus,
  // OrderReceiveTime.
  long long* orderId = rows.rawRoom<long long>(0);
  int* direction = rows.rawRoom<int>(2);
  long long* sendingTime = rows.rawRoom<long long>(3);
  double* limitPrice = rows.rawRoom<double>(4);
  long long* orderQty = rows.rawRoom<long long>(5);
  long long* tradeTime = rows.rawRoom<long long>(6);
  double* tradePrice = rows.rawRoom<double>(7);
  long long* tradeQty = rows.rawRoom<long long>(8);
  int* status = rows.rawRoom<int>(9);
  long long* receiveTime = rows.rawRoom<long long>(10);
  if (!orderId || !direction || !sendingTime || !limitPrice || !orderQty || !tradeTime || !tradePrice ||
      !tradeQty || !status || !receiveTime)
    return false;
  // Bit c: a null went into column c.
  unsigned nulls = 0;
  auto put = [&nulls](auto* out, INDEX r, auto v, int c) {
    using T = decltype(v);
    out[r] = v;
    // Integers by a compare with their null; doubles also count NaN (nullBit).
    if constexpr (std::is_floating_point_v<T>)
      nulls |= static_cast<unsigned>(nullBit(v)) << c;
    else
      nulls |= static_cast<unsigned>(v == nullValueOf<T>()) << c;
  };
  for (INDEX r = 0; r < n; ++r) {
    const Record& d = records[r];
    put(orderId, r, d.orderId, 0);
    put(direction, r, d.direction, 2);
    put(sendingTime, r, d.sendingTime, 3);
    put(limitPrice, r, d.limitPrice, 4);
    put(orderQty, r, d.orderQty, 5);
    put(tradeTime, r, d.tradeTime, 6);
    put(tradePrice, r, d.tradePrice, 7);
    put(tradeQty, r, d.tradeQty, 8);
    put(status, r, d.status, 9);
    put(receiveTime, r, d.receiveTime, 10);
  }
  // (Most rows have no null: only the columns that took one are visited.)
  for (unsigned left = nulls; left != 0; left &= left - 1) rows.noteNull(static_cast<size_t>(std::countr_zero(left)));
  rows.fillTexts(1, n, [&](INDEX r) -> std::string_view { return records[r].symbol; });
  return true;
}

template <class Record>
size_t OrderDetailWriter::fillBase(RowAppender& rows, const Record* records, INDEX n) {
  if constexpr (std::is_same_v<decltype(Record::limitPrice), double> &&
                std::is_same_v<decltype(Record::orderQty), long long>) {
    if (fillBaseRows(rows, records, n)) return 11;
  }
  // One column after the other, each from the row's value `get(record)`.
  size_t at = 0;
  auto longs = [&](auto get) { rows.fillLongs(at++, n, [&](INDEX r) -> long long { return get(records[r]); }); };
  auto ints = [&](auto get) { rows.fillInts(at++, n, [&](INDEX r) -> int { return get(records[r]); }); };
  auto values = [&](auto get) { putColumn(rows, at++, n, scale_, [&](INDEX r) { return get(records[r]); }); };
  longs([](const Record& d) { return d.orderId; });
  rows.fillTexts(at++, n, [&](INDEX r) -> std::string_view { return records[r].symbol; });
  ints([](const Record& d) { return d.direction; });
  longs([](const Record& d) { return d.sendingTime; });
  values([](const Record& d) { return d.limitPrice; });
  values([](const Record& d) { return d.orderQty; });
  longs([](const Record& d) { return d.tradeTime; });
  values([](const Record& d) { return d.tradePrice; });
  values([](const Record& d) { return d.tradeQty; });
  ints([](const Record& d) { return d.status; });
  longs([](const Record& d) { return d.receiveTime; });
  return at;
}

template <class Record>
void OrderDetailWriter::fillTail(RowAppender& rows, const Record* records, INDEX n, size_t at) {
  auto longs = [&](auto get) { rows.fillLongs(at++, n, [&](INDEX r) -> long long { return get(records[r]); }); };
  auto ints = [&](auto get) { rows.fillInts(at++, n, [&](INDEX r) -> int { return get(records[r]); }); };
  auto values = [&](auto get) { putColumn(rows, at++, n, scale_, [&](INDEX r) { return get(records[r]); }); };
  if (layout_.extraLong) longs([](const Record& d) { return d.extraLong; });
  if (layout_.rejectInfo)
    rows.fillTexts(at++, n, [&](INDEX r) -> std::string_view { return records[r].rejectInfo; });
  if (layout_.queuePosition) {
    values([](const Record& d) { return d.openVolumeWithBetterPrice; });
    values([](const Record& d) { return d.openVolumeWithWorsePrice; });
    values([](const Record& d) { return d.openVolumeAtOrderPrice; });
    values([](const Record& d) { return d.priorOpenVolumeAtOrderPrice; });
    // Held as a long, written into an INT column.
    ints([](const Record& d) {
      return d.depthWithBetterPrice == LONG_NULL ? INT_NULL : static_cast<int>(d.depthWithBetterPrice);
    });
  }
  if (layout_.extraInt) ints([](const Record& d) { return d.extraInt; });
  if (layout_.seqNum) longs([](const Record& d) { return d.seqNum; });
  if (layout_.latency) {
    longs([](const Record& d) { return d.insertTime; });
    longs([](const Record& d) { return d.startMatchTime; });
    longs([](const Record& d) { return d.endMatchTime; });
  }
}

void OrderDetailWriter::throwAppendFailure(const std::string& errMsg) {
  throw RuntimeException(kAppendFailure + errMsg);
}

template <class Record>
BasicTable::InPlaceResult OrderDetailWriter::writeCells(RowAppender& rows, const Record* records, INDEX n,
                                                        std::string& errMsg) {
  // (One record, the usual case, without the loops over the records.)
  return n == 1 ? writeFieldsOf<true>(rows, records, 1, errMsg) : writeFieldsOf<false>(rows, records, n, errMsg);
}

template <class Record, class Field, class Text, class Made>
void OrderDetailWriter::visitCells(const Record& d, const CellsMade& made, Field field, Text text, Made make) const {
  constexpr bool bond = std::is_same_v<Record, XBondOrderDetail>;
  field(d.orderId);
  text(d.symbol);
  field(d.direction);
  field(d.sendingTime);
  field(d.limitPrice);
  field(d.orderQty);
  field(d.tradeTime);
  field(d.tradePrice);
  field(d.tradeQty);
  field(d.status);
  field(d.receiveTime);
  if (layout_.yield) {
    if constexpr (bond)
      field(d.yield);
    else
      make(made.noYield);
  }
  if (layout_.quoteParty) make(made.quoteParty);
  if (layout_.extraLong) field(d.extraLong);
  if (layout_.rejectInfo) make(made.rejectInfo);
  if (layout_.queuePosition) {
    field(d.openVolumeWithBetterPrice);
    field(d.openVolumeWithWorsePrice);
    field(d.openVolumeAtOrderPrice);
    field(d.priorOpenVolumeAtOrderPrice);
    make(made.depth);
  }
  if (layout_.extraInt) field(d.extraInt);
  if (layout_.seqNum) field(d.seqNum);
  if (layout_.latency) {
    field(d.insertTime);
    field(d.startMatchTime);
    field(d.endMatchTime);
  }
}

template <class Record>
std::vector<unsigned> OrderDetailWriter::fieldOffsetsOf(const RowAppender& rows) const {
  std::vector<unsigned> offsets;
  if (!rows.writesStraight(layout_.types)) return offsets;
  const Record d;
  bool fields = true;
  // A field taken only where the column is of its exact type.
  auto field = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    const int type = offsets.size() < layout_.types.size() ? layout_.types[offsets.size()] : DT_VOID;
    bool same = false;
    if (type == DT_STRING)
      same = std::is_same_v<T, std::string_view>;
    else if (type == DT_INT)
      same = std::is_same_v<T, int>;
    else if (type == DT_DOUBLE)
      same = std::is_same_v<T, double>;
    else if (type == DT_LONG || type == DT_TIMESTAMP || type == DT_NANOTIMESTAMP)
      same = std::is_same_v<T, long long>;
    fields = fields && same;
    offsets.push_back(static_cast<unsigned>(reinterpret_cast<const char*>(&v) - reinterpret_cast<const char*>(&d)));
  };
  visitCells(d, CellsMade{}, field, field, [&](const auto&) { fields = false; });
  if (!fields || offsets.size() != layout_.types.size()) offsets.clear();
  return offsets;
}

template <bool kOne, class Record>
BasicTable::InPlaceResult OrderDetailWriter::writeFieldsOf(RowAppender& rows, const Record* records, INDEX n,
                                                           std::string& errMsg) {
  if constexpr (kOne) n = 1;
  constexpr bool bond = std::is_same_v<Record, XBondOrderDetail>;
  // Cells made for the row rather than fields of the record: of one record only.
  if (n > 1 && (layout_.rejectInfo || layout_.queuePosition || (bond && layout_.quoteParty)))
    return BasicTable::kNotOpened;
  const Record& d = records[0];
  // Stock and futures rows have no yield nor quote party of their own (the same cell in
  // every row).
  CellsMade made;
  if constexpr (bond)
    made.quoteParty = d.quoteParty;
  else
    made.quoteParty = kNoText;
  made.rejectInfo = d.rejectInfo;
  // Held as a long, written into an INT column.
  made.depth = d.depthWithBetterPrice == LONG_NULL ? INT_NULL : static_cast<int>(d.depthWithBetterPrice);
  // Every column a layout may have (the base ones, yield, quote party, extra long,
  // refusal text, queue position, extra int, sequence number, times), in its order.
  constexpr size_t kMost = 32;
  const void* cells[kMost];
  size_t strides[kMost];
  unsigned char nulls[kMost];
  size_t at = 0;
  // A field of the records (`v` the first record's), or a cell every row repeats.
  auto field = [&](const auto& v) {
    using T = std::decay_t<decltype(v)>;
    cells[at] = &v;
    strides[at] = sizeof(Record);
    // (A superset would do: the table looks again at the cells noted.)
    unsigned found = isNull(v);
    for (INDEX r = 1; r < n; ++r)
      found |= isNull(*reinterpret_cast<const T*>(reinterpret_cast<const char*>(&v) + static_cast<size_t>(r) * sizeof(Record)));
    nulls[at++] = static_cast<unsigned char>(found);
  };
  auto same = [&](const auto& v) {
    cells[at] = &v;
    strides[at] = 0;
    if constexpr (std::is_same_v<std::decay_t<decltype(v)>, std::string_view>)
      nulls[at++] = 0;
    else
      nulls[at++] = static_cast<unsigned char>(isNull(v));
  };
  auto text = [&](const std::string_view& v) {
    cells[at] = &v;
    strides[at] = sizeof(Record);
    nulls[at++] = 0;
  };
  visitCells(d, made, field, text, same);
  if (layout_.types.size() != at) return BasicTable::kNotOpened;
  return rows.tryWriteCells(n, at, cells, strides, layout_.types.data(), nulls, errMsg);
}

template <class Record>
void OrderDetailWriter::fill(RowAppender& rows, const Record* records, INDEX n) {
  size_t at = fillBase(rows, records, n);
  if constexpr (!std::is_same_v<Record, CryptoOrderDetail>) {
    // Stock and futures rows have no yield nor quote party of their own.
    constexpr bool bond = std::is_same_v<Record, XBondOrderDetail>;
    if (layout_.yield) {
      rows.fillDoubles(at++, n, [&](INDEX r) -> double {
        if constexpr (bond) return records[r].yield;
        return 0.0;
      });
    }
    if (layout_.quoteParty) {
      for (INDEX r = 0; r < n; ++r) {
        if constexpr (bond)
          rows.setText(at, r, records[r].quoteParty);
        else
          rows.setText(at, r, kNoText);
      }
      ++at;
    }
  }
  fillTail(rows, records, n, at);
}

void OrderDetailWriter::fillStaged(RowAppender& rows, const StagedResults& staged) {
  const INDEX n = staged.rows();
  size_t at = 0;
  auto copy = [&](const auto* values) { copyColumn(rows, at++, n, values); };
  copy(staged.orderIds());
  rows.fillSameText(at++, n, staged.symbol());
  copy(staged.directions());
  copy(staged.sendingTimes());
  copy(staged.limitPrices());
  copy(staged.orderQtys());
  copy(staged.tradeTimes());
  copy(staged.tradePrices());
  copy(staged.tradeQtys());
  copy(staged.statuses());
  copy(staged.receiveTimes());
  // Stock and futures rows have no yield nor quote party of their own.
  if (layout_.yield) rows.fillDoubles(at++, n, [](INDEX) { return 0.0; });
  if (layout_.quoteParty) rows.fillSameText(at++, n, kNoText);
  if (layout_.extraLong) copy(staged.extraLongs());
  if (layout_.rejectInfo) {
    auto message = staged.messages().begin();
    const auto end = staged.messages().end();
    // (fillTexts asks for the rows in order.)
    rows.fillTexts(at++, n, [&](INDEX r) -> std::string_view {
      if (message != end && message->first == r) return (message++)->second;
      return kNoText;
    });
  }
  if (layout_.queuePosition) {
    for (int c = 0; c < 4; ++c) rows.fillLongs(at++, n, [](INDEX) { return LONG_NULL; });
    rows.fillInts(at++, n, [](INDEX) { return INT_NULL; });
  }
  if (layout_.extraInt) copy(staged.extraInts());
  if (layout_.seqNum) copy(staged.seqNums());
  if (layout_.latency) {
    copy(staged.insertTimes());
    copy(staged.startMatchTimes());
    copy(staged.endMatchTimes());
  }
}

// The writes of the four kinds of records (flush, append and appendComposite in the
// header use them).
template void OrderDetailWriter::fill(RowAppender&, const StockOrderDetail*, INDEX);
template void OrderDetailWriter::fill(RowAppender&, const FuturesOrderDetail*, INDEX);
template void OrderDetailWriter::fill(RowAppender&, const XBondOrderDetail*, INDEX);
template void OrderDetailWriter::fill(RowAppender&, const CryptoOrderDetail*, INDEX);
template BasicTable::InPlaceResult OrderDetailWriter::writeCells(RowAppender&, const StockOrderDetail*, INDEX,
                                                                  std::string&);
template BasicTable::InPlaceResult OrderDetailWriter::writeCells(RowAppender&, const FuturesOrderDetail*, INDEX,
                                                                  std::string&);
template BasicTable::InPlaceResult OrderDetailWriter::writeCells(RowAppender&, const XBondOrderDetail*, INDEX,
                                                                  std::string&);
template size_t OrderDetailWriter::fillBase(RowAppender&, const StockOrderDetail*, INDEX);
template size_t OrderDetailWriter::fillBase(RowAppender&, const XBondOrderDetail*, INDEX);
template size_t OrderDetailWriter::fillBase(RowAppender&, const CryptoOrderDetail*, INDEX);

}  // namespace vlm::MatchingEnginePlugin
