// Order results: one record per event of a user order (acceptance, fill, cancel,
// refusal), collected in a handler's pendingResults (or, for the bar handlers, kept
// column by column as StagedResults) and written as rows of the engine's order-details
// table. The columns written are those orderDetailLayout gives
// for the engine's configuration; the check at creation uses the same layout.
//
// Status codes: -1 order refused, -2 cancel request refused, 0 partly filled, 1 filled,
// 2 cancelled, 4 accepted.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "engine/plugin_bases/matching/order_detail_layout.h"
#include "engine/tables/table.h"
#include "plugins/matching_engine/core/row_appender.h"
#include "plugins/matching_engine/core/staged_results.h"

namespace vlm::MatchingEnginePlugin {

constexpr int STATUS_REJECTED = -1;
constexpr int STATUS_CANCEL_REJECTED = -2;
constexpr int STATUS_PARTLY_FILLED = 0;
constexpr int STATUS_FILLED = 1;
constexpr int STATUS_CANCELLED = 2;
constexpr int STATUS_ACCEPTED = 4;

// Logs a refused order (-1: "reject user order: ") or cancel request (-2: "reject cancel
// user order: ") at DEBUG level, when that level is enabled.
void logOrderRefusal(int status, const std::string& message);

// The fields of one order-detail row. `Price` is double (stock, futures, bonds) or
// int128 at the engine's decimal scale (crypto); `Quantity` long long or int128.
// `symbol` views the text of the handler's symbol, which outlives the records it writes
// (no copy of the text per record).
template <class Price, class Quantity>
struct OrderDetail {
  // Each field takes its own initial value, and nothing else is written: without a
  // constructor of its own a record made in place (emplace_back()) is cleared whole first
  // (a string instruction over its 216 bytes).
  OrderDetail() noexcept
      : orderId(0),
        direction(0),
        sendingTime(0),
        limitPrice{},
        orderQty{},
        tradeTime(0),
        tradePrice{},
        tradeQty{},
        status(0),
        receiveTime(0),
        extraLong(0),
        openVolumeWithBetterPrice{},
        openVolumeWithWorsePrice{},
        openVolumeAtOrderPrice{},
        priorOpenVolumeAtOrderPrice{},
        depthWithBetterPrice(0),
        extraInt(0),
        insertTime(0),
        startMatchTime(0),
        endMatchTime(0),
        seqNum(0) {}
  // A record whose fields the maker sets at once, every one of them but the refusal text
  // and extraInt (appendBaseDetail): those two start empty and 0, the others are written
  // once, by the maker.
  struct FieldsFollow {};
  explicit OrderDetail(FieldsFollow) noexcept : extraInt(0) {}

  long long orderId;
  std::string_view symbol;
  int direction;
  long long sendingTime;
  Price limitPrice;
  Quantity orderQty;
  long long tradeTime;
  Price tradePrice;
  Quantity tradeQty;
  int status;
  long long receiveTime;
  long long extraLong;
  std::string rejectInfo;
  Quantity openVolumeWithBetterPrice;
  Quantity openVolumeWithWorsePrice;
  Quantity openVolumeAtOrderPrice;
  Quantity priorOpenVolumeAtOrderPrice;
  long long depthWithBetterPrice;  // written into an INT column
  int extraInt;
  long long insertTime;
  long long startMatchTime;
  long long endMatchTime;
  long long seqNum;
};

using StockOrderDetail = OrderDetail<double, long long>;
struct FuturesOrderDetail : StockOrderDetail {
  using StockOrderDetail::StockOrderDetail;
};
using CryptoOrderDetail = OrderDetail<int128, int128>;
struct XBondOrderDetail : StockOrderDetail {
  using StockOrderDetail::StockOrderDetail;
  double yield = 0;
  std::string quoteParty;
};

// Appends to `pending` a record with the fields every report shares: the order's id,
// times, quantities and user id, `symbol` (viewed: the handler's own), `direction`, `limitPrice` (already in the
// report's unit; 0 for a refused cancel), the trade and status; optional columns null.
template <class Detail, class Order, class Price, class Quantity>
Detail& appendBaseDetail(std::vector<Detail>& pending, const Order& order, const std::string& symbol, int direction,
                         const Price& limitPrice, long long time, const Price& tradePrice, const Quantity& tradeQty,
                         int status, const std::string& message) {
  // Made in place, each field written once, here (a copy of a cleared record copied
  // every field and the empty text).
  Detail& d = pending.emplace_back(typename Detail::FieldsFollow{});
  d.orderId = order.orderId;
  d.symbol = symbol;
  d.direction = direction;
  d.sendingTime = order.timestamp;
  d.limitPrice = status == STATUS_CANCEL_REJECTED ? Price(0) : limitPrice;
  d.orderQty = order.orderQty;
  d.tradeTime = time;
  d.tradePrice = tradePrice;
  d.tradeQty = tradeQty;
  d.status = status;
  d.receiveTime = order.receiveTime;
  d.extraLong = order.userOrderId;
  if (!message.empty()) d.rejectInfo = message;  // (most reports carry none)
  constexpr Quantity noQuantity = std::is_same_v<Quantity, int128> ? Quantity(DECIMAL128_NULL) : Quantity(LONG_NULL);
  d.openVolumeWithBetterPrice = d.openVolumeWithWorsePrice = d.openVolumeAtOrderPrice =
      d.priorOpenVolumeAtOrderPrice = noQuantity;
  d.depthWithBetterPrice = LONG_NULL;
  d.insertTime = order.insertTime;
  d.startMatchTime = d.endMatchTime = LONG_NULL;
  d.seqNum = LONG_NULL;
  return d;
}

// Logs a refusal at DEBUG level: "reject user order: " (status -1) or "reject cancel
// user order: " (status -2) and the message. Other statuses log nothing.
void logOrderRefusal(int status, const std::string& message);

// Writes order-detail records as rows of the order-details table.
class OrderDetailWriter {
 public:
  OrderDetailWriter() = default;
  // `decimalScale` is the scale of the crypto engines' DECIMAL128 columns. With a
  // `composite` table, appendComposite writes to it.
  OrderDetailWriter(const TablePtr& orderDetails, const OrderDetailLayout& layout, int decimalScale = 0,
                    const TablePtr& composite = TablePtr());

  // Appends one composite row for `record`: kind 1 (INT) and, as BLOB, a one-row table in
  // the marshal format (the bytes `dumps` gives) of the record's base columns, followed
  // by InsertTime, StartMatchTime and EndMatchTime when the time columns are configured.
  // A refusal raises "append composite Table Fail for " and the table's error.
  template <class Record>
  void appendComposite(const Record& record) {
    size_t at = fillBase(payload_, &record, 1);
    if (layout_.latency) {
      payload_.setLong(at++, 0, record.insertTime);
      payload_.setLong(at++, 0, record.startMatchTime);
      payload_.setLong(at, 0, record.endMatchTime);
    }
    writeComposite();
  }

  // Writes one record as one row: straight from its fields where the table takes them so
  // (writeFields), else through the buffers.
  template <class Record>
  void append(const Record& record) {
    if constexpr (kFieldsWritten<Record>) {
      std::string errMsg;
      BasicTable::InPlaceResult result = writeFields(single_, &record, 1, errMsg);
      if (result == BasicTable::kRefused) throwAppendFailure(errMsg);
      if (result == BasicTable::kAppended) return;
    }
    single_.write(1, [&] { fill(single_, &record, 1); }, kAppendFailure);
  }

  // Writes every record of `pending` in order and empties it. A plain or stream table
  // takes them in one append; other tables (whose appends may act on each row) one
  // record at a time. When an append fails only the failed record is dropped: the
  // records after it stay in `pending` for the next flush, and the failure is raised.
  template <class Record>
  void flush(std::vector<Record>& pending) {
    if (pending.empty()) return;
    if constexpr (kFieldsWritten<Record>) {
      // One record, the usual case, straight from its fields without the loop of
      // flushEach; a record the table does not take so goes that way.
      if (pending.size() == 1) {
        std::string errMsg;
        BasicTable::InPlaceResult result = writeFields(single_, pending.data(), 1, errMsg);
        if (result != BasicTable::kNotOpened) {
          pending.clear();
          if (result == BasicTable::kRefused) throwAppendFailure(errMsg);
          return;
        }
      }
    }
    if (batchable_ && pending.size() > 1) {
      INDEX rows = static_cast<INDEX>(pending.size());
      std::string errMsg;
      BasicTable::InPlaceResult result = BasicTable::kNotOpened;
      if constexpr (kFieldsWritten<Record>) result = writeFields(batch_, pending.data(), rows, errMsg);
      auto fillBatch = [&] { fill(batch_, pending.data(), rows); };
      if (result == BasicTable::kAppended ||
          (result == BasicTable::kNotOpened && batch_.tryWrite(rows, fillBatch, errMsg))) {
        pending.clear();
        return;
      }
      // A refused batch appended nothing: row by row finds the record at fault.
    }
    flushEach(pending);
  }

  // Whether results may be kept as StagedResults rather than records: a plain or stream
  // table of DOUBLE prices and LONG quantities.
  bool takesStagedRows() const noexcept { return stages_; }
  const OrderDetailLayout& layout() const noexcept { return layout_; }
  // Writes the rows of `staged` in one append and empties it. When the table refuses
  // them, they become records at the end of `records` (empty until then), written as
  // flush writes records one at a time after a refused batch: the one at fault is
  // dropped and the failure raised, those after it stay in `records`. `Record`:
  // StockOrderDetail or FuturesOrderDetail.
  template <class Record>
  void flush(StagedResults& staged, std::vector<Record>& records) {
    if (staged.empty()) return;
    auto fillRows = [&] { fillStaged(batch_, staged); };
    std::string errMsg;
    if (batch_.tryWrite(staged.rows(), fillRows, errMsg)) {
      staged.clear();
      return;
    }
    staged.appendTo(records);
    staged.clear();
    flushEach(records);
  }

 private:
  static constexpr const char* kAppendFailure = "append matchResult Table Fail for ";

  // Writes the records one at a time (see flush).
  template <class Record>
  void flushEach(std::vector<Record>& pending) {
    size_t written = 0;
    try {
      for (; written < pending.size(); ++written) append(pending[written]);
    } catch (...) {
      pending.erase(pending.begin(), pending.begin() + static_cast<long>(written + 1));
      throw;
    }
    pending.clear();
  }

  // The records of DOUBLE prices and LONG quantities, whose fields are the cells of their
  // row as they are (writeFields).
  template <class Record>
  static constexpr bool kFieldsWritten = std::is_same_v<decltype(Record::limitPrice), double> &&
                                         std::is_same_v<decltype(Record::orderQty), long long>;
  // The rows of records[0 .. n) from their fields, without the buffers
  // (RowAppender::tryWriteCells through `rows`): kNotOpened, nothing written, where the
  // table can't take them so, or where a cell is not a field of the record as it is
  // written (the refusal text, the queue depth or a bond's quote party of several
  // records); kRefused, errMsg set and nothing written, when the table refuses them.
  template <class Record>
  BasicTable::InPlaceResult writeFields(RowAppender& rows, const Record* records, INDEX n, std::string& errMsg) {
    // Records whose every cell is a field go as they are; the others cell by cell.
    const std::vector<unsigned>& offsets = fieldOffsets_[kKindOf<Record>];
    if (!offsets.empty()) return rows.tryWriteRecords(n, records, sizeof(Record), offsets.data(), errMsg);
    return writeCells(rows, records, n, errMsg);
  }
  template <class Record>
  BasicTable::InPlaceResult writeCells(RowAppender& rows, const Record* records, INDEX n, std::string& errMsg);
  template <bool kOne, class Record>
  BasicTable::InPlaceResult writeFieldsOf(RowAppender& rows, const Record* records, INDEX n, std::string& errMsg);
  // The cells of a row made for it rather than fields of the record (writeFieldsOf).
  struct CellsMade {
    double noYield = 0.0;          // stock and futures rows have no yield of their own
    std::string_view quoteParty;   // nor a quote party
    std::string_view rejectInfo;
    int depth = 0;                 // the queue depth, held as a long, in an INT column
  };
  // The cells of a row of `d` in the layout's column order: field(v) for a fixed-width
  // field of the record as it is written, text(v) for a text field (a string_view),
  // make(v) for a cell of `made`.
  template <class Record, class Field, class Text, class Made>
  void visitCells(const Record& d, const CellsMade& made, Field field, Text text, Made make) const;
  // Where each cell of a row lies in a record of type Record, when every cell is a field
  // of the record of its column's exact type and `rows` writes the table straight
  // (RowAppender::tryWriteRecords); empty otherwise.
  template <class Record>
  std::vector<unsigned> fieldOffsetsOf(const RowAppender& rows) const;
  // The records written by fieldOffsets_, by kind.
  template <class Record>
  static constexpr size_t kKindOf = std::is_same_v<Record, XBondOrderDetail>      ? 2
                                    : std::is_same_v<Record, FuturesOrderDetail> ? 1
                                                                                  : 0;
  [[noreturn]] static void throwAppendFailure(const std::string& errMsg);

  // Rows [0, n) of `rows` from records[0 .. n), column by column (fillBase: the base
  // columns; returns the index of the next column). `Record` is the records' own type
  // (StockOrderDetail, FuturesOrderDetail, XBondOrderDetail or CryptoOrderDetail).
  template <class Record>
  void fill(RowAppender& rows, const Record* records, INDEX n);
  template <class Record>
  size_t fillBase(RowAppender& rows, const Record* records, INDEX n);
  // fillBase a row at a time, for records of DOUBLE prices and LONG quantities when every
  // fixed-width base column is written in place as its own kind; false (nothing
  // written) otherwise.
  template <class Record>
  bool fillBaseRows(RowAppender& rows, const Record* records, INDEX n);
  template <class Record>
  void fillTail(RowAppender& rows, const Record* records, INDEX n, size_t at);

  // Rows [0, staged.rows()) of `rows` from `staged`, column by column.
  void fillStaged(RowAppender& rows, const StagedResults& staged);

  void writeComposite();

  RowAppender single_;
  RowAppender batch_;
  RowAppender payload_;    // the one row a composite row carries
  RowAppender composite_;  // bound to the composite table, when there is one
  bool batchable_ = false;
  bool stages_ = false;
  OrderDetailLayout layout_;
  int scale_ = 0;
  // fieldOffsetsOf each kind of record (stock, futures, bond).
  std::vector<unsigned> fieldOffsets_[3];
};

}  // namespace vlm::MatchingEnginePlugin
