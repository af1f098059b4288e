/*
 * Packs one order detail into a one-row table, serialises that table to bytes and appends them as
 * a string to the composite table. The column helpers build the one-element vectors;
 * appendOrderDetail assembles them and writes through the row buffer that the writer reuses on
 * each call.
 */
#include "plugins/matching_engine/core/composite_rows.h"

#include "engine/marshal/constant_marshal.h"
#include "engine/marshal/data_stream.h"
#include "engine/tables/table.h"
#include "engine/util/util.h"

namespace vlm::MatchingEnginePlugin {

namespace composite_rows_detail {

// The type is a parameter because long, timestamp and nanotimestamp columns are all filled through
// setLong.
ConstantPtr longColumn(int type, long long v) {
  VectorPtr c = Util::createVector(type, 1);
  c->setLong(0, v);
  return c;
}
ConstantPtr intColumn(int v) {
  VectorPtr c = Util::createVector(DT_INT, 1);
  c->setInt(0, v);
  return c;
}
ConstantPtr doubleColumn(double v) {
  VectorPtr c = Util::createVector(DT_DOUBLE, 1);
  c->setDouble(0, v);
  return c;
}

}  // namespace composite_rows_detail

using namespace composite_rows_detail;

CompositeWriter::CompositeWriter(const TablePtr& composite, bool latencyColumns)
    : row_(composite), latencyColumns_(latencyColumns) {}

void CompositeWriter::appendOrderDetail(const StockOrderDetail& d) {
  // Names and columns pair up by position, eleven each, so a field added or moved in one list must
  // change the other in the same way.
  std::vector<std::string> names = {"OrderSysID", "Symbol",      "Direction",    "SendingTime",
                                    "LimitPrice", "VolumeTotalOriginal", "TradeTime", "TradePrice",
                                    "VolumeTraded", "OrderStatus", "OrderReceiveTime"};
  VectorPtr symbol = Util::createVector(DT_STRING, 1);
  symbol->setString(0, d.symbol);
  std::vector<ConstantPtr> columns = {longColumn(DT_LONG, d.orderId),      symbol,
                                      intColumn(d.direction),              longColumn(DT_TIMESTAMP, d.sendingTime),
                                      doubleColumn(d.limitPrice),          longColumn(DT_LONG, d.orderQty),
                                      longColumn(DT_TIMESTAMP, d.tradeTime), doubleColumn(d.tradePrice),
                                      longColumn(DT_LONG, d.tradeQty),     intColumn(d.status),
                                      longColumn(DT_NANOTIMESTAMP, d.receiveTime)};
  // The latency columns go at the end, making fourteen, so the first eleven keep their positions
  // either way.
  if (latencyColumns_) {
    names.insert(names.end(), {"InsertTime", "StartMatchTime", "EndMatchTime"});
    columns.push_back(longColumn(DT_TIMESTAMP, d.insertTime));
    columns.push_back(longColumn(DT_NANOTIMESTAMP, d.startMatchTime));
    columns.push_back(longColumn(DT_NANOTIMESTAMP, d.endMatchTime));
  }
  DataOutputStream out;
  marshalConstant(Util::createTable(names, columns), out);
  row_.setInt(0, 0, 1);
  // The length is passed because marshalled bytes may contain zeros, where a plain C string would
  // end.
  row_.column(1).setString(0, std::string(out.data(), out.size()));
  row_.append("append composite Table Fail for ");
}

}  // namespace vlm::MatchingEnginePlugin
