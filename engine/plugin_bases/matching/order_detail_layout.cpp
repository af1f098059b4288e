/*
 * Builds the order-details columns by appending name and type pairs in their final order, so a
 * column's position follows from the groups present before it. The group flags are settled first
 * and the columns are then added from those flags, which keeps the two in agreement for whoever
 * writes rows by them.
 */
#include "engine/plugin_bases/matching/order_detail_layout.h"

namespace vlm::MatchingEnginePlugin {

OrderDetailLayout orderDetailLayout(const Config& config, const SimulatorOptions& options, int dataType,
                                    const std::string& exchange) {
  OrderDetailLayout layout;
  // Decided from the dataType argument; the config's own dataType is not consulted here.
  layout.decimal = dataType == CRYPTO_SNAPSHOT || dataType == CRYPTO_MINUTE_BAR || dataType == CRYPTO_DAY_BAR;
  const int amount = layout.decimal ? DT_DECIMAL128 : DT_DOUBLE;  // prices
  const int quantity = layout.decimal ? DT_DECIMAL128 : DT_LONG;
  // Adding both in one step keeps names and types equally long and aligned.
  auto add = [&](const char* name, int type) {
    layout.names.emplace_back(name);
    layout.types.push_back(type);
  };
  add("OrderSysID", DT_LONG);
  add("Symbol", DT_STRING);
  add("Direction", DT_INT);
  add("SendingTime", DT_TIMESTAMP);
  add("LimitPrice", amount);
  add("VolumeTotalOriginal", quantity);
  add("TradeTime", DT_TIMESTAMP);
  add("TradePrice", amount);
  add("VolumeTraded", quantity);
  add("OrderStatus", DT_INT);
  add("OrderReceiveTime", DT_NANOTIMESTAMP);

  layout.yield = dataType == XBOND_SNAPSHOT && config.bondYieldColumn;
  // Depends on the exchange alone, whatever the data type.
  layout.quoteParty = exchange == "CFFEX";
  layout.extraLong = config.extraLongColumn;
  layout.rejectInfo = config.rejectDetailColumn;
  layout.queuePosition = config.queuePositionColumns != 0;
  layout.extraInt = config.extraIntColumn;
  layout.seqNum = options.outputSeqNum;
  layout.latency = config.latencyColumnsEnabled;
  if (layout.yield) add("yield", DT_DOUBLE);
  if (layout.quoteParty) add("quoteParty", DT_STRING);
  if (layout.extraLong) add("extraLong", DT_LONG);
  if (layout.rejectInfo) add("rejectInfo", DT_STRING);
  // With rejectInfo, queue positions and seqNum configured, and no other group, rejectInfo is at
  // position 11, these five at 12 to 16 and seqNum at 17.
  if (layout.queuePosition) {
    add("openVolumeWithBetterPrice", quantity);
    add("openVolumeWithWorsePrice", quantity);
    add("openVolumeAtOrderPrice", quantity);
    add("priorOpenVolumeAtOrderPrice", quantity);
    add("depthWithBetterPrice", DT_INT);
  }
  if (layout.extraInt) add("extraInt", DT_INT);
  if (layout.seqNum) add("seqNum", DT_LONG);
  if (layout.latency) {
    add("InsertTime", DT_TIMESTAMP);
    add("StartMatchTime", DT_NANOTIMESTAMP);
    add("EndMatchTime", DT_NANOTIMESTAMP);
  }
  return layout;
}

}  // namespace vlm::MatchingEnginePlugin
