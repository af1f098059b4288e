#include "plugins/matching_engine/core/order_details.h"

#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"
#include "engine_support/exceptions.h"
#include "engine_support/logger.h"

namespace vlm::MatchingEnginePlugin {

namespace order_details_detail {

// The text of a stock row's quote party column.
const std::string kNoText;

inline void put(RowAppender& rows, size_t c, INDEX row, long long value, int) { rows.setLong(c, row, value); }
inline void put(RowAppender& rows, size_t c, INDEX row, double value, int) { rows.setDouble(c, row, value); }
void put(RowAppender& rows, size_t c, INDEX row, const int128& value, int scale) {
  rows.column(c).setDecimal128(row, scale, value);
}
void putInt(RowAppender& rows, size_t c, INDEX row, long long value) {
  rows.setInt(c, row, value == LONG_NULL ? INT_NULL : static_cast<int>(value));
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
      layout_(layout),
      scale_(decimalScale) {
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

template <class Price, class Quantity>
size_t OrderDetailWriter::fillBase(RowAppender& rows, const OrderDetail<Price, Quantity>& r, INDEX row) {
  rows.setLong(0, row, r.orderId);
  rows.setText(1, row, r.symbol);
  rows.setInt(2, row, r.direction);
  rows.setLong(3, row, r.sendingTime);
  put(rows, 4, row, r.limitPrice, scale_);
  put(rows, 5, row, r.orderQty, scale_);
  rows.setLong(6, row, r.tradeTime);
  put(rows, 7, row, r.tradePrice, scale_);
  put(rows, 8, row, r.tradeQty, scale_);
  rows.setInt(9, row, r.status);
  rows.setLong(10, row, r.receiveTime);
  return 11;
}

template <class Price, class Quantity>
void OrderDetailWriter::fillTail(RowAppender& rows, const OrderDetail<Price, Quantity>& r, size_t at, INDEX row) {
  if (layout_.extraLong) rows.setLong(at++, row, r.extraLong);
  if (layout_.rejectInfo) rows.setText(at++, row, r.rejectInfo);
  if (layout_.queuePosition) {
    put(rows, at++, row, r.openVolumeWithBetterPrice, scale_);
    put(rows, at++, row, r.openVolumeWithWorsePrice, scale_);
    put(rows, at++, row, r.openVolumeAtOrderPrice, scale_);
    put(rows, at++, row, r.priorOpenVolumeAtOrderPrice, scale_);
    putInt(rows, at++, row, r.depthWithBetterPrice);
  }
  if (layout_.extraInt) rows.setInt(at++, row, r.extraInt);
  if (layout_.seqNum) rows.setLong(at++, row, r.seqNum);
  if (layout_.latency) {
    rows.setLong(at++, row, r.insertTime);
    rows.setLong(at++, row, r.startMatchTime);
    rows.setLong(at++, row, r.endMatchTime);
  }
}

// appendComposite (in the header) writes these.
template size_t OrderDetailWriter::fillBase(RowAppender&, const OrderDetail<double, long long>&, INDEX);
template size_t OrderDetailWriter::fillBase(RowAppender&, const OrderDetail<int128, int128>&, INDEX);

void OrderDetailWriter::fill(RowAppender& rows, const StockOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.setDouble(at++, row, 0.0);
  if (layout_.quoteParty) rows.setText(at++, row, kNoText);
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const XBondOrderDetail& record, INDEX row) {
  size_t at = fillBase(rows, record, row);
  if (layout_.yield) rows.setDouble(at++, row, record.yield);
  if (layout_.quoteParty) rows.setText(at++, row, record.quoteParty);
  fillTail(rows, record, at, row);
}

void OrderDetailWriter::fill(RowAppender& rows, const CryptoOrderDetail& record, INDEX row) {
  fillTail(rows, record, fillBase(rows, record, row), row);
}

}  // namespace vlm::MatchingEnginePlugin
